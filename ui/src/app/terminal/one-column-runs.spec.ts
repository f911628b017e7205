import { Unicode11Addon } from '@xterm/addon-unicode11';
import { Terminal } from '@xterm/xterm';
import { printOneColumnRunsDirectly } from './one-column-runs';
import { writeTo } from './testing/dom';

interface Line {
  _data: Uint32Array;
  _combined: Record<number, string>;
  _extendedAttrs: Record<number, unknown>;
  isWrapped: boolean;
}

interface Core {
  _bufferService: { buffer: { x: number; y: number; ybase: number; ydisp: number; lines: { length: number; get(i: number): Line } } };
  _inputHandler: { _parser: { precedingJoinState: number } };
}

// Everything the buffer holds that a print may change.
function stateOf(terminal: Terminal) {
  const core = (terminal as unknown as { _core: Core })._core;
  const buffer = core._bufferService.buffer;
  const lines = Array.from({ length: buffer.lines.length }, (_, i) => buffer.lines.get(i)).map((line) => ({
    data: Array.from(line._data),
    combined: { ...line._combined },
    extended: Object.fromEntries(Object.entries(line._extendedAttrs).map(([key, value]) => [key, JSON.stringify(value)])),
    isWrapped: line.isWrapped,
  }));
  const cursor = { x: buffer.x, y: buffer.y, ybase: buffer.ybase, ydisp: buffer.ydisp };
  return { lines, cursor, joinState: core._inputHandler._parser.precedingJoinState };
}

const long = 'a line of plain text that is longer than the row and wraps more than once over';

// Each case is written into a widget that prints runs itself and into one that does not, in the pieces given.
const cases: { name: string; pieces: string[]; unicode11?: boolean; cols?: number }[] = [
  { name: 'plain lines and a scroll', pieces: [Array.from({ length: 30 }, (_, i) => `line ${i}`).join('\r\n')] },
  { name: 'lines that wrap, in the middle of a row and at its very end', pieces: [`${long}\r\n`, 'x'.repeat(20), 'y\r\n', `ab${long}`] },
  { name: 'a run cut across writes at the end of a row', pieces: ['x'.repeat(19), 'x', 'x', 'tail'] },
  { name: 'colours, bold, inverse and a coloured background', pieces: ['\x1b[31;44mred on blue\x1b[0m \x1b[1;7mbold\x1b[0m plain\x1b[38;2;1;2;3m rgb'] },
  { name: 'wide and combining characters amid ASCII', pieces: ['ab中cd e\u0301f 🙂 g\u0302', '\r\n中中中中中中中中中中x'] },
  {
    name: 'accents, arrows, wide characters and combining marks all through long lines',
    pieces: [
      Array.from({ length: 12 }, (_, i) => `w${i} → äöü 中 e\u0301 ok`).join(' '),
      '\r\n',
      Array.from({ length: 40 }, (_, i) => (i % 3 ? 'ab' : '中')).join(''),
    ],
  },
  {
    name: 'box drawing, blocks, arrows, Latin letters and spaces of other kinds',
    pieces: ['┌──┬──┐\r\n│ab│cd│\r\n└──┴──┘ ▀▄█░ ← → ⇒ • … ‰ € ŁŒƒ ǅ ɐ ʃ ˈ\u00a0nbsp\u00adsoft ' + '═'.repeat(30)],
  },
  { name: 'wide characters among the known ones', pieces: ['aᄀb〈c〉d⌚e⏩f', '\r\n' + 'x'.repeat(19) + 'ᄀ' + '⌚'], unicode11: true },
  { name: 'the same with the widths of Unicode 6', pieces: ['aᄀb〈c〉d⌚e⏩f', '\r\n' + 'x'.repeat(19) + 'ᄀ' + '〈'] },
  {
    name: 'zero-width and joining characters below and above the known ones',
    pieces: ['a\u200bb\u200dc\u2060d e\u0301\u0327f ♥\ufe0f g\u20dd 👍🏽 x\u2028y', '\u0300'],
  },
  {
    name: 'the same with Unicode 11 widths',
    pieces: ['a\u200bb\u200dc\u2060d e\u0301\u0327f ♥\ufe0f g\u20dd 👍🏽 x\u2028y ┌─┐ → é\u00ad', '\u0300'],
    unicode11: true,
  },
  { name: 'a wide character that no longer fits at the end of the row', pieces: ['x'.repeat(19) + '中abc', '\r\n' + 'y'.repeat(19), '中', 'z'] },
  { name: 'ASCII written over the halves of a wide character', pieces: ['中中中中\r', 'a', '\x1b[1;4Hb', '\x1b[1;6Hcd'] },
  { name: 'a combining mark that follows a run in the next write', pieces: ['abc', '\u0301d'] },
  { name: 'repeat of the preceding character', pieces: ['ab\x1b[5bc', '\r\nx\x1b[30b'] },
  { name: 'insert mode', pieces: ['abcdef\r\x1b[4hXY\x1b[4lZ'] },
  { name: 'wraparound off', pieces: ['\x1b[?7l', long, '\x1b[?7h', '\r\nend'] },
  { name: 'the DEC graphics charset', pieces: ['\x1b(0lqqk xx\x1b(B lqk'] },
  { name: 'a curly coloured underline and a link', pieces: ['\x1b[4:3;58:2::1:2:3mcurly\x1b[0m \x1b]8;;https://example.org\x07link\x1b]8;;\x07 after'] },
  { name: 'control characters and DEL amid text', pieces: ['a\tb\bc\x7fd\x07e'] },
  { name: 'a scroll region', pieces: ['\x1b[2;4r\x1b[4;1H', Array.from({ length: 8 }, (_, i) => `region ${i} ${long}`).join('\r\n'), '\x1b[r'] },
  { name: 'the alternate screen', pieces: ['main\x1b[?1049h', `alt ${long}`, '\x1b[?1049l more'] },
  { name: 'Unicode 11 widths switched on after the start', pieces: ['ab🙂cd', `\r\n${long}`], unicode11: true },
  { name: 'a one-column-wide run in a narrow widget', pieces: [long], cols: 2 },
];

