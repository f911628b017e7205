// Confirmation dialogs of the window: a title, a message and two buttons; the answer is the label of the
// chosen button, or nothing when the dialog was closed without one. They open through the shared dialogs;
// `WindowConfirmDialogs` with `app-confirm-dialogs` (confirm-dialogs-host.ts) draws them within the window root
// instead, for a page without the shared dialogs.

import { inject, Injectable, InjectionToken, signal } from '@angular/core';
import { ConfirmDialog, ConfirmDialogData, DialogService } from '../shared/dialog';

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

// The shared dialogs, which hold the keyboard while open: the first button confirms, the second declines.
export function sharedConfirmDialogs(dialogs: Pick<DialogService, 'open'>): ConfirmDialogs {
  return {
    confirm: async (request) => {
      const data: ConfirmDialogData = { message: request.message, confirmLabel: request.buttons[0], cancelLabel: request.buttons[1] };
      const ref = dialogs.open<boolean, ConfirmDialogData>(ConfirmDialog, {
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

export const CONFIRM_DIALOGS = new InjectionToken<ConfirmDialogs>('ConfirmDialogs', {
  providedIn: 'root',
  factory: () => sharedConfirmDialogs(inject(DialogService)),
});
