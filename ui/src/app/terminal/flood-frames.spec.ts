import { Terminal } from '@xterm/xterm';
import { FLOOD_BYTES, FLOOD_FRAME_MS, FLOOD_QUIET_MS, OutputCounter, drawSparselyWhileFlooded } from './flood-frames';
import { installWidgetDom, writeTo } from './testing/dom';

interface RendererInternals {
  renderRows(start: number, end: number): void;
  handleSelectionChanged(...args: unknown[]): void;
}

interface Internals {
  _core: {
    _renderService: { _renderer: { value: RendererInternals } };
    _selectionService: { selectLines(start: number, end: number): void; clearSelection(): void };
  };
}

// A widget whose animation frames run when the test says, on a clock of the test's.
class Fixture {
  clock = 1000;
  readonly frames: FrameRequestCallback[] = [];
  readonly drawn: [number, number][] = [];
  readonly selectionsDrawn: unknown[][] = [];
  readonly progress = new OutputCounter(() => this.clock);
  readonly terminal: Terminal;
  readonly throttled: boolean;

  constructor() {
    vi.stubGlobal('requestAnimationFrame', (run: FrameRequestCallback) => this.frames.push(run));
    vi.stubGlobal('cancelAnimationFrame', () => undefined);
    this.terminal = new Terminal({ cols: 20, rows: 5 });
    this.terminal.open(document.body.appendChild(document.createElement('div')));
    // The rows the renderer draws, whoever asks it to.
    const renderer = (this.terminal as unknown as Internals)._core._renderService._renderer.value;
    const renderRows = renderer.renderRows.bind(renderer);
    renderer.renderRows = (start, end) => {
      this.drawn.push([start, end]);
      renderRows(start, end);
    };
    const drawSelection = renderer.handleSelectionChanged.bind(renderer);
    renderer.handleSelectionChanged = (...args) => {
      this.selectionsDrawn.push(args);
      drawSelection(...args);
    };
    this.throttled = drawSparselyWhileFlooded(
      this.terminal,
      () => this.progress,
      () => this.clock,
    );
  }

  // Runs the frames asked for so far, `ms` after the last ones.
  frame(ms = 16): void {
    this.clock += ms;
    this.frames.splice(0).forEach((run) => run(this.clock));
  }

  // Whether rows were drawn since the last look.
  drew(): boolean {
    return this.drawn.splice(0).length > 0;
  }

  dispose(): void {
    this.terminal.dispose();
    vi.unstubAllGlobals();
  }
}

describe('drawSparselyWhileFlooded', () => {
  beforeAll(installWidgetDom);

  it('draws every frame while output is no flood', async () => {
    const f = new Fixture();
    expect(f.throttled).toBe(true);
    for (let i = 0; i < 3; i++) {
      f.progress.receive(1000);
      await writeTo(f.terminal, `line ${i}\r\n`);
      f.progress.done(1000);
      f.frame();
      expect(f.drew()).toBe(true);
    }
    f.dispose();
  });

  it('draws a few times a second while a flood is parsed, and its end at the next frame', async () => {
    const f = new Fixture();
    const flood = async (text: string, parsed: boolean) => {
      f.progress.receive(FLOOD_BYTES);
      await writeTo(f.terminal, text);
      if (parsed) f.progress.done(FLOOD_BYTES);
    };
    await flood('first\r\n', true);
    f.frame();
    expect(f.drew()).toBe(true);
    // More of the flood waits to be parsed: the frames within the flood's interval draw nothing.
    await flood('second\r\n', false);
    let skipped = 0;
    for (let waited = 16; waited < FLOOD_FRAME_MS; waited += 16) {
      f.frame();
      skipped++;
      expect(f.drew()).toBe(false);
    }
    expect(skipped).toBeGreaterThan(1);
    f.frame();
    expect(f.drew()).toBe(true);
    // Everything parsed and nothing more for a while: the final state is drawn at once.
    await flood('last\r\n', false);
    f.frame();
    expect(f.drew()).toBe(false);
    f.progress.done(2 * FLOOD_BYTES);
    f.frame(FLOOD_QUIET_MS);
    expect(f.drew()).toBe(true);
    expect(f.frames).toEqual([]);
    expect(f.terminal.buffer.active.getLine(2)?.translateToString(true)).toBe('last');
    f.dispose();
  });

  it('draws a selection as it changes but leaves redraws without one to the next drawing of rows', async () => {
    const f = new Fixture();
    const selection = (f.terminal as unknown as Internals)._core._selectionService;
    f.frame();
    f.selectionsDrawn.length = 0;
    // Scrolled lines ask the selection to be redrawn; without a selection the rows are drawn in the frame.
    await writeTo(f.terminal, 'a\r\nb\r\nc\r\nd\r\ne\r\nf\r\ng');
    f.frame();
    f.frame();
    expect(f.drew()).toBe(true);
    expect(f.selectionsDrawn).toEqual([]);
    selection.selectLines(0, 1);
    f.frame();
    expect(f.selectionsDrawn.length).toBe(1);
    expect(f.terminal.getSelection()).not.toBe('');
    selection.clearSelection();
    f.frame();
    expect(f.selectionsDrawn.length).toBe(2);
    expect(f.selectionsDrawn[1].slice(0, 2)).toEqual([undefined, undefined]);
    f.dispose();
  });

  it('leaves a widget alone whose internals it does not know', () => {
    const progress = () => new OutputCounter();
    expect(drawSparselyWhileFlooded({ _core: {} } as unknown as Terminal, progress)).toBe(false);
    expect(drawSparselyWhileFlooded({} as Terminal, progress)).toBe(false);
  });
});
