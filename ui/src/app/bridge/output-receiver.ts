// The window's end of a terminal output channel: puts output frames back into sequence order, waits a bounded
// time for a frame that went missing and then skips it, and schedules the acknowledgements that pace the host.
//
// Everything runs on the page's one thread; the only asynchrony is the gap timer and the acknowledgements'
// microtask or task.

import { Channel, ChannelMessage } from './channel';
import { inNextTask } from './next-task';

// A terminal's size as the frames carry it (the host records' TerminalSize has the same shape).
export interface FrameSize {
  cols: number;
  rows: number;
}

export const GAP_TIMEOUT_MS = 3000;

// Output parsed in one turn below this much is acknowledged in the next task (see AckScheduler).
export const QUIET_TURN_BYTES = 4096;

export const enum OutputFrameKind {
  Live = 0,
  Replayed = 1,
  LastReplayed = 2,
  Resize = 3,
}

export interface OutputFrame {
  seq: number;
  data: Uint8Array;
  // For a resize frame: the watched terminal's new size.
  resized?: FrameSize;
  // For a piece of a replay: the terminal's size during the replay, and whether it is the replay's last piece.
  replayed?: { size: FrameSize; last: boolean };
}

const EMPTY = new Uint8Array(0);

// u32 seq, u8 kind, then the bytes (live output) or u16 cols, u16 rows and the bytes; all little-endian.
// Anything too short to be a frame gives undefined. Kinds above 3 read as a replayed piece.
export function parseOutputFrame(message: Uint8Array): OutputFrame | undefined {
  if (message.length < 5) return undefined;
  // Read byte by byte: a view object per frame would be one more allocation on a flood's every frame.
  const seq = (message[0] | (message[1] << 8) | (message[2] << 16) | (message[3] << 24)) >>> 0;
  const kind = message[4];
  if (kind === OutputFrameKind.Live) return { seq, data: message.subarray(5) };
  if (message.length < 9) return undefined;
  const size = { cols: message[5] | (message[6] << 8), rows: message[7] | (message[8] << 8) };
  if (kind === OutputFrameKind.Resize) return { seq, data: EMPTY, resized: size };
  return { seq, data: message.subarray(9), replayed: { size, last: kind === OutputFrameKind.LastReplayed } };
}

// (seq - next) modulo 2^32.
function distance(seq: number, next: number): number {
  return (seq - next) >>> 0;
}

const BEHIND = 2 ** 31;

export class OrderedChannelReceiver {
  private nextSeq = 0;
  private readonly pending = new Map<number, OutputFrame>();
  private gapTimer?: ReturnType<typeof setTimeout>;
  private closed = false;

  constructor(
    private readonly channel: Channel<unknown>,
    private readonly onFrame: (frame: OutputFrame) => void,
    private readonly onGap: (from: number, to: number) => void,
  ) {
    channel.onmessage = (message) => this.receive(message);
    channel.onend = () => this.close();
  }

  // The channel's number, which acknowledgements name.
  get id(): number {
    return this.channel.id;
  }

  get isClosed(): boolean {
    return this.closed;
  }

  receive(message: ChannelMessage<unknown>): void {
    if (this.closed || !(message instanceof Uint8Array)) return;
    const frame = parseOutputFrame(message);
    if (!frame) return;
    // Half the sequence space or more ahead means behind: already handed on or skipped.
    if (distance(frame.seq, this.nextSeq) >= BEHIND) return;
    this.pending.set(frame.seq, frame);
    this.drain();
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.cancelGapTimer();
    this.pending.clear();
    this.channel.close();
  }

  // Serialises as the channel argument of the command that opens the stream.
  toJSON(): string {
    return this.channel.toJSON();
  }

  private drain(): void {
    for (;;) {
      if (this.closed) return;
      const frame = this.pending.get(this.nextSeq);
      if (!frame) break;
      this.pending.delete(this.nextSeq);
      this.nextSeq = (this.nextSeq + 1) >>> 0;
      this.onFrame(frame);
    }
    if (this.pending.size === 0) this.cancelGapTimer();
    else this.gapTimer ??= setTimeout(() => this.skipGap(), GAP_TIMEOUT_MS);
  }

  private skipGap(): void {
    this.gapTimer = undefined;
    if (this.closed || this.pending.size === 0) return;
    let nearest = -1;
    for (const seq of this.pending.keys()) {
      if (nearest < 0 || distance(seq, this.nextSeq) < distance(nearest, this.nextSeq)) nearest = seq;
    }
    const from = this.nextSeq;
    this.nextSeq = nearest;
    this.onGap(from, nearest);
    this.drain();
  }

  private cancelGapTimer(): void {
    if (this.gapTimer !== undefined) clearTimeout(this.gapTimer);
    this.gapTimer = undefined;
  }
}

// What opening an output stream gives its caller.
export interface OutputStream<T> {
  // The opening command's answer.
  readonly ready: Promise<T>;
  // The receiver's channel number, sent back with every acknowledgement of this stream.
  readonly channel: number;
  closeOutput(): void;
}

export interface OutputListener {
  onChunk(frame: OutputFrame): void;
  onChunksLost(from: number, to: number): void;
}

// Sends at most one acknowledgement per turn of the event loop, carrying the highest sequence number parsed in
// that turn. Numbers are compared modulo 2^32, so acknowledgements keep following the frames across a wrap.
//
// A turn that parsed only a little (a key's echo, a prompt) acknowledges it in a task of its own: the call to
// the core costs the echo's turn a socket write, and the web view draws the echo only once that turn ends. The
// host's window is far larger than such output, so the later acknowledgement holds nothing back. A turn that
// parsed more (a flood) acknowledges in the turn itself, behind the widget's drawing, so that the host sends
// the next frames while the page parses these.
export class AckScheduler {
  private lastParsedSeq = -1;
  private lastAckedSeq = -1;
  private turnBytes = 0;
  private scheduled: 'none' | 'later' | 'now' = 'none';
  private stopped = false;

  constructor(private readonly send: (seq: number) => void) {}

  // `bytes`: how much the parse took; unknown counts as a flood's.
  parsed(seq: number, bytes = Infinity): void {
    if (this.lastParsedSeq >= 0 && !isAfter(seq, this.lastParsedSeq)) return;
    this.lastParsedSeq = seq;
    this.turnBytes += bytes;
    if (this.scheduled === 'now') return;
    if (this.turnBytes >= QUIET_TURN_BYTES) {
      this.scheduled = 'now';
      // Still in this turn, but behind what the parse queued itself: the widget draws in a microtask queued as
      // the parse ends, and the acknowledgement must not hold it back.
      queueMicrotask(() => queueMicrotask(() => this.flush()));
      return;
    }
    if (this.scheduled === 'later') return;
    this.scheduled = 'later';
    inNextTask(() => {
      if (this.scheduled === 'later') this.flush();
    });
  }

  private flush(): void {
    this.scheduled = 'none';
    this.turnBytes = 0;
    if (this.stopped || this.lastParsedSeq < 0) return;
    if (this.lastAckedSeq >= 0 && !isAfter(this.lastParsedSeq, this.lastAckedSeq)) return;
    this.lastAckedSeq = this.lastParsedSeq;
    this.send(this.lastAckedSeq);
  }

  // A new output stream starts again at 0.
  restart(): void {
    this.lastParsedSeq = -1;
    this.lastAckedSeq = -1;
  }

  stop(): void {
    this.stopped = true;
  }
}

function isAfter(seq: number, than: number): boolean {
  return ((seq - than) | 0) > 0;
}
