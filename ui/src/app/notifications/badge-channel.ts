// The tab-badge channel ("badge"): a notification about a terminal marks it as having an unread notice until
// the terminal is focused or typed into. The pane header and the tab read the marks.

import { computed, Injectable, signal } from '@angular/core';
import type { NotificationChannel } from './notification-channel';
import { AppNotification } from './notification';

@Injectable({ providedIn: 'root' })
export class UnreadMarks {
  private readonly marked = signal<ReadonlySet<string>>(new Set());
  readonly terminalIds = computed(() => this.marked());

  mark(terminalId: string): void {
    if (this.marked().has(terminalId)) return;
    this.marked.update((ids) => new Set(ids).add(terminalId));
  }

  clear(terminalId: string): void {
    if (!this.marked().has(terminalId)) return;
    this.marked.update((ids) => {
      const next = new Set(ids);
      next.delete(terminalId);
      return next;
    });
  }

  has(terminalId: string): boolean {
    return this.marked().has(terminalId);
  }
}

export class BadgeChannel implements NotificationChannel {
  readonly id = 'badge';
  readonly displayName = 'Tab badge';
  readonly sortOrder = 300;

  constructor(private readonly marks: Pick<UnreadMarks, 'mark'>) {}

  dispatch({ notification }: { notification: AppNotification }): void {
    const terminalId = notification.terminalId ?? notification.target?.terminalId;
    if (terminalId) this.marks.mark(terminalId);
  }
}
