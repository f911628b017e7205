// Most of what a flood prints is plain text, and the widget prints every character of it on its own: it asks the
// Unicode service for the width, looks for a charset, a screen reader, a link and insert mode, checks for a wrap,
// and calls into the line to store the cell. For a character one column wide that joins nothing (printable ASCII,
// and the accented letters, arrows, box drawing and the like that the widths say are so), in the common state
// (no charset, no screen reader, no insert mode, wraparound on, no extended attributes), all of that comes to the
// same three numbers in the line's cells. So runs of such characters are stored straight into the line's cells;
// each other character (a wrap at the end of the row, a wide or combining character) goes to the widget's own
// print on its own, as does all of a run in any other state, with what the stored part leaves behind as if the
// widget had printed it.
//
// This reaches into the widget's internals, of the version the lock file pins: when they are not what it
// expects (the probe at the start stores a cell both ways and compares), it leaves the widget as it is.

import { Terminal } from '@xterm/xterm';

// The cell of a character one column wide, as the widget's lines store it: the code point with the width
// above it, then the foreground and background attributes.
const WIDTH_SHIFT = 22;
const CELL_SIZE = 3;
const FIRST_PRINTABLE = 0x20;
const LAST_PRINTABLE = 0x7e;
// Below this code point (the end of the geometric shapes, past box drawing and block elements), what a character
// leaves is worked out when it first comes, and kept.
export const KNOWN_LIMIT = 0x2600;

interface Attributes {
  fg: number;
  bg: number;
  hasExtendedAttrs(): number | boolean;
}

interface LineInternals {
  _data: Uint32Array;
  getWidth(index: number): number;
  hasContent(index: number): boolean;
  setCellFromCodepoint(index: number, codePoint: number, width: number, attrs: Attributes): void;
}

interface BufferInternals {
  x: number;
  y: number;
  ybase: number;
  lines: { length: number; get(index: number): LineInternals | undefined };
  getNullCell(): unknown;
}

interface UnicodeInternals {
  _activeProvider?: unknown;
  charProperties(codePoint: number, preceding: number): number;
}

interface InputHandlerInternals {
  print(data: Uint32Array, start: number, end: number): void;
  _activeBuffer: BufferInternals;
  _bufferService: { cols: number; buffer: BufferInternals };
  _charsetService: { charset: unknown };
  _optionsService: { rawOptions: { screenReaderMode?: boolean } };
  _coreService: { modes: { insertMode: boolean }; decPrivateModes: { wraparound: boolean } };
  _curAttrData: Attributes;
  _unicodeService: UnicodeInternals;
  _parser: { precedingJoinState: number };
  _dirtyRowTracker: { markDirty(y: number): void };
  _getCurrentLinkId?(): number;
}

// Returns whether the widget now stores runs of one-column characters straight into its lines.
export function printOneColumnRunsDirectly(terminal: Terminal): boolean {
  const input = (terminal as unknown as { _core?: { _inputHandler?: InputHandlerInternals } })._core?._inputHandler;
  if (!input || typeof input.print !== 'function' || !isKnown(input)) return false;
  const print = input.print;
  const unicode = input._unicodeService;
  // The states of the characters for the provider of widths that was active when they were worked out.
  let provider: unknown;
  let known: OneColumnStates | undefined;
  const knownStates = (): OneColumnStates => {
    if (!known || unicode._activeProvider !== provider) {
      provider = unicode._activeProvider;
      known = new OneColumnStates(unicode);
    }
    return known;
  };

  input.print = function (this: InputHandlerInternals, data: Uint32Array, start: number, end: number): void {
    const attrs = this._curAttrData;
    const widths = knownStates();
    const ascii = widths.ascii;
    if (
      ascii < 0 ||
      this._charsetService.charset ||
      this._optionsService.rawOptions.screenReaderMode ||
      this._coreService.modes.insertMode ||
      // Without wraparound, a wide character at the end of the row is dropped and the cursor stays: the widget
      // then mends the cell before it only when a print starts there, so its run must not be cut in pieces.
      !this._coreService.decPrivateModes.wraparound ||
      attrs.hasExtendedAttrs() ||
      (this._getCurrentLinkId?.() ?? 0) !== 0
    ) {
      print.call(this, data, start, end);
      return;
    }
    const buffer = this._activeBuffer;
    const cols = this._bufferService.cols;
    let x = buffer.x;
    let row = buffer.lines.get(buffer.ybase + buffer.y);
    // The second half of a wide character to the left is the widget's to mend.
    if (!row || (x > 0 && row.getWidth(x - 1) === 2)) {
      print.call(this, data, start, end);
      return;
    }
    const fg = attrs.fg;
    const bg = attrs.bg;
    let pos = start;
    const states = widths.states;
    let state = ascii;
    for (;;) {
      const cells = row._data;
      const from = pos;
      const limit = Math.min(end, pos + cols - x);
      while (pos < limit) {
        const code = data[pos];
        let leaves = ascii;
        if (code < FIRST_PRINTABLE || code > LAST_PRINTABLE) {
          if (code >= KNOWN_LIMIT) break;
          leaves = states[code];
          if (leaves === 0) leaves = widths.learn(code);
          if (leaves < 0) break;
        }
        const at = x * CELL_SIZE;
        cells[at] = code | (1 << WIDTH_SHIFT);
        cells[at + 1] = fg;
        cells[at + 2] = bg;
        state = leaves;
        x++;
        pos++;
      }
      if (pos > from) {
        buffer.x = x;
        this._parser.precedingJoinState = state;
        this._dirtyRowTracker.markDirty(buffer.y);
      }
      if (pos === end) break;
      // A wrap, or a character that is not one column wide or that joins: the widget prints that one character,
      // and the run goes on after it.
      print.call(this, data, pos, pos + 1);
      pos++;
      if (pos === end) return;
      x = buffer.x;
      row = buffer.lines.get(buffer.ybase + buffer.y);
      if (!row) {
        print.call(this, data, pos, end);
        return;
      }
    }
    // As the widget ends a print: the second half of a wide character to the right becomes a blank.
    if (x < cols && row.getWidth(x) === 0 && !row.hasContent(x)) row.setCellFromCodepoint(x, 0, 1, attrs);
    this._dirtyRowTracker.markDirty(buffer.y);
  };
  return true;
}

