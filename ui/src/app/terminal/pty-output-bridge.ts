// Feeds a pane's terminal widget from its PtySession: opens the stream (spawn or attach), writes the frames
// into the widget, holds input back while the kept output is replayed, and acknowledges what the widget has
// parsed. While the window is hidden the widget may not parse at all, so frames then count as parsed as soon as
// they are handed over, up to a bound of waiting bytes that keeps a hidden window from swallowing a flood.
//
// Live output that arrives while the widget is still parsing earlier output is gathered and written once per
// animation frame: every write costs the widget a parse call, a callback and a turn of its own scheduling, and
// nothing written between two frames is seen before the second one anyway. Output that finds the widget idle
// (the echo of a key, a prompt) goes in at once, so that it is drawn at the widget's next frame, not the one
// after. The acknowledgement of a batch follows its parse, so the host's window of unacknowledged output
// (about 1 MiB) spans several frames and the shell never waits for a frame to be drawn.

import { Terminal } from '@xterm/xterm';
import { OtherVelto, ShellProfile, TerminalExit } from '../core/host-records';
import { OutputCounter } from './flood-frames';
import { AckScheduler, OutputFrame } from './output-receiver';
import { PtySession } from './pty-session';

export const HIDDEN_UNPROCESSED_LIMIT = 16 * 1024 * 1024;

export type BridgeMode = 'spawn' | 'attach';

export type TerminalWidget = Pick<Terminal, 'write' | 'resize' | 'onData' | 'onBinary' | 'cols' | 'rows'>;

export interface PtyOutputBridgeListener {
  onSpawned(mode: BridgeMode): void;
  onReplayed(): void;
  onFailed(error: unknown, mode: BridgeMode): void;
  onOutput(): void;
  onExit(exit: TerminalExit): void;
  onTakenOver(by: OtherVelto): void;
  onHandedBack(by: OtherVelto): void;
}

export const windowIsHidden = () => document.visibilityState === 'hidden';

// Runs `flush` before the next frame is drawn; a hidden window draws no frames, so there a task runs it.
export type FrameScheduler = (flush: () => void, hidden: boolean) => void;

export const nextFrame: FrameScheduler = (flush, hidden) => {
  if (hidden || typeof requestAnimationFrame !== 'function') setTimeout(flush, 0);
  else requestAnimationFrame(flush);
};

// Live frames waiting for the next animation frame, all of one start.
interface Batch {
  start: number;
  pieces: Uint8Array[];
  bytes: number;
  lastSeq: number;
}

export class PtyOutputBridge {
  private widget?: TerminalWidget;
  private starts = 0;
  private replaying = false;
  private unprocessed = 0;
  private readonly scheduler: AckScheduler;
  private registrations: (() => void)[] = [];
  private disposed = false;
  private batch?: Batch;
  // Live writes handed to the widget and not parsed yet.
  private writing = 0;
  // The bytes received for the widget and parsed by it: while output floods in, the widget draws less often.
  readonly progress = new OutputCounter();

  constructor(
    private readonly terminalId: string,
    private readonly pty: PtySession,
    private readonly profile: ShellProfile,
    private mode: BridgeMode,
    private readonly listener: PtyOutputBridgeListener,
    private readonly isWindowHidden: () => boolean = windowIsHidden,
    private readonly scheduleFrame: FrameScheduler = nextFrame,
  ) {
    this.scheduler = new AckScheduler((seq) => this.pty.ack(seq));
  }

  // True while the kept output is written into the widget; input and size changes wait for its end.
  get isReplaying(): boolean {
    return this.replaying;
  }

  register(widget: TerminalWidget): void {
    if (this.disposed || this.widget) return;
    this.widget = widget;
    const input = (data: string) => {
      if (!this.replaying) this.pty.write(data);
    };
    const onData = widget.onData(input);
    const onBinary = widget.onBinary(input);
    this.registrations = [() => onData.dispose(), () => onBinary.dispose()];
    // Started first: the session forgets an exit it knew of before (a pane that followed a shell shown
    // elsewhere and starts a new one), which the listeners would otherwise be told at once.
    this.start();
    this.registrations.push(
      this.pty.onExit((exit) => this.listener.onExit(exit)),
      this.pty.onTakenOver((by) => this.listener.onTakenOver(by)),
      this.pty.onHandedBack((by) => this.listener.onHandedBack(by)),
    );
  }

