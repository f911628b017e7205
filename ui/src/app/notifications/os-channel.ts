// The desktop channel ("os"): notifications through the core's desktop notifications, after the permission
// check of the window shell's notification plugin, and the clicks on them that lead back to their tab.

import { inject, Injectable } from '@angular/core';
import { Observable, Subscription } from 'rxjs';
import { AppBus } from '../core/app-bus';
import { HostBridge } from '../bridge/ipc';
import { messageOf } from '../core/fault-reporter';
import { OsNotificationClicks } from '../core/services/app-services';
import { LOG_SINK, LogSink } from '../core/notices';
import type { NotificationChannel } from './notification-channel';
import { AppNotification, NotificationTarget } from './notification';

export type OsSendResult = { status: 'sent' } | { status: 'skipped'; reason: 'missing-title' | 'permission-denied' } | { status: 'failed'; error: unknown };

export interface OsNotificationDeps {
  call: (command: string, args?: Record<string, unknown>) => Promise<unknown>;
  // What the web view already knows of the permission ("default" when it knows nothing).
  webPermission: () => string;
  log: LogSink;
}

export class OsNotificationSender {
  constructor(private readonly deps: OsNotificationDeps) {}

  async send(title: string, body?: string, target?: NotificationTarget): Promise<OsSendResult> {
    const header = title.trim();
    if (header === '') return { status: 'skipped', reason: 'missing-title' };
    if (!(await this.permitted())) return { status: 'skipped', reason: 'permission-denied' };
    const text = body?.trim();
    const args: Record<string, unknown> = { title: header, target: target ?? null };
    if (text) args['body'] = text;
    try {
      await this.deps.call('send_os_notification', args);
      return { status: 'sent' };
    } catch (error: unknown) {
      this.deps.log.error(`[NotificationOs] Failed to send notification: ${messageOf(error)}`);
      return { status: 'failed', error };
    }
  }

  private async permitted(): Promise<boolean> {
    const known = this.deps.webPermission();
    if (known !== 'default') return known === 'granted';
    try {
      if ((await this.deps.call('plugin:notification|is_permission_granted')) === true) return true;
      return (await this.deps.call('plugin:notification|request_permission')) === 'granted';
    } catch (error: unknown) {
      this.deps.log.error(`[NotificationOs] Failed to check notification permission: ${messageOf(error)}`);
      return false;
    }
  }
}

function webPermission(): string {
  return typeof Notification === 'undefined' ? 'default' : Notification.permission;
}

@Injectable({
  providedIn: 'root',
  useFactory: () => {
    const bridge = inject(HostBridge);
    const sender = new OsNotificationSender({
      call: (command, args) => bridge.invoke(command, args),
      webPermission,
      log: inject(LOG_SINK),
    });
    return new OsNotificationChannel(sender, inject(AppBus), inject(OsNotificationClicks).clicks$);
  },
})
export class OsNotificationChannel implements NotificationChannel {
  readonly id = 'os';
  readonly displayName = 'OS';
  readonly sortOrder = 200;
  private clicks?: Subscription;

  constructor(
    private readonly sender: Pick<OsNotificationSender, 'send'>,
    private readonly bus: AppBus,
    private readonly clicks$: Observable<unknown>,
  ) {}

  async dispatch({ notification }: { notification: AppNotification }): Promise<void> {
    const result = await this.sender.send(notification.header, notification.body, notification.target);
    if (result.status === 'skipped' && result.reason === 'permission-denied') {
      this.bus.publish({
        type: 'Notification',
        payload: {
          header: 'OS notifications disabled',
          body: 'Enable notifications for Velto in your operating system settings.',
          type: 'warning',
          timestamp: Date.now(),
          channels: { app: true, os: false },
        },
      });
    }
    if (result.status === 'failed') throw result.error;
  }

  startReceivingReplies(): void {
    this.clicks ??= this.clicks$.subscribe({
      next: (target) => this.opened(target),
      error: () => (this.clicks = undefined),
    });
  }

  stopReceivingReplies(): void {
    this.clicks?.unsubscribe();
    this.clicks = undefined;
  }

  private opened(target: unknown): void {
    if (typeof target !== 'object' || target === null) return;
    const { workspaceId, tabId, terminalId } = target as Record<string, unknown>;
    if (typeof workspaceId !== 'string' || typeof tabId !== 'string') return;
    const payload: NotificationTarget = typeof terminalId === 'string' ? { workspaceId, tabId, terminalId } : { workspaceId, tabId };
    this.bus.publish({ type: 'OpenNotificationTarget', payload });
  }
}
