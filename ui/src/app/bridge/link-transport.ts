// The transport of a page whose web process offers a direct link to the core (the window's page extension): the
// page's stream of frames and its terminal input go over one socket, read and written on the page's own thread,
// instead of through the web view's messages and the core's main loop.
//
// The link takes the calls that must be quick and keep their order (a terminal's input, its acknowledgements, its
// size); every other call goes as before, and so does everything when the link cannot be opened. The core
// answers a call made over the link with a reply frame on the same stream, which the bridge hands back here.
//
// The extension calls back from outside the engine's own tasks, where promise callbacks would wait for some
// later task. So the bytes are handed on as an event dispatched there and then: the engine runs its listener as
// a script of its own and, when that returns, the promise callbacks it queued, so that the bridge parses the
// bytes, the widget draws them and the page acknowledges them before the callback returns. The echo of a key
// is drawn without waiting for another task (a message to a port of the page's own took a turn of the engine's
// message queue). The end of the link comes as such a message, after every byte before it: the extension may
// tell of the end from inside a call of the page's, which must see its own call fail before the end is handled.

import { CallMessage, CoreTransport } from './core-bridge';
import { readU32 } from './frame-decoder';

export interface PageLink {
  // Connects and greets the core for this page load; false when no link can be had.
  open(page: string, onBytes: (bytes: Uint8Array) => void, onClosed: () => void): boolean;
  // Queues a whole frame; false once the link is closed.
  send(frame: Uint8Array): boolean;
  close(): void;
}

// The commands that go over the link, all of them or none of them, so that they keep their order.
const LINK_COMMANDS: ReadonlySet<string> = new Set(['pty_write', 'pty_ack', 'pty_resize', 'pty_replayed']);

const CALL_KIND = 17;
// The largest call frame the core takes over a link (a paste goes whole in one `pty_write`); it ends a link that
// sends a larger one.
const CALL_LIMIT = 16 * 1024 * 1024;

interface Pending {
  resolve(envelope: string): void;
  reject(error: unknown): void;
}

export class LinkTransport implements CoreTransport {
  private open = false;
  private nextCall = 1;
  private readonly pending = new Map<number, Pending>();
  private readonly encoder = new TextEncoder();
  private readonly decoder = new TextDecoder();

  constructor(
    readonly label: string,
    private readonly postMessage: (message: CallMessage) => Promise<string>,
    private readonly fetchStream: (page: string) => Promise<ReadableStream<Uint8Array>>,
    private readonly link: PageLink,
  ) {}

  // Whether calls and frames go over the link now.
  get linked(): boolean {
    return this.open;
  }

  post(message: CallMessage): Promise<string> {
    if (!this.open || !LINK_COMMANDS.has(message.cmd)) return this.postMessage(message);
    const id = this.nextCall++;
    const body = this.encoder.encode(JSON.stringify({ id, cmd: message.cmd, args: message.args ?? {} }));
    const frame = new Uint8Array(5 + body.length);
    new DataView(frame.buffer).setUint32(0, 1 + body.length, true);
    frame[4] = CALL_KIND;
    frame.set(body, 5);
    // Not posted instead: it would lose its place among the terminal's other calls.
    if (body.length + 1 > CALL_LIMIT) return Promise.reject(new Error(`The call is too large for the link (${body.length} bytes).`));
    return new Promise<string>((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      if (!this.link.send(frame)) {
        this.pending.delete(id);
        this.postMessage(message).then(resolve, reject);
      }
    });
  }

  reply(body: Uint8Array): void {
    if (body.length < 4) return;
    const id = readU32(body, 0);
    const pending = this.pending.get(id);
    if (!pending) return;
    this.pending.delete(id);
    pending.resolve(this.decoder.decode(body.subarray(4)));
  }

  // The link's stream when the core greets this page on it; the web view's stream when the link cannot be
  // opened or closes before the core said anything. When a greeted link closes, the stream goes on with the web
  // view's stream, from the frames the core still holds for this page load.
  openStream(page: string): Promise<ReadableStream<Uint8Array>> {
    let controller!: ReadableStreamDefaultController<Uint8Array>;
    const stream = new ReadableStream<Uint8Array>({ start: (c) => (controller = c) });
    return this.openOn(page, {
      take: (chunk) => controller.enqueue(chunk),
      goOn: (rest) => void pipeInto(rest, controller),
      fail: (error) => controller.error(error),
    }).then((own) => own ?? stream);
  }

