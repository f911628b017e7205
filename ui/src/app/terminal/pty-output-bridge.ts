// Feeds a pane's terminal widget from its PtySession: opens the stream (spawn or attach), writes the frames
// into the widget, holds input back while the kept output is replayed, and acknowledges what the widget has
// parsed. While the window is hidden the widget may not parse at all, so frames then count as parsed as soon as
// they are handed over, up to a bound of waiting bytes that keeps a hidden window from swallowing a flood.
//
// Live output that arrives while the widget is still parsing earlier output is gathered and written once per
// animation frame: every write costs the widget a parse call, a callback and a turn of its own scheduling, and
// nothing written between two frames is seen before the second one anyway. Output that finds the widget idle
// (the echo of a key, a prompt) goes in at once, so that it is drawn at the widget's next frame, not the one
// after. What a frame gathered goes in in slices (large pieces as they came), each acknowledged as soon as it
// is parsed, so the host's window of unacknowledged output (about 2 MiB) is refilled while the widget parses
// and the shell never waits for a frame to be drawn.

import { Terminal } from '@xterm/xterm';
import { OtherVelto, ShellProfile, TerminalExit } from '../core/host-records';
import { OutputCounter } from './flood-frames';
import { AckScheduler, OutputFrame } from '../bridge/output-receiver';
import { inNextTask } from '../bridge/next-task';
import { PtySession } from './pty-session';

export const HIDDEN_UNPROCESSED_LIMIT = 16 * 1024 * 1024;
// The most that one write carries. The widget parses a write whole before it looks at the clock, and it
// acknowledges it only then: in slices of this size, a flood's acknowledgements keep the host sending while the
// widget parses, and the page gets its turns between them.
export const WRITE_SLICE_BYTES = 128 * 1024;
// A piece at least this large goes in as it came, a view into what the stream delivered: joining it with its
// neighbours would copy a flood's every byte into fresh memory once more, for one parse call saved in hundreds
// of kilobytes. Smaller pieces (a busy prompt's, a slow program's) are still joined into slices.
export const WRITE_ALONE_BYTES = 16 * 1024;
// Buffers of joined slices that the widget has parsed, kept for the next slices while output goes on: a flood's
// joined copies then land in memory already touched instead of fresh pages. None are kept once the widget has
// parsed everything.
export const SPARE_SLICES = 8;

