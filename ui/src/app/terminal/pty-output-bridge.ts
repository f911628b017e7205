// Feeds a pane's terminal widget from its PtySession: opens the stream (spawn or attach), writes each frame
// into the widget, holds input back while the kept output is replayed, and acknowledges what the widget has
// parsed. While the window is hidden the widget may not parse at all, so frames then count as parsed as soon as
// they are handed over, up to a bound of waiting bytes that keeps a hidden window from swallowing a flood.

import { Terminal } from '@xterm/xterm';
import { OtherVelto, ShellProfile, TerminalExit } from '../core/host-records';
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

export class PtyOutputBridge {
  private widget?: TerminalWidget;
  private starts = 0;
  private replaying = false;
  private unprocessed = 0;
  private readonly scheduler: AckScheduler;
  private registrations: (() => void)[] = [];
  private disposed = false;

  constructor(
    private readonly terminalId: string,
    private readonly pty: PtySession,
    private readonly profile: ShellProfile,
    private mode: BridgeMode,
    private readonly listener: PtyOutputBridgeListener,
    private readonly isWindowHidden: () => boolean = windowIsHidden,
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
    this.listener.onOutput();
    const size = frame.data.length;
    this.unprocessed += size;
    const replayed = frame.replayed;
    if (replayed) {
      widget.write('', () => {
        if (start !== this.starts) return;
        const { cols, rows } = replayed.size;
        if (cols > 0 && rows > 0 && (widget.cols !== cols || widget.rows !== rows)) widget.resize(cols, rows);
      });
    }
    widget.write(frame.data, () => {
      if (start !== this.starts) return;
      this.unprocessed -= size;
      if (!(replayed && !replayed.last)) this.endReplay();
      this.scheduler.parsed(frame.seq);
    });
    if (this.isWindowHidden() && this.unprocessed <= HIDDEN_UNPROCESSED_LIMIT) this.scheduler.parsed(frame.seq);
  }

  private endReplay(): void {
    if (!this.replaying) return;
    this.replaying = false;
    this.listener.onReplayed();
  }
}
