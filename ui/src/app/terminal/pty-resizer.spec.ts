import { TerminalSize } from '../core/host-records';
import { PtyResizer, RESIZE_INTERVAL_MS } from './pty-resizer';
import { TerminalMachine } from './terminal-machine';

class Fixture {
  readonly terminal = {
    cols: 80,
    rows: 24,
    element: undefined,
    resize: (cols: number, rows: number) => {
      this.terminal.cols = cols;
      this.terminal.rows = rows;
    },
  };
  proposed: TerminalSize | undefined = { cols: 80, rows: 24 };
  held = false;
  readonly sent: string[] = [];
  readonly machine = new TerminalMachine();
  readonly resizer = new PtyResizer(
    this.terminal,
    { proposeDimensions: () => this.proposed },
    { resize: (size) => this.sent.push(`${size.cols}x${size.rows}`) },
    this.machine,
    () => this.held,
  );

  fitTo(cols: number, rows: number): TerminalSize | undefined {
    this.proposed = { cols, rows };
    return this.resizer.fit();
  }
}

describe('PtyResizer', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('sends the first change at once and the last of a burst when the 80 ms end', () => {
    const f = new Fixture();
    f.fitTo(100, 30);
    vi.advanceTimersByTime(30);
    f.fitTo(110, 30);
    vi.advanceTimersByTime(30);
    f.fitTo(120, 30);
    expect(f.sent).toEqual(['100x30']);
    vi.advanceTimersByTime(RESIZE_INTERVAL_MS - 60);
    expect(f.sent).toEqual(['100x30', '120x30']);
    vi.advanceTimersByTime(RESIZE_INTERVAL_MS);
    expect(f.sent).toEqual(['100x30', '120x30']);
    expect(f.machine.dimensions()).toMatchObject({ cols: 120, rows: 30 });
  });

  it('sends nothing for the size sent last, or for a proposal that is no size', () => {
    const f = new Fixture();
    f.fitTo(100, 30);
    f.fitTo(90, 30);
    f.fitTo(100, 30);
    vi.advanceTimersByTime(RESIZE_INTERVAL_MS * 2);
    expect(f.fitTo(0, 30)).toBeUndefined();
    expect(f.fitTo(50.5, 30)).toBeUndefined();
    f.proposed = undefined;
    expect(f.resizer.fit()).toBeUndefined();
    expect(f.sent).toEqual(['100x30']);
  });

  it('holds the size during a replay and takes the fitted size as sent at its end', () => {
    const f = new Fixture();
    f.held = true;
    expect(f.fitTo(100, 30)).toBeUndefined();
    expect(f.terminal.cols).toBe(80);
    f.held = false;
    expect(f.resizer.sizeAfterHold()).toEqual({ cols: 100, rows: 30 });
    f.fitTo(100, 30);
    vi.advanceTimersByTime(RESIZE_INTERVAL_MS);
    expect(f.sent).toEqual([]);
  });
});
