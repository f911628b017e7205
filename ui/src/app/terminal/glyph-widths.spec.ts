import { Terminal } from '@xterm/xterm';
import { measureGlyphWidthsWhenIdle } from './glyph-widths';
import { installWidgetDom } from './testing/dom';

describe('measureGlyphWidthsWhenIdle', () => {
  beforeAll(installWidgetDom);
  afterEach(() => vi.useRealTimers());

  it('measures printable ASCII, plain and bold, once the delay has passed, and not after it was cancelled', () => {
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
    vi.advanceTimersByTime(1);
    expect(measured()).toBe(94);
    expect(asked).toHaveBeenCalledWith('~', false, false);
    asked.mockClear();
    measureGlyphWidthsWhenIdle(terminal, 500)!.dispose();
    vi.advanceTimersByTime(1000);
    expect(measured()).toBe(0);
    terminal.dispose();
  });

  it('leaves a widget alone that has no width cache to fill', () => {
    expect(measureGlyphWidthsWhenIdle(new Terminal())).toBeUndefined();
    expect(measureGlyphWidthsWhenIdle({} as Terminal)).toBeUndefined();
  });
});
