// The window root's own drawing of the confirmations that `WindowConfirmDialogs` holds. Part of the window's
// chrome, which loads after the first prompt: a confirmation asked for before then waits in the list and shows
// when the chrome comes.

import { ChangeDetectionStrategy, Component, inject } from '@angular/core';
import { WindowConfirmDialogs } from './confirm-dialog';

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
