// The process prompt dialog: a program that a panel runs for a terminal (git, ssh) asks for input, a password
// most of the time. The dialog shows the program's prompt and one masked field; OK (or Enter) gives the
// field's text, Cancel (or Escape) gives nothing, a click beside it does nothing, and the dialog closes by
// itself when the core withdraws the question. While it is open it keeps the keyboard: Tab stays inside it.

import {
  ApplicationRef,
  ChangeDetectionStrategy,
  Component,
  ElementRef,
  EnvironmentInjector,
  Injectable,
  createComponent,
  inject,
  input,
  output,
  viewChild,
} from '@angular/core';

export interface ProcessPrompt {
  text: string;
  // Fires when the core closes the question (its run ended, its window went away).
  closed?: AbortSignal;
}

@Component({
  selector: 'app-process-prompt-dialog',
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: { role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'process-prompt-title', '(keydown)': 'onKey($event)' },
  template: `
    <form (submit)="submit($event)">
      <h2 id="process-prompt-title">A command asks for input</h2>
      <pre class="prompt">{{ text() }}</pre>
      <input
        #field
        class="answer"
        type="password"
        spellcheck="false"
        autocomplete="off"
        autocapitalize="off"
        autocorrect="off"
        aria-label="Answer"
      />
      <div class="buttons">
        <button #cancel type="button" class="cancel" (click)="answered.emit(null)">Cancel</button>
        <button type="submit" class="primary">OK</button>
      </div>
    </form>
  `,
  styles: `
    :host {
      display: block;
      box-sizing: border-box;
      width: 32rem;
      max-width: calc(100vw - 2rem);
      padding: 14px;
      border-radius: 8px;
      background: var(--dialog-background, #17212c);
      color: var(--dialog-foreground, #d8e1ea);
      box-shadow: 0 10px 40px #000a;
    }
    h2 { margin: 0 0 10px; font-size: 15px; }
    .prompt { margin: 0 0 12px; white-space: pre-wrap; overflow-wrap: anywhere; font-family: inherit; }
    .answer { box-sizing: border-box; width: 100%; margin-bottom: 14px; }
    .buttons { display: flex; justify-content: flex-end; gap: 8px; }
    .primary { background: var(--highlight, #3d8fd6); color: #fff; border: 0; border-radius: 4px; padding: 4px 12px; }
  `,
})
export class ProcessPromptDialog {
  readonly text = input('');
  // The typed text, or null for Cancel and Escape.
  readonly answered = output<string | null>();
  private readonly field = viewChild.required<ElementRef<HTMLInputElement>>('field');
  private readonly host = inject<ElementRef<HTMLElement>>(ElementRef);

  focus(): void {
    this.field().nativeElement.focus();
  }

  protected submit(event: Event): void {
    event.preventDefault();
    this.answered.emit(this.field().nativeElement.value);
  }

  protected onKey(event: KeyboardEvent): void {
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      this.answered.emit(null);
    } else if (event.key === 'Tab') {
      // The keyboard stays in the dialog: Tab and Shift+Tab go round its field and buttons.
      const stops = Array.from(this.host.nativeElement.querySelectorAll<HTMLElement>('input, button'));
      const at = stops.indexOf(event.target as HTMLElement);
      const next = stops[(at + (event.shiftKey ? stops.length - 1 : 1)) % stops.length];
      event.preventDefault();
      next?.focus();
    }
  }
}

@Injectable({ providedIn: 'root' })
export class ProcessPromptDialogService {
  private readonly app = inject(ApplicationRef);
  private readonly environment = inject(EnvironmentInjector);

  // The typed text, or null when the user cancelled or the question was closed.
  ask(prompt: ProcessPrompt): Promise<string | null> {
    if (prompt.closed?.aborted) return Promise.resolve(null);
    const before = document.activeElement;
    const overlay = document.createElement('div');
    overlay.className = 'app-process-prompt-overlay';
    Object.assign(overlay.style, {
      position: 'fixed',
      inset: '0',
      zIndex: '2100',
      display: 'flex',
      alignItems: 'center',
      justifyContent: 'center',
      background: 'rgba(0, 0, 0, 0.5)',
    });
    document.body.appendChild(overlay);
    const dialog = createComponent(ProcessPromptDialog, { environmentInjector: this.environment });
    dialog.setInput('text', prompt.text);
    overlay.append(dialog.location.nativeElement);
    this.app.attachView(dialog.hostView);
    dialog.changeDetectorRef.detectChanges();
    dialog.instance.focus();

    return new Promise((resolve) => {
      let done = false;
      const finish = (answer: string | null) => {
        if (done) return;
        done = true;
        prompt.closed?.removeEventListener('abort', withdraw);
        this.app.detachView(dialog.hostView);
        dialog.destroy();
        overlay.remove();
        if (before instanceof HTMLElement && before.isConnected) before.focus();
        resolve(answer);
      };
      const withdraw = () => finish(null);
      dialog.instance.answered.subscribe(finish);
      prompt.closed?.addEventListener('abort', withdraw, { once: true });
    });
  }
}
