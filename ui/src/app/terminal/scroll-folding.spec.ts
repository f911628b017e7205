import { Terminal } from '@xterm/xterm';
import { foldScrollsOfEachParse } from './scroll-folding';
import { installWidgetDom, writeTo } from './testing/dom';

describe('foldScrollsOfEachParse', () => {
  beforeAll(installWidgetDom);

  it('tells the scrolls of one parse once, at the position it left, and other scrolls at once', async () => {
    const terminal = new Terminal({ cols: 20, rows: 5, scrollback: 100 });
    expect(foldScrollsOfEachParse(terminal)).toBe(true);
    const positions: number[] = [];
    terminal.onScroll((position) => positions.push(position));
    await writeTo(terminal, Array.from({ length: 30 }, (_, i) => `line ${i}`).join('\r\n'));
    expect(positions).toEqual([25]);
    expect(terminal.buffer.active.viewportY).toBe(25);
    // A parse that scrolls nothing tells nothing.
    await writeTo(terminal, ' more');
    expect(positions).toEqual([25]);
    terminal.scrollLines(-3);
    expect(positions).toEqual([25, 22]);
    terminal.dispose();
  });

  it('leaves a widget alone whose internals it does not know', () => {
    expect(foldScrollsOfEachParse({ _core: { _inputHandler: {} } } as unknown as Terminal)).toBe(false);
    expect(foldScrollsOfEachParse({} as Terminal)).toBe(false);
  });
});
