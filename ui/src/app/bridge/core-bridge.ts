// The page's end of the bridge to the core: commands with JSON arguments, events and channels.
//
// Calls go out through the transport's post and are answered with a reply envelope; everything the core sends
// on its own (events, channel messages) arrives in order on one long-lived stream of frames that belongs to this
// page load. The page id ties both together, so that channels of an earlier load of the page never reach this
// one. Plain class: the web view transport is swapped for a fake in tests.

import { Channel } from './channel';
import { Frame, FrameDecoder, FrameKind, readU32 } from './frame-decoder';

export interface CallMessage {
  page: string;
  cmd: string;
  args?: unknown;
  bytes?: string;
}

export interface CoreTransport {
  // The label of the window this page is shown in.
  readonly label: string;
  // Sends one call; resolves with the reply envelope's text.
  post(message: CallMessage): Promise<string>;
  // Opens the stream of frames for this page load.
  openStream(page: string): Promise<ReadableStream<Uint8Array>>;
  // As openStream, handing each chunk to `take` as it comes instead; resolves once the stream is open.
  openPushed?(page: string, take: (chunk: Uint8Array) => void): Promise<void>;
  // Takes the body of a reply frame: the answer of a call the transport sent on the stream's own road.
  reply?(body: Uint8Array): void;
}

export interface CoreEvent<T = unknown> {
  event: string;
  // The label of the window the event was sent to, or null when it went to every window.
  target: string | null;
  payload: T;
}

// What the core answers a call with. Checked by hand: every call of the page passes here, and a validator
// library's schemas would be built, with the module that holds them, before the window's first prompt.
type ReplyEnvelope = { ok: true; value: unknown } | { ok: false; error: unknown };

function replyEnvelope(value: unknown): ReplyEnvelope {
  if (isRecord(value) && (value['ok'] === true || value['ok'] === false))
    return value['ok'] ? { ok: true, value: value['value'] } : { ok: false, error: value['error'] };
  throw new TypeError('The core answered with something that is no reply envelope.');
}

// An event frame's record, or undefined when it is malformed.
function eventFrame(value: unknown): CoreEvent | undefined {
  if (!isRecord(value) || typeof value['event'] !== 'string') return undefined;
  const target = value['target'];
  if (target !== null && typeof target !== 'string') return undefined;
  return { event: value['event'], target, payload: value['payload'] };
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

type Listener = (event: CoreEvent) => void;

// At most this many events of kept names are remembered for the listeners that ask for them from the start.
const KEPT_LIMIT = 32;

export class CoreBridge {
  readonly page: string;
  private nextChannel = 1;
  private readonly channels = new Map<number, Channel<unknown>>();
  private readonly listeners = new Map<string, Set<Listener>>();
  private readonly early: CoreEvent[] = [];
  private readonly kept: ReadonlySet<string>;
  private readonly decoder = new FrameDecoder((frame) => this.onFrame(frame));
  private readonly text = new TextDecoder();
  private helloSeen: () => void = () => undefined;
  private streaming?: Promise<void>;

  // `kept`: the names of events that the core sends once, early, before the page can be listening (the core
  // knows nothing of when a page's listeners exist); `listenFromStart` hands them over.
  constructor(
    private readonly transport: CoreTransport,
    page?: string,
    kept: Iterable<string> = [],
  ) {
    this.page = page ?? crypto.randomUUID();
    this.kept = new Set(kept);
  }

  get label(): string {
    return this.transport.label;
  }

  // Opens the stream once; resolves when the core has greeted this page on it.
  connect(): Promise<void> {
    this.streaming ??= new Promise<void>((greeted, failed) => {
      this.helloSeen = greeted;
      const { transport } = this;
      const streamed = transport.openPushed
        ? transport.openPushed(this.page, (chunk) => this.decoder.push(chunk))
        : transport.openStream(this.page).then((stream) => this.read(stream));
      streamed.catch((error: unknown) => {
        failed(error);
        console.error('The bridge stream failed:', error);
      });
    });
    return this.streaming;
  }

  async invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.call<T>({ page: this.page, cmd, args: JSON.parse(JSON.stringify(args)) });
  }

  // Sends raw bytes as the call's body instead of JSON arguments.
  async invokeBytes<T = unknown>(cmd: string, bytes: Uint8Array): Promise<T> {
    return this.call<T>({ page: this.page, cmd, bytes: toBase64(bytes) });
  }

  channel<T = unknown>(): Channel<T> {
    const channel = new Channel<T>(this.nextChannel++, (id) => this.channels.delete(id));
    this.channels.set(channel.id, channel as Channel<unknown>);
    return channel;
  }

  // Calls back for every event of that name that reaches this window; returns the unlisten function.
  listen<T = unknown>(event: string, callback: (event: CoreEvent<T>) => void): () => void {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    const listener = callback as Listener;
    set.add(listener);
    return () => {
      set.delete(listener);
    };
  }

  // As `listen`, for an event of a kept name, and first, before it returns, calls back with those of its
  // events that came before, in order: for the one listener that must act on each of them once.
  listenFromStart<T = unknown>(event: string, callback: (event: CoreEvent<T>) => void): () => void {
    const before = this.early.filter((early) => early.event === event);
    const stop = this.listen(event, callback);
    for (const early of before) (callback as Listener)(early);
    return stop;
  }

  private async call<T>(message: CallMessage): Promise<T> {
    const reply = replyEnvelope(JSON.parse(await this.transport.post(message)));
    if (reply.ok) return reply.value as T;
    throw reply.error;
  }

  private async read(stream: ReadableStream<Uint8Array>): Promise<void> {
    const reader = stream.getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      this.decoder.push(value);
    }
    console.warn('The core closed the bridge stream of this page.');
  }

  private onFrame(frame: Frame): void {
    switch (frame.kind) {
      case FrameKind.Hello:
        this.helloSeen();
        return;
      case FrameKind.Event: {
        const event = eventFrame(JSON.parse(this.text.decode(frame.body)));
        if (!event) {
          console.warn('The core sent a malformed event.');
          return;
        }
        if (this.kept.has(event.event) && this.early.length < KEPT_LIMIT) this.early.push(event);
        this.listeners.get(event.event)?.forEach((listener) => listener(event));
        return;
      }
      case FrameKind.ChannelJson:
        this.channels.get(readU32(frame.body, 0))?.onmessage(JSON.parse(this.text.decode(frame.body.subarray(4))));
        return;
      case FrameKind.ChannelBytes:
        this.channels.get(readU32(frame.body, 0))?.onmessage(frame.body.subarray(4));
        return;
      case FrameKind.Reply:
        this.transport.reply?.(frame.body);
        return;
      case FrameKind.ChannelEnd: {
        const id = readU32(frame.body, 0);
        const channel = this.channels.get(id);
        this.channels.delete(id);
        channel?.onend();
        return;
      }
      default:
        // A newer core may send kinds this page does not know; they are skipped.
        return;
    }
  }
}

export function toBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let at = 0; at < bytes.length; at += 8192) {
    binary += String.fromCharCode(...bytes.subarray(at, at + 8192));
  }
  return btoa(binary);
}
