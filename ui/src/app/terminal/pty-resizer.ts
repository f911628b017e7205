// Keeps a terminal widget fitted to its pane and tells the host the new size: at once for the first change,
// then at most once per 80 ms (the last size of a burst wins), never the size it sent last. While a replay
// runs the size is held, so that the kept output is drawn at the size it was written for.

import { FitAddon } from '@xterm/addon-fit';
import { Terminal } from '@xterm/xterm';
import { TerminalSize } from '../core/host-records';
import { TerminalMachine } from './terminal-machine';

export const RESIZE_INTERVAL_MS = 80;

export interface ResizeTarget {
  resize(size: TerminalSize): void;
}

export class PtyResizer {
  private observer?: ResizeObserver;
  private frame?: number;
  private lastSent?: TerminalSize;
  private kept?: TerminalSize;
  private timer?: ReturnType<typeof setTimeout>;
  private disposed = false;

  constructor(
    private readonly terminal: Pick<Terminal, 'cols' | 'rows' | 'resize' | 'element'>,
    private readonly fitAddon: Pick<FitAddon, 'proposeDimensions'> | undefined,
    private readonly target: ResizeTarget,
    private readonly machine: TerminalMachine,
    private readonly isHeld: () => boolean,
  ) {}

  // Fits once per animation frame while the element's content box changes size.
  observe(element: HTMLElement): void {
    this.observer?.disconnect();
    this.observer = new ResizeObserver(() => this.scheduleFit());
    this.observer.observe(element, { box: 'content-box' });
  }

  scheduleFit(): void {
    if (this.frame !== undefined || this.disposed) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = undefined;
      this.fit();
    });
  }

  // Fits the widget and sends a changed size; the new size, or undefined when nothing changed.
  fit(): TerminalSize | undefined {
    if (this.isHeld()) return undefined;
    const size = this.fitWidget();
    if (size) this.send(size);
    return size;
  }

  // At the end of a replay: fits, and takes the widget's size as sent (it travels with the end of the replay).
  sizeAfterHold(): TerminalSize {
    this.fitWidget();
    const size = { cols: this.terminal.cols, rows: this.terminal.rows };
    this.lastSent = size;
    this.kept = undefined;
    return size;
  }

  dispose(): void {
    this.disposed = true;
    this.observer?.disconnect();
    if (this.frame !== undefined) cancelAnimationFrame(this.frame);
    if (this.timer !== undefined) clearTimeout(this.timer);
  }

  // Resizes the widget to what fits its element, without telling the host.
  fitWidget(): TerminalSize | undefined {
    const proposed = this.fitAddon?.proposeDimensions();
    if (!proposed) return undefined;
    const { cols, rows } = proposed;
    if (!Number.isInteger(cols) || !Number.isInteger(rows) || cols <= 0 || rows <= 0) return undefined;
    const changed = cols !== this.terminal.cols || rows !== this.terminal.rows;
    if (changed) this.terminal.resize(cols, rows);
    this.updateDimensions();
    return changed ? { cols, rows } : undefined;
  }

  send(size: TerminalSize): void {
    if (this.timer !== undefined) {
      this.kept = size;
      return;
    }
    if (this.lastSent && this.lastSent.cols === size.cols && this.lastSent.rows === size.rows) return;
    this.lastSent = size;
    this.target.resize(size);
    this.timer = setTimeout(() => {
      this.timer = undefined;
      const kept = this.kept;
      this.kept = undefined;
      if (kept && !this.disposed) this.send(kept);
    }, RESIZE_INTERVAL_MS);
  }

  private updateDimensions(): void {
    const element = this.terminal.element;
    const screen = element?.querySelector<HTMLElement>('.xterm-screen');
    const { cols, rows } = this.terminal;
    this.machine.dimensions.set({
      cols,
      rows,
      cellWidth: screen && cols > 0 ? screen.clientWidth / cols : 0,
      cellHeight: screen && rows > 0 ? screen.clientHeight / rows : 0,
      viewportWidth: element?.parentElement?.clientWidth ?? 0,
      viewportHeight: element?.parentElement?.clientHeight ?? 0,
    });
  }
}
