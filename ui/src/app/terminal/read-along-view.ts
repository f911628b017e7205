// A read-only second widget that shows a terminal while another client shows it: it opens the session's
// read-along stream, writes its frames, follows the size the other client's terminal has and acknowledges what
// it has parsed. An ended stream starts again; a stream that the showing client stopped ends the view.
//
// Plain class on the page's thread.

import { isHostError } from '../bridge/host-error';
import { windowIsHidden, HIDDEN_UNPROCESSED_LIMIT } from './pty-output-bridge';
import { AckScheduler, OutputFrame } from '../bridge/output-receiver';
import { PtySession, RACE_CODES } from './pty-session';
import { TerminalRenderer } from './terminal-renderer';

export interface ReadAlongListener {
  onFailed(error: unknown): void;
  onStopped(): void;
}

type ReadAlongSession = Pick<PtySession, 'readAlong' | 'ackReadAlong' | 'stopReadingAlong' | 'onReadAlongEnded' | 'onReadAlongStopped'>;

export class ReadAlongView {
  private starts = 0;
  private unprocessed = 0;
  private readonly scheduler: AckScheduler;
  private readonly releases: (() => void)[];
  private disposed = false;

  constructor(
    private readonly pty: ReadAlongSession,
    private readonly renderer: TerminalRenderer,
    private readonly listener: ReadAlongListener,
    private readonly isWindowHidden: () => boolean = windowIsHidden,
  ) {
    this.scheduler = new AckScheduler((seq) => this.pty.ackReadAlong(seq));
    this.releases = [
      // The stream ended without a stop (the other client reattached, say): read along again once the widget
      // has drawn what it has.
      this.pty.onReadAlongEnded(() => this.renderer.terminal.write('', () => this.start())),
      this.pty.onReadAlongStopped(() => this.stopped()),
    ];
  }

  open(element: HTMLElement): void {
    if (this.disposed) return;
    this.renderer.terminal.options.disableStdin = true;
    this.renderer.open(element);
    this.renderer.setVisible(true);
    this.start();
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.starts++;
    this.scheduler.stop();
    this.releases.forEach((release) => release());
    this.pty.stopReadingAlong();
    this.renderer.dispose();
  }

  private start(): void {
    if (this.disposed) return;
    const start = ++this.starts;
    this.scheduler.restart();
    this.unprocessed = 0;
    let first = true;
    let sized = false;
    const onChunk = (frame: OutputFrame) => {
      if (start !== this.starts) return;
      if (first) {
        first = false;
        this.renderer.terminal.reset();
      }
      if (frame.resized ?? frame.replayed?.size) sized = true;
      this.take(start, frame);
    };
    // The stream starts with the replay of the shell's screen, each piece at its size; should none bring a
    // size, the widget takes the terminal's size from the answer, so that what the shell draws for its width (a
    // prompt that fills the line, say) lands as it does there. A size that a frame brought meanwhile is newer.
    this.pty.readAlong(onChunk).then(
      (size) => {
        if (start === this.starts && size && !sized) this.resizeAfterQueued(start, size);
      },
      (error: unknown) => {
        if (start !== this.starts) return;
        if (isHostError(error, 'readAlongStopped')) this.stopped();
        else if (!isHostError(error, ...RACE_CODES)) this.listener.onFailed(error);
      },
    );
  }

  private take(start: number, frame: OutputFrame): void {
    const terminal = this.renderer.terminal;
    const size = frame.resized ?? frame.replayed?.size;
    if (size) this.resizeAfterQueued(start, size);
    const bytes = frame.data.length;
    this.unprocessed += bytes;
    terminal.write(frame.data, () => {
      if (start !== this.starts) return;
      this.unprocessed -= bytes;
      this.scheduler.parsed(frame.seq);
    });
    if (this.isWindowHidden() && this.unprocessed <= HIDDEN_UNPROCESSED_LIMIT) this.scheduler.parsed(frame.seq);
  }

  // After what is queued: the bytes before the change were written for the old size.
  private resizeAfterQueued(start: number, size: { cols: number; rows: number }): void {
    const terminal = this.renderer.terminal;
    terminal.write('', () => {
      if (start !== this.starts) return;
      const { cols, rows } = size;
      if (cols > 0 && rows > 0 && (terminal.cols !== cols || terminal.rows !== rows)) terminal.resize(cols, rows);
    });
  }

  private stopped(): void {
    if (this.disposed) return;
    this.starts++;
    this.listener.onStopped();
  }
}