  // As openStream, but the chunks are handed to `take` as they arrive, in order: over the link, within the
  // extension's callback, so that the bridge parses a key's echo without a read of a stream resolving first (a
  // promise's turn and the stream's own work, which came to a fifth of the echo's time in the page). Resolves
  // once the stream is open.
  openPushed(page: string, take: (chunk: Uint8Array) => void): Promise<void> {
    return this.openOn(page, {
      take,
      goOn: (rest) => void pushAll(rest, take),
      fail: (error) => console.error('The bridge stream failed:', error),
    }).then((own) => {
      if (own) void pushAll(own, take);
    });
  }

  // Opens the link for this page load, with the chunks going to `into` once the core greets the page on it (the
  // promise then gives nothing); the web view's stream when the link cannot be had before that.
  private openOn(page: string, into: ChunkSink): Promise<ReadableStream<Uint8Array> | undefined> {
    const { port1, port2 } = new MessageChannel();
    const frames = new WholeFrames();
    return new Promise<ReadableStream<Uint8Array> | undefined>((resolve, reject) => {
      let greeted = false;
      const arrivals = new EventTarget();
      arrivals.addEventListener('bytes', (event) => {
        if (!greeted) {
          greeted = true;
          this.open = true;
          resolve(undefined);
        }
        for (const whole of frames.take((event as CustomEvent<Uint8Array>).detail)) into.take(whole);
      });
      port2.onmessage = () => {
        port2.close();
        this.closed();
        if (!greeted) {
          this.fetchStream(page).then(resolve, reject);
          return;
        }
        this.fetchStream(page).then(
          (rest) => into.goOn(rest),
          (error: unknown) => into.fail(error),
        );
      };
      const opened = this.link.open(
        page,
        (bytes) => arrivals.dispatchEvent(new CustomEvent('bytes', { detail: bytes })),
        () => port1.postMessage(null),
      );
      if (!opened) {
        port2.close();
        this.fetchStream(page).then(resolve, reject);
      }
    });
  }

  private closed(): void {
    this.open = false;
    const pending = [...this.pending.values()];
    this.pending.clear();
    for (const call of pending) call.reject(new Error('The link to the core closed before it answered.'));
  }
}

// Where a link's chunks go: taken one by one, then the rest of the stream from the web view once the link is gone.
interface ChunkSink {
  take(chunk: Uint8Array): void;
  goOn(rest: ReadableStream<Uint8Array>): void;
  fail(error: unknown): void;
}

async function pushAll(from: ReadableStream<Uint8Array>, take: (chunk: Uint8Array) => void): Promise<void> {
  const reader = from.getReader();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      take(value);
    }
    console.warn('The core closed the bridge stream of this page.');
  } catch (error: unknown) {
    console.error('The bridge stream failed:', error);
  }
}

async function pipeInto(from: ReadableStream<Uint8Array>, into: ReadableStreamDefaultController<Uint8Array>): Promise<void> {
  const reader = from.getReader();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      into.enqueue(value);
    }
    into.close();
  } catch (error: unknown) {
    into.error(error);
  }
}

// Hands on whole frames only. The rest of a frame that a chunk ends inside waits for the chunks that complete it:
// should the link end there, the stream goes on with the web view's, which begins with a whole frame, and the
// page's decoder never holds half of one. A chunk's whole frames are handed on as a view into it.
export class WholeFrames {
  private parts: Uint8Array[] = [];
  private held = 0;

  take(chunk: Uint8Array): Uint8Array[] {
    if (this.held === 0) return this.cut(chunk);
    const need = this.held + chunk.length < 4 ? 0 : 4 + sizeAcross([...this.parts, chunk]);
    if (need === 0 || this.held + chunk.length < need) {
      this.parts.push(chunk);
      this.held += chunk.length;
      return [];
    }
    const used = need - this.held;
    const joined = new Uint8Array(need);
    let at = 0;
    for (const part of [...this.parts, chunk.subarray(0, used)]) {
      joined.set(part, at);
      at += part.length;
    }
    this.parts = [];
    this.held = 0;
    return [joined, ...this.cut(chunk.subarray(used))];
  }

  private cut(bytes: Uint8Array): Uint8Array[] {
    let at = 0;
    while (bytes.length - at >= 4) {
      const end = at + 4 + readU32(bytes, at);
      if (end > bytes.length) break;
      at = end;
    }
    if (at < bytes.length) {
      this.parts = [bytes.subarray(at)];
      this.held = bytes.length - at;
    }
    return at > 0 ? [bytes.subarray(0, at)] : [];
  }
}

// The length field of the frame that begins in the first part.
function sizeAcross(parts: Uint8Array[]): number {
  let size = 0;
  let read = 0;
  for (const part of parts) {
    for (let i = 0; i < part.length && read < 4; i++) size |= part[i] << (8 * read++);
    if (read === 4) break;
  }
  return size >>> 0;
}
