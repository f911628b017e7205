// What a delivery channel of notifications offers the dispatch: the toast, the desktop notification and the
// tab badge each implement it.

import { AppNotification } from './notification';

export type ChannelSettings = Record<string, unknown>;

export interface NotificationChannel {
  id: string;
  displayName: string;
  sortOrder: number;
  isAvailable?(): boolean;
  dispatch(request: { notification: AppNotification; settings: ChannelSettings }): void | Promise<void>;
  startReceivingReplies?(settings: ChannelSettings): void;
  stopReceivingReplies?(): void;
}
