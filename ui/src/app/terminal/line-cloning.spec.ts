import { Terminal } from '@xterm/xterm';
import { copyLinesWithoutThrowaways, LineInternals } from './line-cloning';
import { writeTo } from './testing/dom';

type Line = LineInternals;

function linesOf(terminal: Terminal): Line[] {
  const lines = (terminal as unknown as { _core: { _bufferService: { buffer: { lines: { length: number; get(i: number): Line } } } } })._core._bufferService
    .buffer.lines;
  return Array.from({ length: lines.length }, (_, i) => lines.get(i));
}

function fields(line: Line) {
  return {
    data: Array.from(line._data),
    combined: { ...line._combined },
    extended: Object.fromEntries(Object.entries(line._extendedAttrs).map(([key, value]) => [key, JSON.stringify(value)])),
    length: line.length,
    isWrapped: line.isWrapped,
  };
}

describe('copyLinesWithoutThrowaways', () => {
  it('copies every kind of line whole, into a new line or over another, with maps of its own', async () => {
    const terminal = new Terminal({ cols: 12, rows: 4, scrollback: 50, allowProposedApi: true });
    // Other specs of this run may have made the lines' copies lean already: the prototype is shared.
    const prototype = Object.getPrototypeOf(linesOf(terminal)[0]) as Line;
    expect(copyLinesWithoutThrowaways(terminal)).toBe(true);
    // Colours, a wide character, combining marks, a coloured curly underline, a link, a wrapped line, blank lines.
    await writeTo(
      terminal,
      '\x1b[31;44mred\x1b[0m 中 e\u0301\u0302\r\n' +
        '\x1b[4:3;58:2::1:2:3mcurly\x1b[0m \x1b]8;;https://example.org\x07link\x1b]8;;\x07\r\n' +
        'a line that wraps twice over\r\n\r\n\x1b[1;7mend',
    );
    const lines = linesOf(terminal);
    expect(lines.some((line) => Object.keys(line._combined).length > 0)).toBe(true);
    expect(lines.some((line) => Object.keys(line._extendedAttrs).length > 0)).toBe(true);
    expect(lines.some((line) => line.isWrapped)).toBe(true);
    for (const line of lines) {
      const copy = line.clone();
      expect(fields(copy)).toEqual(fields(line));
      expect(Object.getPrototypeOf(copy)).toBe(prototype);
      expect(copy._data).not.toBe(line._data);
      expect(copy._combined).not.toBe(line._combined);
      expect(copy._extendedAttrs).not.toBe(line._extendedAttrs);
      // Copied over each other line, as a reused line is: with maps of its own, full or empty.
      for (const other of lines) {
        const reused = other.clone();
        reused.copyFrom(line);
        expect(fields(reused)).toEqual(fields(line));
        expect(reused._combined).not.toBe(line._combined);
        expect(reused._extendedAttrs).not.toBe(line._extendedAttrs);
      }
    }
    terminal.dispose();
  });

  it('keeps a flood and its scrollback as they were, and is done once for every terminal', async () => {
    const terminal = new Terminal({ cols: 20, rows: 5, scrollback: 100 });
    expect(copyLinesWithoutThrowaways(terminal)).toBe(true);
    expect(copyLinesWithoutThrowaways(new Terminal({ cols: 20, rows: 5 }))).toBe(true);
    await writeTo(terminal, Array.from({ length: 300 }, (_, i) => `\x1b[3${i % 8}mline ${i}\x1b[0m`).join('\r\n'));
    const buffer = terminal.buffer.active;
    expect(buffer.length).toBe(105);
    expect(buffer.getLine(0)?.translateToString(true)).toBe('line 195');
    expect(buffer.getLine(104)?.translateToString(true)).toBe('line 299');
    expect(buffer.getLine(104)?.getCell(0)?.getFgColor()).toBe(299 % 8);
    terminal.dispose();
  });

  it('leaves a widget alone whose internals it does not know', () => {
    expect(copyLinesWithoutThrowaways({} as Terminal)).toBe(false);
    expect(copyLinesWithoutThrowaways({ _core: { _bufferService: { buffer: { lines: { length: 0 } } } } } as unknown as Terminal)).toBe(false);
  });
});
