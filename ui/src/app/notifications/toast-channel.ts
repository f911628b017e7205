// The in-app channel ("app"): one toast at a time at the bottom right, moving through its phases on timers.
//
// A toast enters (450 ms), stays open for the configured duration, closes (340 ms) and exits (220 ms). A new
// notification while a toast shows takes that toast's place without a new entrance: it keeps the chain's pill
// id and opens at once, unless the shown one is still entering, in which case the entrance runs on. Clicks on a
// toast that has just replaced another are ignored for a moment, so that a click aimed at the old one does not
// land on the new one.

import { Injectable, signal } from '@angular/core';
import type { ChannelSettings, NotificationChannel } from './notification-channel';
import { AppNotification, NotificationTarget, NotificationType } from './notification';

export type ToastPhase = 'enter' | 'open' | 'closing' | 'exit';

export interface Toast {
  id: number;
  pillId: number;
  header: string;
  body?: string;
  target?: NotificationTarget;
  type: NotificationType;
  phase: ToastPhase;
  shownAt: number;
}

export const TOAST_ENTER_MS = 450;
export const TOAST_CLOSING_MS = 340;
export const TOAST_EXIT_MS = 220;
export const TOAST_CLICK_GUARD_MS = 500;
const DEFAULT_SECONDS = 5;

// The open time of a toast from `notification.channel.app.duration_seconds`: "unlimited" is endless, a missing
// or invalid value is the default.
export function toastDurationMs(value: unknown): number {
  if (value === 'unlimited') return Infinity;
  if (typeof value === 'number' && Number.isFinite(value)) return value * 1000;
  return DEFAULT_SECONDS * 1000;
}

@Injectable({ providedIn: 'root', useFactory: () => new ToastChannel() })
export class ToastChannel implements NotificationChannel {
  readonly id = 'app';
  readonly displayName = 'App';
  readonly sortOrder = 300;
  readonly toast = signal<Toast | undefined>(undefined);
  private nextId = 0;
  private timer?: ReturnType<typeof setTimeout>;
  private openMs = 0;
  private replacedAt?: number;

  constructor(private readonly now: () => number = Date.now) {}

  dispatch({ notification, settings }: { notification: AppNotification; settings: ChannelSettings }): void {
    this.show(notification, toastDurationMs(settings['duration_seconds']));
  }

  show(notification: AppNotification, durationMs: number): void {
    if (!(durationMs > 0)) return;
    const id = ++this.nextId;
    const shown = this.toast();
    const replaces = shown !== undefined && shown.phase !== 'exit';
    const phase: ToastPhase = replaces ? (shown.phase === 'enter' ? 'enter' : 'open') : 'enter';
    this.openMs = durationMs;
    this.replacedAt = replaces ? this.now() : undefined;
    this.toast.set({
      id,
      pillId: replaces ? shown.pillId : id,
      header: notification.header,
      body: notification.body,
      target: notification.target,
      type: notification.type,
      phase,
      shownAt: this.now(),
    });
    // An entrance that runs on keeps its timer; the open time starts when it ends.
    if (phase === 'enter' && replaces) return;
    if (phase === 'enter') this.after(TOAST_ENTER_MS, () => this.open());
    else this.open();
  }

  // Moves an entering or open toast to its closing.
  dismiss(): void {
    const shown = this.toast();
    if (!shown || (shown.phase !== 'enter' && shown.phase !== 'open')) return;
    this.close();
  }

  // Whether a click on the shown toast counts now.
  acceptsClicks(): boolean {
    return this.replacedAt === undefined || this.now() - this.replacedAt >= TOAST_CLICK_GUARD_MS;
  }

  private open(): void {
    this.setPhase('open');
    if (this.openMs === Infinity) {
      this.clearTimer();
      return;
    }
    this.after(this.openMs, () => this.close());
  }

  private close(): void {
    this.setPhase('closing');
    this.after(TOAST_CLOSING_MS, () => {
      this.setPhase('exit');
      this.after(TOAST_EXIT_MS, () => {
        this.clearTimer();
        this.toast.set(undefined);
      });
    });
  }

  private setPhase(phase: ToastPhase): void {
    const shown = this.toast();
    if (shown) this.toast.set({ ...shown, phase });
  }

  private after(ms: number, step: () => void): void {
    this.clearTimer();
    this.timer = setTimeout(() => {
      this.timer = undefined;
      step();
    }, ms);
  }

  private clearTimer(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
  }
}