describe('printOneColumnRunsDirectly', () => {
  // The same widget twice: one storing runs directly, one as the widget itself prints.
  function twins(size: { cols: number; rows: number; scrollback: number }, unicode11: boolean | undefined): [Terminal, Terminal] {
    const make = () => new Terminal({ ...size, allowProposedApi: true });
    const direct = make();
    const plain = make();
    expect(printOneColumnRunsDirectly(direct)).toBe(true);
    for (const terminal of unicode11 ? [direct, plain] : []) {
      terminal.loadAddon(new Unicode11Addon());
      terminal.unicode.activeVersion = '11';
    }
    return [direct, plain];
  }

  it.each(cases)('leaves the buffer as the widget itself would: $name', async ({ pieces, unicode11, cols }) => {
    const [direct, plain] = twins({ cols: cols ?? 20, rows: 5, scrollback: 20 }, unicode11);
    for (const piece of pieces) {
      await writeTo(direct, piece);
      await writeTo(plain, piece);
      expect(stateOf(direct)).toEqual(stateOf(plain));
    }
    direct.dispose();
    plain.dispose();
  });

  it('leaves the buffer as the widget itself would after random mixtures of all of it, at the edges of small rows', async () => {
    const parts = [
      'abc',
      'x',
      ' ',
      '~',
      '中',
      'e\u0301',
      '\u0302',
      '🙂',
      'ä',
      '─┼',
      '→',
      'ᄀ',
      '〈',
      '⌚',
      '\u00ad',
      '\u200d',
      '\u200b',
      '♥\ufe0f',
      '\r\n',
      '\r',
      '\b',
      '\t',
      '\x1b[31m',
      '\x1b[0m',
      '\x1b[4:3m',
      '\x1b[24m',
      '\x1b[2;3H',
      '\x1b[K',
      '\x1b[4h',
      '\x1b[4l',
      '\x1b[3b',
      '\x1b[?7l',
      '\x1b[?7h',
      '\x1b[1@',
      'long run of text',
    ];
    let seed = 7;
    const next = (below: number) => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) >>> 8) % below;
    for (const [cols, unicode11] of [
      [2, false],
      [3, true],
      [7, false],
      [7, true],
    ] as const) {
      const [direct, plain] = twins({ cols, rows: 4, scrollback: 5 }, unicode11);
      for (let write = 0; write < 150; write++) {
        const piece = Array.from({ length: 1 + next(6) }, () => parts[next(parts.length)]).join('');
        await writeTo(direct, piece);
        await writeTo(plain, piece);
        expect(stateOf(direct), JSON.stringify(piece)).toEqual(stateOf(plain));
      }
      direct.dispose();
      plain.dispose();
    }
  });

  it('tells the rows it printed, and only those, to be drawn', async () => {
    const terminal = new Terminal({ cols: 20, rows: 5, allowProposedApi: true });
    expect(printOneColumnRunsDirectly(terminal)).toBe(true);
    const drawn: { start: number; end: number }[] = [];
    const input = (terminal as unknown as { _core: { _inputHandler: { onRequestRefreshRows(fn: (range?: { start: number; end: number }) => void): void } } })
      ._core._inputHandler;
    input.onRequestRefreshRows((range) => {
      if (range) drawn.push(range);
    });
    await writeTo(terminal, '\x1b[3;1H');
    drawn.length = 0;
    await writeTo(terminal, 'row three');
    expect(drawn).toEqual([{ start: 2, end: 2 }]);
    // Wrapped onto the next row, without a scroll.
    await writeTo(terminal, ' and more text');
    expect(drawn.at(-1)).toEqual({ start: 2, end: 3 });
    terminal.dispose();
  });

  it('leaves a widget alone whose internals it does not know', () => {
    expect(printOneColumnRunsDirectly({} as Terminal)).toBe(false);
    expect(printOneColumnRunsDirectly({ _core: { _inputHandler: { print: () => undefined } } } as unknown as Terminal)).toBe(false);
  });
});
