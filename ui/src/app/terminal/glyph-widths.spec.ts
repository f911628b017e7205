import { Terminal } from '@xterm/xterm';
import { MEASURES_PER_TASK, measureGlyphWidthsWhenIdle } from './glyph-widths';
import { installWidgetDom } from './testing/dom';

describe('measureGlyphWidthsWhenIdle', () => {
  beforeAll(installWidgetDom);
  afterEach(() => vi.useRealTimers());

  it('measures printable ASCII, plain and bold, a few per task once the delay has passed, and stops when cancelled', () => {
    vi.useFakeTimers();
    const terminal = new Terminal({ cols: 20, rows: 5 });
    terminal.open(document.createElement('div'));
    const cache = (
      terminal as unknown as { _core: { _renderService: { _renderer: { value: { _widthCache: { get(c: string, b: boolean, i: boolean): number } } } } } }
    )._core._renderService._renderer.value._widthCache;
    const asked = vi.spyOn(cache, 'get');
    // The widget asks for a few widths itself; the measuring asks for every printable character, bold too.
    const measured = () => new Set(asked.mock.calls.filter(([, bold]) => bold).map(([chars]) => chars)).size;
    const measuring = measureGlyphWidthsWhenIdle(terminal, 500);
    expect(measuring).toBeDefined();
    vi.advanceTimersByTime(499);
    expect(measured()).toBe(0);
    // A few per task: the first task measures only the first few, plain ones.
    asked.mockClear();
    vi.advanceTimersByTime(1);
    const firstTask = asked.mock.calls.length;
    expect(firstTask).toBeGreaterThan(0);
    expect(firstTask).toBeLessThanOrEqual(MEASURES_PER_TASK);
    expect(measured()).toBe(0);
    vi.runAllTimers();
    expect(measured()).toBe(94);
    expect(asked).toHaveBeenCalledWith('~', false, false);
    asked.mockClear();
    // Cancelled before it starts, and cancelled between its tasks.
    measureGlyphWidthsWhenIdle(terminal, 500)!.dispose();
    vi.advanceTimersByTime(1000);
    expect(asked).not.toHaveBeenCalled();
    const stopped = measureGlyphWidthsWhenIdle(terminal, 500)!;
    vi.advanceTimersByTime(500);
    const before = asked.mock.calls.length;
    stopped.dispose();
    vi.runAllTimers();
    expect(asked.mock.calls.length).toBe(before);
    terminal.dispose();
  });

  it('leaves a widget alone that has no width cache to fill', () => {
    expect(measureGlyphWidthsWhenIdle(new Terminal())).toBeUndefined();
    expect(measureGlyphWidthsWhenIdle({} as Terminal)).toBeUndefined();
  });
});