// Input typed while the shell cannot take it yet is kept up to this many characters; a paste beyond it while
// the shell starts is cut there rather than kept without bound.
export const HELD_INPUT_LIMIT = 64 * 1024;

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
  // The sequence number of each piece.
  seqs: number[];
  bytes: number;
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
  private outputReported = false;
  private spareSlices: Uint8Array[] = [];
  // While held, output is gathered but not written and input is not sent: what the widget shows first (a
  // restored pane's kept output) is still being written.
  private held = false;
  // The bytes received for the widget and parsed by it: while output floods in, the widget draws less often.
  readonly progress = new OutputCounter();
  // What was typed while the shell could not take it yet (starting, its kept output still being written, a
  // new shell with integration before its first prompt): written, in order, once it can.
  private heldInput = '';
  private awaitingPrompt = false;
  private inputRegistrations: (() => void)[] = [];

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

  // Takes the widget's input from now on, also before the stream opens (a pane shown before its shell starts).
  takeInput(widget: TerminalWidget): void {
    if (this.disposed || this.inputRegistrations.length > 0) return;
    const input = (data: string) => this.type(data);
    const onData = widget.onData(input);
    const onBinary = widget.onBinary(input);
    this.inputRegistrations = [() => onData.dispose(), () => onBinary.dispose()];
  }

  // Text for the shell as if typed (keys, a paste, a command line put in for the user): sent now when the shell
  // takes input, else kept, in order, with what is typed meanwhile, until it does.
  type(data: string): void {
    if (this.disposed) return;
    if (this.canSend()) this.pty.write(data);
    else if (this.shellWillTakeInput()) this.heldInput = (this.heldInput + data).slice(0, HELD_INPUT_LIMIT);
  }

  // The shell drew its first prompt (or was waited for long enough): what was typed before goes to it now.
  shellReady(): void {
    if (!this.awaitingPrompt) return;
    this.awaitingPrompt = false;
    this.sendHeldInput();
  }

  register(widget: TerminalWidget): void {
    if (this.disposed || this.widget) return;
    this.widget = widget;
    this.takeInput(widget);
    // Started first: the session forgets an exit it knew of before (a pane that followed a shell shown
    // elsewhere and starts a new one), which the listeners would otherwise be told at once.
    this.start();
    this.registrations.push(
      this.pty.onExit((exit) => this.listener.onExit(exit)),
      this.pty.onTakenOver((by) => this.listener.onTakenOver(by)),
      this.pty.onHandedBack((by) => this.listener.onHandedBack(by)),
    );
  }

  hold(): void {
    this.held = true;
  }

  private canSend(): boolean {
    return !this.replaying && !this.held && !this.awaitingPrompt && this.pty.isLive;
  }

  // A shell about to start or starting, or running here: not one shown elsewhere, handed back or ended, whose
  // keys typed meanwhile must not reach it later.
  private shellWillTakeInput(): boolean {
    const kind = this.pty.state.kind;
    return (kind === 'idle' || kind === 'opening' || kind === 'live') && this.pty.reportedExit === undefined;
  }

  private sendHeldInput(): void {
    if (!this.heldInput || !this.canSend()) return;
    const text = this.heldInput;
    this.heldInput = '';
    this.pty.write(text);
  }

  // Writes what was gathered while held, and from now on all output as it comes.
  release(): void {
    if (!this.held) return;
    this.held = false;
    this.sendHeldInput();
    const { batch, widget } = this;
    if (!batch || !widget) return;
    if (this.writing === 0) this.flush(widget);
    else
      this.scheduleFrame(() => {
        if (this.batch === batch && !this.held) this.flush(widget);
      }, this.isWindowHidden());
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
    this.inputRegistrations.forEach((release) => release());
    this.inputRegistrations = [];
    this.heldInput = '';
    this.spareSlices = [];
  }

  private start(): void {
    const widget = this.widget!;
    const start = ++this.starts;
    const mode = this.mode;
    this.scheduler.restart();
    this.unprocessed = 0;
    this.replaying = mode === 'attach';
    // A new shell with integration reads input once its line editor runs, which its first prompt tells; an
    // attached shell runs already.
    this.awaitingPrompt = mode === 'spawn' && this.profile.enable_shell_integration === true;
    const onChunk = (frame: OutputFrame) => {
      if (start === this.starts) this.take(widget, start, frame);
    };
    const opened =
      mode === 'attach'
        ? this.pty.attach(this.terminalId, onChunk)
        : this.pty.spawn(this.terminalId, this.profile, { cols: widget.cols, rows: widget.rows }, onChunk);
    opened.then(
      () => {
        if (start !== this.starts || !this.pty.isLive) return;
        this.sendHeldInput();
        this.listener.onSpawned(mode);
      },
      (error: unknown) => {
        if (start !== this.starts) return;
        // Keys typed for a shell that did not start are not sent to the next one.
        this.heldInput = '';
        this.endReplay();
        this.listener.onFailed(error, mode);
      },
    );
  }

  // The listeners of output (busy signs, the workspace's autosave) hear of it once per task, after the task
  // that parsed and drew it: the echo of a key is on the screen without waiting for them.
  private reportOutput(): void {
    if (this.outputReported) return;
    this.outputReported = true;
    inNextTask(() => {
      this.outputReported = false;
      if (!this.disposed) this.listener.onOutput();
    });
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
      this.reportOutput();
      this.writeReplayed(widget, start, frame);
    }
    if (hidden && this.unprocessed <= HIDDEN_UNPROCESSED_LIMIT) this.scheduler.parsed(frame.seq);
  }

  private queue(widget: TerminalWidget, start: number, frame: OutputFrame, hidden: boolean): void {
    if (this.batch) {
      this.batch.pieces.push(frame.data);
      this.batch.seqs.push(frame.seq);
      this.batch.bytes += frame.data.length;
      return;
    }
    // Output goes on: one report per batch tells as much as one per frame.
    this.reportOutput();
    const batch: Batch = { start, pieces: [frame.data], seqs: [frame.seq], bytes: frame.data.length };
    this.batch = batch;
    if (this.held) return;
    if (this.writing === 0) {
      this.flush(widget);
      return;
    }
    this.scheduleFrame(() => {
      if (this.batch === batch && !this.held) this.flush(widget);
    }, hidden);
  }

  // Everything gathered, in writes of up to a slice each: large pieces alone, runs of small ones joined.
  private flush(widget: TerminalWidget): void {
    const batch = this.batch;
    if (!batch) return;
    this.batch = undefined;
    if (batch.start !== this.starts) {
      this.progress.done(batch.bytes);
      return;
    }
    const { pieces, seqs } = batch;
    for (let from = 0; from < pieces.length;) {
      let to = from + 1;
      let bytes = pieces[from].length;
      if (bytes < WRITE_ALONE_BYTES) {
        while (to < pieces.length && pieces[to].length < WRITE_ALONE_BYTES && bytes + pieces[to].length <= WRITE_SLICE_BYTES) {
          bytes += pieces[to++].length;
        }
      }
      const slice = to - from === 1 ? undefined : (this.spareSlices.pop() ?? new Uint8Array(WRITE_SLICE_BYTES));
      const data = slice ? join(pieces, from, to, slice) : pieces[from];
      const seq = seqs[to - 1];
      this.writing++;
      widget.write(data, () => {
        this.writing--;
        // Parsed: the widget reads the slice no more.
        if (slice && this.writing > 0 && this.spareSlices.length < SPARE_SLICES) this.spareSlices.push(slice);
        if (this.writing === 0) this.spareSlices = [];
        this.progress.done(bytes);
        if (batch.start !== this.starts) return;
        this.unprocessed -= bytes;
        this.endReplay();
        this.scheduler.parsed(seq, bytes);
      });
      from = to;
    }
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
    this.sendHeldInput();
  }
}

// The pieces [from, to) one after the other at the start of `into`, as a view of their length.
function join(pieces: Uint8Array[], from: number, to: number, into: Uint8Array): Uint8Array {
  let at = 0;
  for (let i = from; i < to; i++) {
    into.set(pieces[i], at);
    at += pieces[i].length;
  }
  return into.subarray(0, at);
}
