// The toast at the bottom right of the window: the shown notification of the in-app channel, with "Open tab"
// for one that has a target and a dismiss button. Screen readers hear it politely.

import { ChangeDetectionStrategy, Component, computed, inject } from '@angular/core';
import { AppBus } from '../core/app-bus';
import { NotificationType } from './notification';
import { ToastChannel } from './toast-channel';

export const TYPE_GLYPHS: Record<NotificationType, string> = { info: 'ⓘ', success: '✓', warning: '⚠', error: '⨯' };

@Component({
  selector: 'app-notification-toast',
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: { 'aria-live': 'polite', role: 'status' },
  template: `
    @if (toast(); as t) {
      <div class="toast" [class]="'toast type-' + t.type + ' phase-' + t.phase" [attr.data-pill]="t.pillId" [attr.data-phase]="t.phase">
        <span class="icon" aria-hidden="true">{{ glyphs[t.type] }}</span>
        <div class="text">
          <div class="header">{{ t.header }}</div>
          @if (t.body) {
            <div class="body">{{ t.body }}</div>
          }
        </div>
        @if (t.target) {
          <button type="button" class="open" [attr.tabindex]="open() ? 0 : -1" (click)="openTab()">Open tab</button>
        }
        <button type="button" class="dismiss" aria-label="Dismiss notification" title="Dismiss notification"
                [attr.tabindex]="open() ? 0 : -1" (click)="dismiss()">✕</button>
      </div>
    }
  `,
  styles: `
    :host { position: fixed; right: 16px; bottom: 16px; z-index: 1000; pointer-events: none; }
    .toast {
      pointer-events: auto; display: flex; gap: 10px; align-items: flex-start; max-width: 420px;
      padding: 10px 12px; border-radius: 10px; background: var(--surface-color); color: var(--foreground);
      box-shadow: 0 4px 16px rgb(0 0 0 / 40%); transition: opacity 220ms, transform 340ms;
    }
    .phase-enter { animation: toast-in 450ms ease-out; }
    .phase-closing, .phase-exit { opacity: 0; transform: translateY(12px) scale(0.96); }
    @keyframes toast-in { from { opacity: 0; transform: translateY(16px) scale(0.96); } }
    .icon { font-size: 18px; line-height: 20px; }
    .type-error .icon { color: var(--color-error, #f66); }
    .type-warning .icon { color: var(--color-warning, #fc6); }
    .type-success .icon { color: var(--color-success, #6c6); }
    .type-info .icon { color: var(--color-info, #6af); }
    .text { flex: 1; min-width: 0; }
    .header { font-weight: 600; }
    .body { white-space: pre-wrap; overflow-wrap: anywhere; opacity: 0.85; margin-top: 2px; }
    button { background: none; border: 0; color: inherit; cursor: pointer; font: inherit; }
    .open { text-decoration: underline; }
  `,
})
export class NotificationToast {
  private readonly channel = inject(ToastChannel);
  private readonly bus = inject(AppBus);
  protected readonly glyphs = TYPE_GLYPHS;
  protected readonly toast = this.channel.toast;
  protected readonly open = computed(() => this.toast()?.phase === 'open');

  protected openTab(): void {
    const target = this.toast()?.target;
    if (!target || !this.channel.acceptsClicks()) return;
    this.bus.publish({ type: 'OpenNotificationTarget', payload: target });
    this.channel.dismiss();
  }

  protected dismiss(): void {
    if (!this.channel.acceptsClicks()) return;
    this.channel.dismiss();
  }
}