  restart(mode: BridgeMode): void {
    if (this.disposed || !this.widget) return;
    this.mode = mode;
    this.start();
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.starts++;
    this.scheduler.stop();
    this.registrations.forEach((release) => release());
    this.registrations = [];
  }

  private start(): void {
    const widget = this.widget!;
    const start = ++this.starts;
    const mode = this.mode;
    this.scheduler.restart();
    this.unprocessed = 0;
    this.replaying = mode === 'attach';
    const onChunk = (frame: OutputFrame) => {
      if (start === this.starts) this.take(widget, start, frame);
    };
    const opened =
      mode === 'attach'
        ? this.pty.attach(this.terminalId, onChunk)
        : this.pty.spawn(this.terminalId, this.profile, { cols: widget.cols, rows: widget.rows }, onChunk);
    opened.then(
      () => {
        if (start === this.starts && this.pty.isLive) this.listener.onSpawned(mode);
      },
      (error: unknown) => {
        if (start !== this.starts) return;
        this.endReplay();
        this.listener.onFailed(error, mode);
      },
    );
  }

  private take(widget: TerminalWidget, start: number, frame: OutputFrame): void {
    const size = frame.data.length;
    this.unprocessed += size;
    this.progress.receive(size);
    const hidden = this.isWindowHidden();
    if (!frame.replayed) {
      this.queue(widget, start, frame, hidden);
    } else {
      // A replayed piece may resize the widget first: what was gathered before it goes in before it.
      this.flush(widget);
      this.listener.onOutput();
      this.writeReplayed(widget, start, frame);
    }
    if (hidden && this.unprocessed <= HIDDEN_UNPROCESSED_LIMIT) this.scheduler.parsed(frame.seq);
  }

  private queue(widget: TerminalWidget, start: number, frame: OutputFrame, hidden: boolean): void {
    if (this.batch) {
      this.batch.pieces.push(frame.data);
      this.batch.bytes += frame.data.length;
      this.batch.lastSeq = frame.seq;
      return;
    }
    // Output goes on: one report per batch tells as much as one per frame.
    this.listener.onOutput();
    const batch: Batch = { start, pieces: [frame.data], bytes: frame.data.length, lastSeq: frame.seq };
    this.batch = batch;
    if (this.writing === 0) {
      this.flush(widget);
      return;
    }
    this.scheduleFrame(() => {
      if (this.batch === batch) this.flush(widget);
    }, hidden);
  }

  // One write of everything gathered, joined into one buffer.
  private flush(widget: TerminalWidget): void {
    const batch = this.batch;
    if (!batch) return;
    this.batch = undefined;
    if (batch.start !== this.starts) {
      this.progress.done(batch.bytes);
      return;
    }
    const data = batch.pieces.length === 1 ? batch.pieces[0] : join(batch.pieces, batch.bytes);
    this.writing++;
    widget.write(data, () => {
      this.writing--;
      this.progress.done(batch.bytes);
      if (batch.start !== this.starts) return;
      this.unprocessed -= batch.bytes;
      this.endReplay();
      this.scheduler.parsed(batch.lastSeq);
    });
  }

  private writeReplayed(widget: TerminalWidget, start: number, frame: OutputFrame): void {
    const size = frame.data.length;
    const replayed = frame.replayed!;
    widget.write('', () => {
      if (start !== this.starts) return;
      const { cols, rows } = replayed.size;
      if (cols > 0 && rows > 0 && (widget.cols !== cols || widget.rows !== rows)) widget.resize(cols, rows);
    });
    widget.write(frame.data, () => {
      this.progress.done(size);
      if (start !== this.starts) return;
      this.unprocessed -= size;
      if (replayed.last) this.endReplay();
      this.scheduler.parsed(frame.seq);
    });
  }

  private endReplay(): void {
    if (!this.replaying) return;
    this.replaying = false;
    this.listener.onReplayed();
  }
}

function join(pieces: Uint8Array[], total: number): Uint8Array {
  const joined = new Uint8Array(total);
  let at = 0;
  for (const piece of pieces) {
    joined.set(piece, at);
    at += piece.length;
  }
  return joined;
}