function isKnown(input: InputHandlerInternals): boolean {
  const buffer = input._bufferService?.buffer;
  const line = buffer && buffer.lines.length > 0 ? buffer.lines.get(0) : undefined;
  if (
    !buffer ||
    !line ||
    !(line._data instanceof Uint32Array) ||
    typeof line.setCellFromCodepoint !== 'function' ||
    typeof line.getWidth !== 'function' ||
    typeof line.hasContent !== 'function' ||
    typeof buffer.getNullCell !== 'function' ||
    !input._charsetService ||
    !input._optionsService?.rawOptions ||
    !input._coreService?.modes ||
    typeof input._coreService.decPrivateModes?.wraparound !== 'boolean' ||
    typeof input._curAttrData?.hasExtendedAttrs !== 'function' ||
    typeof input._unicodeService?.charProperties !== 'function' ||
    !('_activeProvider' in input._unicodeService) ||
    typeof input._parser?.precedingJoinState !== 'number' ||
    typeof input._dirtyRowTracker?.markDirty !== 'function'
  ) {
    return false;
  }
  // A cell stored by the line itself must be the three numbers this stores.
  type LineConstructor = new (cols: number, fill?: unknown) => LineInternals;
  const Line = (Object.getPrototypeOf(line) as { constructor: LineConstructor }).constructor;
  const probe = new Line(1, buffer.getNullCell());
  const attrs: Attributes = { fg: 0x1234567, bg: 0x0abcdef, hasExtendedAttrs: () => false };
  probe.setCellFromCodepoint(0, 0x41, 1, attrs);
  const cells = probe._data;
  return cells.length >= CELL_SIZE && cells[0] === (0x41 | (1 << WIDTH_SHIFT)) && cells[1] === attrs.fg && cells[2] === attrs.bg && probe.getWidth(0) === 1;
}

// The join state that a character leaves (the width in bits 1-2, whether it joined in bit 0, a provider's own
// state above), for the characters that are one column wide and join nothing whatever came before them.
class OneColumnStates {
  // By code point below KNOWN_LIMIT: 0 while not worked out, -1 when the character is not stored directly.
  readonly states = new Int16Array(KNOWN_LIMIT);
  // What every printable ASCII character leaves, when they are all stored directly and leave the same; else -1.
  readonly ascii: number;
  // What comes before a character in the cases that a provider might tell apart.
  private readonly before: number[];

  constructor(private readonly unicode: UnicodeInternals) {
    const plain = unicode.charProperties(0x41, 0);
    this.before = [
      0,
      plain,
      unicode.charProperties(0x4e2d, 0),
      unicode.charProperties(0x301, plain),
      unicode.charProperties(0x200d, plain),
      unicode.charProperties(0x1f1e6, 0),
    ];
    let ascii = this.learn(FIRST_PRINTABLE);
    for (let code = FIRST_PRINTABLE + 1; code <= LAST_PRINTABLE && ascii > 0; code++) {
      if (this.learn(code) !== ascii) ascii = -1;
    }
    this.ascii = ascii;
  }

  learn(code: number): number {
    const leaves = this.unicode.charProperties(code, 0);
    let state = ((leaves >> 1) & 3) === 1 && (leaves & 1) === 0 && leaves <= 0x7fff ? leaves : -1;
    for (const preceding of this.before) {
      if (state > 0 && this.unicode.charProperties(code, preceding) !== leaves) state = -1;
    }
    this.states[code] = state;
    return state;
  }
}
