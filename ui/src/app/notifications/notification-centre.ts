// The notification centre: collects every delivered notification while the notification overview runs, one
// entry per distinct notice with its count, newest first, at most `feature.notification_overview.max_items`.

import { computed, inject, Injectable, signal } from '@angular/core';
import { Observable, Subscription } from 'rxjs';
import { AppBus } from '../core/app-bus';
import { settingAt } from '../core/settings';
import { SettingsSource } from '../settings/settings-source';
import { AppNotification, centreKey, NotificationTarget, NotificationType } from './notification';
import { NotificationDispatchService } from './notification-dispatch';

export interface CentreEntry {
  id: string;
  header: string;
  body?: string;
  target?: NotificationTarget;
  type: NotificationType;
  count: number;
  timestamp: number;
}

const DEFAULT_MAX_ITEMS = 30;

export function maxItems(value: unknown): number {
  if (value === 'unlimited') return Infinity;
  if (typeof value === 'number' && Number.isInteger(value) && value >= 0) return value;
  return DEFAULT_MAX_ITEMS;
}

export class NotificationCentreModel {
  private readonly entries = signal<readonly CentreEntry[]>([]);
  private subscription?: Subscription;
  readonly notifications = computed(() => this.entries());
  readonly unread = signal(false);

  constructor(
    private readonly delivered$: Observable<AppNotification>,
    private readonly limit: () => number,
    private readonly bus: Pick<AppBus, 'publish'>,
  ) {}

  start(): void {
    this.subscription ??= this.delivered$.subscribe((notification) => this.add(notification));
  }

  stop(): void {
    this.subscription?.unsubscribe();
    this.subscription = undefined;
    this.clear();
  }

  markRead(): void {
    this.unread.set(false);
  }

  remove(id: string): void {
    this.entries.update((entries) => entries.filter((entry) => entry.id !== id));
  }

  clear(): void {
    this.entries.set([]);
    this.unread.set(false);
  }

  openTarget(target: NotificationTarget): void {
    this.bus.publish({ type: 'OpenNotificationTarget', payload: target });
  }

  private add(notification: AppNotification): void {
    const id = centreKey(notification);
    const earlier = this.entries().find((entry) => entry.id === id);
    const entry: CentreEntry = {
      id,
      header: notification.header,
      body: notification.body,
      target: notification.target,
      type: notification.type,
      count: (earlier?.count ?? 0) + 1,
      timestamp: notification.timestamp,
    };
    const rest = this.entries().filter((each) => each.id !== id);
    this.entries.set([entry, ...rest].slice(0, Math.max(0, this.limit())));
    this.unread.set(true);
  }
}

@Injectable({
  providedIn: 'root',
  useFactory: () => {
    const settings = inject(SettingsSource);
    return new NotificationCentre(
      inject(NotificationDispatchService).delivered$,
      () => maxItems(settingAt(settings.current, 'feature.notification_overview.max_items')),
      inject(AppBus),
    );
  },
})
export class NotificationCentre extends NotificationCentreModel {}
