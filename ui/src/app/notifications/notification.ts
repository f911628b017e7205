// The notification that anything in the window publishes on the bus as "Notification", read strictly from the
// message's payload, and the helpers the channels and the centre share.

export type NotificationType = 'info' | 'success' | 'warning' | 'error';

// What a click on the notification opens: a tab, and the terminal in it when known.
export interface NotificationTarget {
  workspaceId: string;
  tabId: string;
  terminalId?: string;
}

export interface NotificationChannels {
  app?: boolean;
  os?: boolean;
  badge?: boolean;
}

export interface AppNotification {
  header: string;
  body?: string;
  type: NotificationType;
  timestamp: number;
  source?: string;
  terminalId?: string;
  target?: NotificationTarget;
  // The settings switch `notification.source.<source>.<id>.enabled` that governs it.
  event?: { source: string; id: string };
  channels?: NotificationChannels;
}

const TYPES: readonly NotificationType[] = ['info', 'success', 'warning', 'error'];

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function text(value: unknown): string | undefined {
  return typeof value === 'string' ? value : undefined;
}

function targetOf(value: unknown): NotificationTarget | undefined {
  if (!isObject(value)) return undefined;
  const workspaceId = text(value['workspaceId']);
  const tabId = text(value['tabId']);
  if (workspaceId === undefined || tabId === undefined) return undefined;
  const terminalId = text(value['terminalId']);
  return terminalId === undefined ? { workspaceId, tabId } : { workspaceId, tabId, terminalId };
}

function channelsOf(value: unknown): NotificationChannels | undefined {
  if (!isObject(value)) return undefined;
  const channels: NotificationChannels = {};
  for (const id of ['app', 'os', 'badge'] as const) {
    if (typeof value[id] === 'boolean') channels[id] = value[id];
  }
  return channels;
}

// The notification of a bus payload, or nothing for a payload that is no object or has no text header. Fields
// of the wrong kind are left out rather than trusted.
export function parseNotification(payload: unknown, now: () => number = Date.now): AppNotification | undefined {
  if (!isObject(payload) || typeof payload['header'] !== 'string') return undefined;
  const type = TYPES.includes(payload['type'] as NotificationType) ? (payload['type'] as NotificationType) : 'info';
  const timestamp = typeof payload['timestamp'] === 'number' && Number.isFinite(payload['timestamp']) ? payload['timestamp'] : now();
  const notification: AppNotification = { header: payload['header'], type, timestamp };
  const body = text(payload['body']);
  if (body !== undefined) notification.body = body;
  const source = text(payload['source']);
  if (source !== undefined) notification.source = source;
  const terminalId = text(payload['terminalId']);
  if (terminalId !== undefined) notification.terminalId = terminalId;
  const target = targetOf(payload['target']);
  if (target) notification.target = target;
  const event = payload['event'];
  if (isObject(event) && typeof event['source'] === 'string' && typeof event['id'] === 'string') {
    notification.event = { source: event['source'], id: event['id'] };
  }
  const channels = channelsOf(payload['channels']);
  if (channels) notification.channels = channels;
  return notification;
}

// The centre's key: equal notices about the same target count as one entry.
export function centreKey(notification: Pick<AppNotification, 'header' | 'body' | 'target'>): string {
  const target = notification.target;
  return [notification.header, notification.body ?? '', target?.workspaceId ?? '', target?.tabId ?? '', target?.terminalId ?? ''].join('|');
}

// "just now" under a minute, else the age in whole minutes, hours or days.
export function ageText(timestamp: number, now: number): string {
  const seconds = Math.floor((now - timestamp) / 1000);
  if (seconds < 60) return 'just now';
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  return `${Math.floor(hours / 24)}d ago`;
}

// Non-zero hours, minutes, seconds and milliseconds; more than two parts keep the first two after "~".
export function timespanText(ms: number): string {
  const whole = Math.max(0, Math.round(ms));
  const parts: string[] = [];
  const units: [number, string][] = [
    [3_600_000, 'h'],
    [60_000, 'm'],
    [1000, 's'],
    [1, 'ms'],
  ];
  let rest = whole;
  for (const [size, unit] of units) {
    const count = Math.floor(rest / size);
    rest -= count * size;
    if (count > 0) parts.push(`${count}${unit}`);
  }
  if (parts.length > 2) return `~ ${parts.slice(0, 2).join(' ')}`;
  return parts.join(' ');
}
