// Confirmation dialogs of the window: a title, a message and two buttons; the answer is the label of the
// chosen button, or nothing when the dialog was closed without one. They open through the shared dialogs;
// `WindowConfirmDialogs` with `app-confirm-dialogs` (confirm-dialogs-host.ts) draws them within the window root
// instead, for a page without the shared dialogs.

import { inject, Injectable, InjectionToken, Injector, signal, Type } from '@angular/core';
import { ErrorReporter } from '../core/error-reporter';
import { FirstPromptLoads, LateLoad } from '../core/first-prompt-loads';
import type { ConfirmDialogData, DialogService } from '../shared/dialog';

export interface ConfirmRequest {
  title: string;
  message: string;
  buttons: readonly string[];
  // Escape and a click on the backdrop close it without an answer.
  closable: boolean;
  width?: string;
  maxWidth?: string;
}

export interface ConfirmDialogs {
  confirm(request: ConfirmRequest): Promise<string | undefined>;
}

interface OpenDialog extends ConfirmRequest {
  id: number;
  answer: (choice: string | undefined) => void;
}

@Injectable({ providedIn: 'root' })
export class WindowConfirmDialogs implements ConfirmDialogs {
  readonly open = signal<readonly OpenDialog[]>([]);
  private nextId = 0;

  confirm(request: ConfirmRequest): Promise<string | undefined> {
    return new Promise((resolve) => {
      const id = ++this.nextId;
      const answer = (choice: string | undefined) => {
        this.open.update((dialogs) => dialogs.filter((dialog) => dialog.id !== id));
        resolve(choice);
      };
      this.open.update((dialogs) => [...dialogs, { ...request, id, answer }]);
    });
  }
}

// The shared dialogs and their confirmation view, loaded when first needed.
export interface SharedDialogs {
  dialogs: Pick<DialogService, 'open'>;
  view: Type<unknown>;
}

// The shared dialogs, which hold the keyboard while open: the first button confirms, the second declines. A
// confirmation whose dialogs could not load is answered with no choice, as a dialog closed without one.
export function sharedConfirmDialogs(load: () => Promise<SharedDialogs>): ConfirmDialogs {
  return {
    confirm: async (request) => {
      let shared: SharedDialogs;
      try {
        shared = await load();
      } catch {
        return undefined;
      }
      const data: ConfirmDialogData = { message: request.message, confirmLabel: request.buttons[0], cancelLabel: request.buttons[1] };
      const ref = shared.dialogs.open<boolean, ConfirmDialogData>(shared.view, {
        title: request.title,
        hasBackdrop: true,
        showCloseButton: request.closable,
        closeOnBackdropClick: request.closable,
        closeOnEscape: request.closable,
        width: request.width,
        maxWidth: request.maxWidth,
        data,
      });
      const result = await ref.result;
      if (result === true) return request.buttons[0];
      if (result === false) return request.buttons[1];
      return undefined;
    },
  };
}

// The shared dialogs' module loads after the first prompt, or with the first confirmation before then.
export const CONFIRM_DIALOGS = new InjectionToken<ConfirmDialogs>('ConfirmDialogs', {
  providedIn: 'root',
  factory: () => {
    const injector = inject(Injector);
    const shared = new LateLoad<SharedDialogs>({
      name: 'SharedDialogs',
      load: () => import('../shared/dialog').then((m) => ({ dialogs: injector.get(m.DialogService), view: m.ConfirmDialog })),
      loads: inject(FirstPromptLoads),
      reporter: inject(ErrorReporter),
    });
    return sharedConfirmDialogs(() => shared.now());
  },
});
