import { describe, expect, it } from 'vitest';
import { SizeMemory, SizeStorage, placeKey } from './pane-size-memory';
import { Branch } from './split-tree';

class MapStorage implements SizeStorage {
  readonly items = new Map<string, string>();
  failWrites = false;
  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    if (this.failWrites) throw new Error('quota');
    this.items.set(key, value);
  }
}

const box = { width: 800, height: 600, dpr: 1 };
const font = ['monospace', 14, 1, 0, undefined, false];
const left: Branch = { data: { splitDirection: 'vertical', ratio: 0.5 }, second: false };

describe('placeKey', () => {
  it('tells apart what a pane size follows from', () => {
    const key = placeKey(box, font, [left]);
    const others = [
      placeKey({ ...box, width: 801 }, font, [left]),
      placeKey({ ...box, dpr: 2 }, font, [left]),
      placeKey(box, ['monospace', 15, 1, 0, undefined, false], [left]),
      placeKey(box, font, [{ ...left, second: true }]),
      placeKey(box, font, [{ ...left, data: { ...left.data, ratio: 0.6 } }]),
      placeKey(box, font, [{ ...left, data: { ...left.data, splitDirection: 'horizontal' } }]),
      placeKey(box, font, []),
    ];
    expect(new Set([key, ...others]).size).toBe(others.length + 1);
    expect(placeKey(box, [...font], [{ ...left }])).toBe(key);
  });
});

describe('SizeMemory', () => {
  it('recalls the last size of each place, across starts, and forgets the oldest places first', () => {
    const storage = new MapStorage();
    const memory = new SizeMemory(() => storage);
    memory.remember('a', { cols: 80, rows: 24 });
    memory.remember('b', { cols: 100, rows: 30 });
    memory.remember('a', { cols: 81, rows: 25 });
    const later = new SizeMemory(() => storage);
    expect([later.recall('a'), later.recall('b'), later.recall('c')]).toEqual([{ cols: 81, rows: 25 }, { cols: 100, rows: 30 }, undefined]);
    for (let i = 0; i < 30; i++) later.remember(`p${i}`, { cols: 10 + i, rows: 5 });
    const full = new SizeMemory(() => storage);
    expect(full.recall('p29')).toEqual({ cols: 39, rows: 5 });
    expect(full.recall('a')).toBeUndefined();
    expect(JSON.parse(storage.items.get('velto.pane-sizes')!)).toHaveLength(24);
  });

  it.each([
    ['not JSON', '{'],
    ['not a list', '{"a": [80, 24]}'],
    ['entries of the wrong shape', JSON.stringify([['a', 0, 24], ['a', 80.5, 24], ['a', '80', 24], ['a', 80], 7])],
  ])('recalls nothing from storage holding %s, and keeps what is right beside it', (_name, stored) => {
    const storage = new MapStorage();
    storage.items.set('velto.pane-sizes', stored);
    const memory = new SizeMemory(() => storage);
    expect(memory.recall('a')).toBeUndefined();
    memory.remember('b', { cols: 90, rows: 20 });
    expect(new SizeMemory(() => storage).recall('b')).toEqual({ cols: 90, rows: 20 });
  });

  it('goes on without storage, or with storage that refuses to keep anything', () => {
    const none = new SizeMemory(() => undefined);
    none.remember('a', { cols: 80, rows: 24 });
    expect(none.recall('a')).toEqual({ cols: 80, rows: 24 });
    const storage = new MapStorage();
    storage.failWrites = true;
    const refused = new SizeMemory(() => storage);
    expect(() => refused.remember('a', { cols: 80, rows: 24 })).not.toThrow();
    expect(new SizeMemory(() => storage).recall('a')).toBeUndefined();
  });
});
