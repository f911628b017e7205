// While the scrollback is still filling, every line that output scrolls up is a fresh copy of a blank line, and
// the widget makes each copy by constructing an empty line first. Without a cell to fill it with, that
// constructor builds a throwaway cell (an object with its own attributes and a char-data array) that the empty
// line never uses: a flood's first hundred thousand lines leave as many of them for the collector, on top of
// the memory the lines themselves take. So a copy is made from an empty line given one shared cell instead;
// the copy is the same in every field.
//
// This reaches into the widget's internals, of the version the lock file pins: when they are not what it
// expects, it leaves the widget as it is. Lines of every terminal share one prototype, so it is done once.

import { Terminal } from '@xterm/xterm';

interface LineInternals {
  _data: Uint32Array;
  _combined: Record<number, string>;
  _extendedAttrs: Record<number, unknown>;
  length: number;
  isWrapped: boolean;
  clone(): LineInternals;
}

type LineConstructor = new (cols: number, fillCell?: unknown, isWrapped?: boolean) => LineInternals;

interface BufferInternals {
  lines: { length: number; get(index: number): LineInternals | undefined };
  getNullCell(): unknown;
}

interface CoreInternals {
  _bufferService?: { buffer?: BufferInternals };
}

const patched = new WeakSet<object>();

// Returns whether copies of the widget's lines are now made without the throwaway cell.
export function cloneLinesWithoutThrowawayCells(terminal: Terminal): boolean {
  const buffer = (terminal as unknown as { _core?: CoreInternals })._core?._bufferService?.buffer;
  const line = buffer && buffer.lines.length > 0 ? buffer.lines.get(0) : undefined;
  if (!buffer || !line || typeof buffer.getNullCell !== 'function') return false;
  const prototype = Object.getPrototypeOf(line) as LineInternals;
  if (patched.has(prototype)) return true;
  const Line = prototype.constructor as unknown as LineConstructor;
  if (typeof prototype.clone !== 'function' || typeof Line !== 'function' || !isLine(line)) return false;
  // A cell of its own, not the buffer's (which the buffer changes): an empty line never reads it.
  const CellType = (Object.getPrototypeOf(buffer.getNullCell()) as { constructor?: unknown }).constructor;
  if (typeof CellType !== 'function') return false;
  const cell: unknown = new (CellType as new () => unknown)();
  const probe = new Line(0, cell);
  if (!isLine(probe) || probe.length !== 0 || probe._data.length !== 0) return false;
  prototype.clone = function clone(this: LineInternals): LineInternals {
    const copy = new Line(0, cell);
    copy._data = new Uint32Array(this._data);
    copy.length = this.length;
    for (const key in this._combined) copy._combined[key] = this._combined[key];
    for (const key in this._extendedAttrs) copy._extendedAttrs[key] = this._extendedAttrs[key];
    copy.isWrapped = this.isWrapped;
    return copy;
  };
  patched.add(prototype);
  return true;
}

function isLine(line: LineInternals): boolean {
  return (
    line._data instanceof Uint32Array &&
    typeof line._combined === 'object' &&
    typeof line._extendedAttrs === 'object' &&
    typeof line.length === 'number' &&
    typeof line.isWrapped === 'boolean'
  );
}
