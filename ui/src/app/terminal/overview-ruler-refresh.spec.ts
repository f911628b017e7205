import { Terminal } from '@xterm/xterm';
import { redrawOverviewRulerOnlyWhenMarked } from './overview-ruler-refresh';
import { installWidgetDom, writeTo } from './testing/dom';

describe('redrawOverviewRulerOnlyWhenMarked', () => {
  beforeAll(installWidgetDom);

  // A terminal with a ruler whose redraws (its animation frames) are counted and run when the test says so.
  function setUp() {
    const frames: FrameRequestCallback[] = [];
    const saved = window.requestAnimationFrame;
    let redraws = 0;
    window.requestAnimationFrame = (callback) => {
      frames.push(callback);
      return frames.length;
    };
    const terminal = new Terminal({ cols: 20, rows: 5, overviewRuler: { width: 10 }, allowProposedApi: true });
    terminal.open(document.body.appendChild(document.createElement('div')));
    // jsdom lays nothing out: a height of 0 would read to the ruler as a new size at every drawing. Each read
    // of the height is counted: in a web view it makes the page lay itself out at once.
    const screen = { height: 80, reads: 0 };
    Object.defineProperty(terminal.element!.querySelector('.xterm-screen')!, 'clientHeight', {
      get: () => {
        screen.reads++;
        return screen.height;
      },
    });
    const ruler = (terminal as unknown as { _core: { _overviewRulerRenderer: { _refreshDecorations(): void } } })._core._overviewRulerRenderer;
    const draw = ruler._refreshDecorations.bind(ruler);
    ruler._refreshDecorations = () => {
      redraws++;
      draw();
    };
    const stop = redrawOverviewRulerOnlyWhenMarked(terminal);
    const run = () => frames.splice(0).forEach((callback) => callback(0));
    // Drawn once as it opens.
    run();
    // Draws the rows (and so asks the ruler) and runs what the frames asked for; the ruler's redraws since.
    const drawRows = async (text: string) => {
      redraws = 0;
      await writeTo(terminal, text);
      terminal.refresh(0, terminal.rows - 1);
      run();
      run();
      return redraws;
    };
    return {
      terminal,
      stop,
      drawRows,
      screen,
      run,
      ruler: ruler as unknown as { _canvas: HTMLCanvasElement },
      done: () => {
        terminal.dispose();
        window.requestAnimationFrame = saved;
      },
    };
  }

  it('leaves out redraws of an unmarked ruler, and follows every drawing while a decoration marks it', async () => {
    const t = setUp();
    expect(t.stop).toBeDefined();
    expect(await t.drawRows('x')).toBe(0);

    const marker = t.terminal.registerMarker(0)!;
    const match = t.terminal.registerDecoration({ marker, overviewRulerOptions: { color: '#ff0000' } })!;
    // The decoration itself asks for a redraw.
    expect(await t.drawRows('')).toBe(1);
    expect(await t.drawRows('y')).toBe(1);

    match.dispose();
    expect(await t.drawRows('')).toBe(1);
    expect(await t.drawRows('z')).toBe(0);
    t.done();
  });

  it('redraws an unmarked ruler for a new theme and a decoration that does not mark it stays without redraws', async () => {
    const t = setUp();
    t.terminal.options.theme = { overviewRulerBorder: '#00ff00' };
    expect(await t.drawRows('')).toBe(1);
    const marker = t.terminal.registerMarker(0)!;
    t.terminal.registerDecoration({ marker, width: 3 });
    await t.drawRows('');
    expect(await t.drawRows('x')).toBe(0);
    t.done();
  });

  it('takes the height of the screen from its size observer, not from a read after each drawing', async () => {
    const observers: ResizeObserverCallback[] = [];
    const saved = window.ResizeObserver;
    window.ResizeObserver = class {
      constructor(callback: ResizeObserverCallback) {
        observers.push(callback);
      }
      observe(): void {}
      unobserve(): void {}
      disconnect(): void {}
    };
    const t = setUp();
    window.ResizeObserver = saved;
    t.screen.reads = 0;
    expect(await t.drawRows('x')).toBe(0);
    expect(await t.drawRows('y')).toBe(0);
    expect(t.screen.reads).toBe(0);

    // The pane grows: the observer, which runs once the page is laid out, finds the new height.
    t.screen.height = 120;
    observers.forEach((callback) => callback([], {} as ResizeObserver));
    t.run();
    expect(t.ruler._canvas.style.height).toBe('120px');
    // The ruler's own check of the height catches up at the next drawing; a report of the same height then
    // changes nothing.
    await t.drawRows('z');
    const reads = t.screen.reads;
    observers.forEach((callback) => callback([], {} as ResizeObserver));
    expect(await t.drawRows('w')).toBe(0);
    expect(t.screen.reads).toBe(reads + 1);
    t.done();
  });

  it('gives the ruler back its own redraws when stopped', async () => {
    const t = setUp();
    t.stop!.dispose();
    expect(await t.drawRows('x')).toBe(1);
    t.done();
  });

  it('does nothing to a terminal without a ruler', () => {
    const terminal = new Terminal({ cols: 20, rows: 5 });
    terminal.open(document.body.appendChild(document.createElement('div')));
    expect(redrawOverviewRulerOnlyWhenMarked(terminal)).toBeUndefined();
    terminal.dispose();
  });
});
