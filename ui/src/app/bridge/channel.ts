// A channel the page hands to a command so that the core can stream results back to it.
//
// In command arguments a channel travels as the text "__CHANNEL__:" and its id (its toJSON); the core then sends
// JSON values or raw bytes to it, in order, until it ends the channel or the page closes it.

export const CHANNEL_PREFIX = '__CHANNEL__:';

export type ChannelMessage<T> = T | Uint8Array;

export class Channel<T = unknown> {
  onmessage: (message: ChannelMessage<T>) => void = () => undefined;
  onend: () => void = () => undefined;

  constructor(
    readonly id: number,
    private readonly release: (id: number) => void,
  ) {}

  // Stops delivery; messages the core still sends to this id are dropped.
  close(): void {
    this.release(this.id);
  }

  toJSON(): string {
    return `${CHANNEL_PREFIX}${this.id}`;
  }
}
