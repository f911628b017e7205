import { describe, expect, it } from 'vitest';
import { ForecastInput, forecastSize } from './size-forecast';

// A pane of 1000x600 CSS pixels with a 14 px scroll bar, a font whose "W" is 8.4 px wide and 17 px tall.
const PANE: ForecastInput = {
  width: 1000,
  height: 600,
  charWidth: 8.4,
  charHeight: 17,
  dpr: 1,
  letterSpacing: 0,
  lineHeight: 1,
  scrollbarWidth: 14,
  cols: 80,
  rows: 24,
};

describe('forecastSize', () => {
  it('gives the size the widget fits at the cell it has at that very size', () => {
    const cases: [string, Partial<ForecastInput>, { cols: number; rows: number } | undefined][] = [
      // 986 / 8.4 = 117.4; at 117 columns the canvas is round(982.8) = 983 px, a cell of 8.4017.
      ['a plain pane', {}, { cols: 117, rows: 35 }],
      // Device pixels: a 17 px character at 1.5 is ceil(25.5) = 26 device pixels, 17.33 CSS pixels a row.
      ['a fractional pixel ratio', { dpr: 1.5 }, { cols: 117, rows: 34 }],
      ['line height and letter spacing', { lineHeight: 1.2, letterSpacing: 1 }, { cols: 104, rows: 30 }],
      // The count the widget had decides the rounding; any start settles on the same fit.
      ['started from another size', { cols: 200, rows: 3 }, { cols: 117, rows: 35 }],
      ['no scroll bar', { scrollbarWidth: 0 }, { cols: 119, rows: 35 }],
      ['a pane smaller than a cell keeps the smallest size', { width: 5, height: 5 }, { cols: 2, rows: 1 }],
      ['a pane not laid out yet', { width: 0 }, undefined],
      ['a font not measured', { charWidth: 0 }, undefined],
      ['an unusable pixel ratio', { dpr: Number.NaN }, undefined],
    ];
    for (const [name, change, expected] of cases) expect(forecastSize({ ...PANE, ...change }), name).toEqual(expected);
  });
});
