// Asks the user whether a program may read the clipboard (OSC 52 under `clipboard.read` "ask"). The answer goes
// back to the terminal's clipboard handler; a question that expires closes its dialog as a refusal. The
// refusing button has the focus, so that a user who is still typing cannot grant a read with Enter.
//
// Page thread; one per terminal, disposed with it.

import { InjectionToken } from '@angular/core';
import { Observable, Subscription } from 'rxjs';
import { ModelFact } from './terminal-model';

export const CLIPBOARD_DIALOG_TITLE = 'Clipboard Access';

export interface TerminalPlace {
  // The tab's title, or absent to name it by its position.
  tabTitle?: string;
  // The tab's position, counted from 1.
  tabPosition: number;
  workspaceName: string;
}

// Where a terminal of the window is laid out; bound by the window, which knows its workspaces and tabs.
export const TERMINAL_PLACE = new InjectionToken<(terminalId: string) => TerminalPlace | undefined>('TerminalPlace', {
  providedIn: 'root',
  factory: () => () => undefined,
});

export function terminalName(place: TerminalPlace | undefined): string {
  if (!place) return 'a terminal';
  const tab = place.tabTitle ? `"${place.tabTitle}"` : String(place.tabPosition);
  return `the terminal in tab ${tab} of workspace "${place.workspaceName}"`;
}

export function clipboardQuestion(place: TerminalPlace | undefined): string {
  return (
    `A program in ${terminalName(place)} wants to read the clipboard. Allow it only if you expect that - ` +
    'output from a file or a remote host can ask for it, too.'
  );
}

export interface ClipboardReadPromptEnvironment {
  facts$: Observable<ModelFact | { kind: string }>;
  answer(allow: boolean): void;
  place?: () => TerminalPlace | undefined;
  document?: Document;
}

export class ClipboardReadPrompt {
  private readonly subscription: Subscription;
  private open?: { element: HTMLElement; settle: (allow: boolean) => void };

  constructor(private readonly env: ClipboardReadPromptEnvironment) {
    this.subscription = env.facts$.subscribe((fact) => {
      if (fact.kind === 'clipboardReadRequested') this.ask();
      else if (fact.kind === 'clipboardReadExpired') this.open?.settle(false);
    });
  }

  get isOpen(): boolean {
    return this.open !== undefined;
  }

  dispose(): void {
    this.subscription.unsubscribe();
    this.open?.element.remove();
    this.open = undefined;
  }

  private ask(): void {
    if (this.open) return;
    const document = this.env.document ?? globalThis.document;
    const overlay = document.createElement('div');
    overlay.className = 'velto-dialog-backdrop';
    overlay.style.cssText = 'position:fixed;inset:0;z-index:70;display:flex;align-items:center;justify-content:center;background:rgba(0,0,0,0.35)';
    const dialog = document.createElement('div');
    dialog.className = 'velto-dialog';
    dialog.setAttribute('role', 'dialog');
    dialog.setAttribute('aria-modal', 'true');
    dialog.style.cssText =
      'width:32rem;max-width:calc(100vw - 2rem);padding:16px;border-radius:8px;background:var(--background-color,#1b1d22);color:inherit;border:1px solid var(--border-color,#444)';
    const title = document.createElement('h2');
    title.textContent = CLIPBOARD_DIALOG_TITLE;
    title.style.cssText = 'margin:0 0 8px;font-size:15px';
    const message = document.createElement('p');
    message.textContent = clipboardQuestion(this.env.place?.());
    const buttons = document.createElement('div');
    buttons.style.cssText = 'display:flex;justify-content:flex-end;gap:8px';
    const settle = (allow: boolean) => {
      if (this.open?.element !== overlay) return;
      this.open = undefined;
      overlay.remove();
      this.env.answer(allow);
    };
    for (const [label, allow] of [
      ['Deny', false],
      ['Allow', true],
    ] as const) {
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = label;
      button.addEventListener('click', () => settle(allow));
      buttons.append(button);
    }
    dialog.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') settle(false);
    });
    dialog.append(title, message, buttons);
    // A click beside the dialog does not close it.
    overlay.append(dialog);
    document.body.append(overlay);
    this.open = { element: overlay, settle };
    (buttons.firstElementChild as HTMLElement | null)?.focus();
  }
}
