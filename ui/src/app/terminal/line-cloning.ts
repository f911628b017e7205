// While the scrollback is still filling, every line that output scrolls up is a fresh copy of a blank line, and
// the widget makes each copy by constructing an empty line first. Without a cell to fill it with, that
// constructor builds a throwaway cell (an object with its own attributes and a char-data array) that the empty
// line never uses: a flood's first hundred thousand lines leave as many of them for the collector, on top of
// the memory the lines themselves take. So a copy is made from an empty line given one shared cell instead;
// the copy is the same in every field. Once the scrollback is full, the line that leaves at the top is reused
// at the bottom, a copy of a blank line again, and each such copy gave the line two new empty maps (of its
// combined characters and its extended attributes) for the two it already had, almost always empty too: an
// empty one is kept.
//
// This reaches into the widget's internals, of the version the lock file pins: when they are not what it
// expects, it leaves the widget as it is. Lines of every terminal share one prototype, so it is done once.

import { Terminal } from '@xterm/xterm';

export interface LineInternals {
  _data: Uint32Array;
  _combined: Record<number, string>;
  _extendedAttrs: Record<number, unknown>;
  length: number;
  isWrapped: boolean;
  clone(): LineInternals;
  copyFrom(line: LineInternals): void;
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

// Returns whether copies of the widget's lines are now made without the throwaway cell and maps.
export function copyLinesWithoutThrowaways(terminal: Terminal): boolean {
  const buffer = (terminal as unknown as { _core?: CoreInternals })._core?._bufferService?.buffer;
  const line = buffer && buffer.lines.length > 0 ? buffer.lines.get(0) : undefined;
  if (!buffer || !line || typeof buffer.getNullCell !== 'function') return false;
  const prototype = Object.getPrototypeOf(line) as LineInternals;
  if (patched.has(prototype)) return true;
  const Line = prototype.constructor as unknown as LineConstructor;
  if (typeof prototype.clone !== 'function' || typeof prototype.copyFrom !== 'function' || typeof Line !== 'function' || !isLine(line)) {
    return false;
  }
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
  prototype.copyFrom = function copyFrom(this: LineInternals, line: LineInternals): void {
    if (this.length !== line.length) this._data = new Uint32Array(line._data);
    else this._data.set(line._data);
    this.length = line.length;
    this._combined = copyOf(line._combined, this._combined);
    this._extendedAttrs = copyOf(line._extendedAttrs, this._extendedAttrs);
    this.isWrapped = line.isWrapped;
  };
  patched.add(prototype);
  return true;
}

// The entries of `from` in a map of the line's own: the one it has when that is empty (only its line holds it).
function copyOf<T>(from: Record<number, T>, own: Record<number, T>): Record<number, T> {
  let target = own;
  for (const _ in own) {
    target = {};
    break;
  }
  for (const key in from) target[key] = from[key];
  return target;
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
