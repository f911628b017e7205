// Notices to the user and the page's log, as the settings, features and error reporting raise them.
//
// A notice is published as the bus message "Notification"; the notification service checks it against the
// settings and shows it. The log sink defaults to the web view's console until the window's logger is bound.

import { inject, InjectionToken } from '@angular/core';
import { AppBus } from './app-bus';

export type NoticeType = 'info' | 'success' | 'warning' | 'error';

export interface Notice {
  header: string;
  body?: string;
  type: NoticeType;
  source?: string;
  timestamp: number;
  // The settings switch `notification.source.<source>.<id>.enabled` that governs the notice.
  event?: { source: string; id: string };
}

export interface NoticeSink {
  publish(notice: Notice): void;
}

export const NOTICE_SINK = new InjectionToken<NoticeSink>('NoticeSink', {
  providedIn: 'root',
  factory: () => busNotices(inject(AppBus)),
});

export function busNotices(bus: AppBus): NoticeSink {
  return { publish: (notice) => void bus.publish({ type: 'Notification', payload: notice }) };
}

export interface LogSink {
  info(message: string): void;
  warn(message: string): void;
  error(message: string): void;
}

export const LOG_SINK = new InjectionToken<LogSink>('LogSink', {
  providedIn: 'root',
  factory: () => consoleLog,
});

export const consoleLog: LogSink = {
  info: (message) => console.info(message),
  warn: (message) => console.warn(message),
  error: (message) => console.error(message),
};
