// Hands every "Notification" of the bus to the delivery channels that the settings (or the notification
// itself) switch on, in their fixed order, and emits each notification that passed its event switch on
// `delivered$` for the notification centre.
//
// Channels run one after the other; one that throws or does not answer within its bound is reported and the
// next one still runs. Lives as long as the window, on the page's thread.

import { inject, Injectable } from '@angular/core';
import { Observable, Subject, Subscription } from 'rxjs';
import { AppBus, BusMessage } from '../core/app-bus';
import { settingAt, SettingsTree } from '../core/settings';
import { SettingsSource } from '../settings/settings-source';
import { ErrorReporter } from '../core/error-reporter';
import { SessionRegistry } from '../terminal/session-registry';
import { NotificationChannelsPort } from '../features/feature-definition';
import { BadgeChannel, UnreadMarks } from './badge-channel';
import { AppNotification, parseNotification } from './notification';
import { ChannelSettings, NotificationChannel } from './notification-channel';
import { OsNotificationChannel } from './os-channel';
import { ToastChannel } from './toast-channel';

export const CHANNEL_TIMEOUT_MS = 5000;

export interface DispatchDeps {
  bus: AppBus;
  settings: () => SettingsTree;
  settings$: Observable<SettingsTree>;
  reporter: Pick<ErrorReporter, 'reportException'>;
  now?: () => number;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function withinBound(work: void | Promise<void>, ms: number): Promise<void> {
  if (!(work instanceof Promise)) return Promise.resolve();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(`Channel did not respond within ${ms}ms.`)), ms);
  });
  return Promise.race([work, late]).finally(() => clearTimeout(timer));
}

export class NotificationDispatch implements NotificationChannelsPort {
  private readonly channels: NotificationChannel[] = [];
  private readonly delivered = new Subject<AppNotification>();
  private readonly subscription = new Subscription();
  private readonly receiving = new Set<NotificationChannel>();
  readonly delivered$: Observable<AppNotification> = this.delivered.asObservable();

  constructor(private readonly deps: DispatchDeps) {
    this.subscription.add(deps.bus.listen<BusMessage>('Notification', (message) => void this.dispatch(message.payload)));
    this.subscription.add(deps.settings$.subscribe(() => this.followReplies()));
  }

  // Adds a channel after those already there; returns its removal.
  register(channel: unknown): () => void {
    const added = channel as NotificationChannel;
    this.channels.push(added);
    this.followReplies();
    return () => {
      const index = this.channels.indexOf(added);
      if (index >= 0) this.channels.splice(index, 1);
      this.stopReplies(added);
    };
  }

  channelList(): readonly NotificationChannel[] {
    return [...this.channels];
  }

  stop(): void {
    this.subscription.unsubscribe();
    for (const channel of [...this.receiving]) this.stopReplies(channel);
    this.delivered.complete();
  }

  async dispatch(payload: unknown): Promise<void> {
    const notification = parseNotification(payload, this.deps.now);
    if (!notification) return;
    const settings = this.deps.settings();
    if (notification.event && settingAt(settings, `notification.source.${notification.event.source}.${notification.event.id}.enabled`) !== true) {
      return;
    }
    this.delivered.next(notification);
    for (const channel of [...this.channels]) {
      const channelSettings = this.channelSettings(settings, channel.id);
      if (!this.takesPart(channel, notification, channelSettings)) continue;
      try {
        await withinBound(channel.dispatch({ notification, settings: channelSettings }), CHANNEL_TIMEOUT_MS);
      } catch (error: unknown) {
        this.deps.reporter.reportException({
          error,
          handled: true,
          source: 'NotificationDispatchService',
          context: { operation: 'dispatch', channelId: channel.id },
        });
      }
    }
  }

  private takesPart(channel: NotificationChannel, notification: AppNotification, settings: ChannelSettings): boolean {
    try {
      if (channel.isAvailable && !channel.isAvailable()) return false;
    } catch {
      return false;
    }
    const own = notification.channels?.[channel.id as keyof typeof notification.channels];
    if (typeof own === 'boolean') return own;
    return settings['enabled'] === true;
  }

  private channelSettings(settings: SettingsTree, id: string): ChannelSettings {
    const section = settingAt(settings, `notification.channel.${id}`);
    return isObject(section) ? section : {};
  }

  private followReplies(): void {
    const settings = this.deps.settings();
    for (const channel of this.channels) {
      if (!channel.startReceivingReplies) continue;
      const channelSettings = this.channelSettings(settings, channel.id);
      if (channelSettings['enabled'] === true) {
        channel.startReceivingReplies(channelSettings);
        this.receiving.add(channel);
      } else {
        this.stopReplies(channel);
      }
    }
  }

  private stopReplies(channel: NotificationChannel): void {
    if (!this.receiving.delete(channel)) return;
    try {
      channel.stopReceivingReplies?.();
    } catch {
      // A channel that fails to stop has nothing more to receive.
    }
  }
}

// The window's dispatch, composed with its built-in channels: the toast, the desktop and the tab badge.
@Injectable({
  providedIn: 'root',
  useFactory: () => {
    const settings = inject(SettingsSource);
    const dispatch = new NotificationDispatchService({
      bus: inject(AppBus),
      settings: () => settings.current,
      settings$: settings.changes$,
      reporter: inject(ErrorReporter),
    });
    dispatch.register(inject(ToastChannel));
    dispatch.register(inject(OsNotificationChannel));
    const marks = inject(UnreadMarks);
    const registry = inject(SessionRegistry);
    dispatch.register(
      new BadgeChannel({
        mark: (terminalId) => {
          marks.mark(terminalId);
          // The terminal's own model keeps the mark that its pane header shows, where it has one.
          const host = registry.get(terminalId)?.host as { model?: { markUnreadNotification?(): void } } | undefined;
          host?.model?.markUnreadNotification?.();
        },
      }),
    );
    return dispatch;
  },
})
export class NotificationDispatchService extends NotificationDispatch {}
