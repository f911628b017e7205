// Confirmation dialogs of the window: a title, a message and two buttons; the answer is the label of the
// chosen button, or nothing when the dialog was closed without one. They open through the shared dialogs;
// `WindowConfirmDialogs` with `app-confirm-dialogs` draws them within the window root instead, for a page
// without the shared dialogs.

import { ChangeDetectionStrategy, Component, inject, Injectable, InjectionToken, signal } from '@angular/core';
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

@Component({
  selector: 'app-confirm-dialogs',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    @for (dialog of dialogs.open(); track dialog.id) {
      <div class="backdrop" (click)="dialog.closable && dialog.answer(undefined)" (keydown.escape)="dialog.closable && dialog.answer(undefined)">
        <div class="dialog" role="dialog" aria-modal="true" [attr.aria-label]="dialog.title"
             [style.width]="dialog.width" [style.max-width]="dialog.maxWidth" (click)="$event.stopPropagation()">
          <h2>{{ dialog.title }}</h2>
          <p>{{ dialog.message }}</p>
          <div class="buttons">
            @for (button of dialog.buttons; track button; let first = $first) {
              <button type="button" [class.primary]="first" (click)="dialog.answer(button)">{{ button }}</button>
            }
          </div>
        </div>
      </div>
    }
  `,
  styles: `
    .backdrop { position: fixed; inset: 0; z-index: 2000; display: flex; align-items: center; justify-content: center; background: rgb(0 0 0 / 45%); }
    .dialog { background: var(--surface-color); color: var(--foreground); border-radius: 10px; padding: 16px 20px; box-shadow: 0 8px 32px rgb(0 0 0 / 50%); }
    h2 { margin: 0 0 8px; font-size: 1.1em; }
    .buttons { display: flex; justify-content: flex-end; gap: 8px; margin-top: 16px; }
    button { padding: 4px 14px; border-radius: 6px; border: 1px solid color-mix(in srgb, var(--tint) 20%, transparent); background: none; color: inherit; cursor: pointer; }
    button.primary { background: var(--highlight-color, #34bbfe); color: #000; border-color: transparent; }
  `,
})
export class ConfirmDialogsHost {
  protected readonly dialogs = inject(WindowConfirmDialogs);
}
