// The size a terminal widget will take once it opens in its container and is fitted there, worked out before
// it opens, so that a new shell can start at that size while the widget is still being built. It follows the
// widget's own steps: the cell from a "W" of the font measured on a canvas, rounded to device pixels, and the
// container's content box less the scroll bar.

import { ITerminalOptions } from '@xterm/xterm';
import { TerminalSize } from '../core/host-records';

const MINIMUM_COLS = 2;
const MINIMUM_ROWS = 1;
// The widget's scroll bar when the settings give it no width.
const DEFAULT_SCROLL_BAR_WIDTH = 14;
// Enough for the column count to settle: the cell's rounding depends on the count it is measured at.
const SETTLE_STEPS = 4;

export interface ForecastInput {
  // The container's content box in CSS pixels, as whole pixels.
  width: number;
  height: number;
  // The font's "W": its advance and the font's ascent plus descent.
  charWidth: number;
  charHeight: number;
  dpr: number;
  letterSpacing: number;
  lineHeight: number;
  scrollbarWidth: number;
  // The widget's size before the fit.
  cols: number;
  rows: number;
}

// The widget's fitted size, or undefined when the inputs give none the widget would keep.
export function forecastSize(input: ForecastInput): TerminalSize | undefined {
  const { dpr } = input;
  if (!(input.charWidth > 0) || !(input.charHeight > 0) || !(dpr > 0) || !(input.width > 0) || !(input.height > 0)) {
    return undefined;
  }
  const deviceCellWidth = input.charWidth * dpr + Math.round(input.letterSpacing);
  const deviceCellHeight = Math.floor(Math.ceil(input.charHeight * dpr) * input.lineHeight);
  const across = settle(input.cols, MINIMUM_COLS, Math.max(0, input.width - input.scrollbarWidth), deviceCellWidth, dpr);
  const down = settle(input.rows, MINIMUM_ROWS, input.height, deviceCellHeight, dpr);
  return across === undefined || down === undefined ? undefined : { cols: across, rows: down };
}

// The count that fits `space` at the cell size the widget has at that very count; undefined when none settles.
function settle(start: number, minimum: number, space: number, deviceCell: number, dpr: number): number | undefined {
  if (!(deviceCell > 0)) return undefined;
  let count = Math.max(minimum, start);
  for (let step = 0; step < SETTLE_STEPS; step++) {
    const cell = Math.round((deviceCell * count) / dpr) / count;
    const next = Math.max(minimum, Math.floor(space / cell));
    if (next === count) return count;
    count = next;
  }
  return undefined;
}

// The font's "W" as the widget measures it, or undefined where a canvas cannot tell.
export function measureChar(options: Pick<ITerminalOptions, 'fontSize' | 'fontFamily'>): { width: number; height: number } | undefined {
  if (typeof OffscreenCanvas !== 'function') return undefined;
  try {
    const context = new OffscreenCanvas(100, 100).getContext('2d');
    if (!context) return undefined;
    context.font = `${options.fontSize}px ${options.fontFamily}`;
    const metrics = context.measureText('W');
    if (!('fontBoundingBoxAscent' in metrics)) return undefined;
    return { width: metrics.width, height: metrics.fontBoundingBoxAscent + metrics.fontBoundingBoxDescent };
  } catch {
    return undefined;
  }
}

// The fitted size of a widget with these options and size about to open in `container`.
export function forecastFor(
  options: Pick<ITerminalOptions, 'fontSize' | 'fontFamily' | 'letterSpacing' | 'lineHeight' | 'scrollback' | 'overviewRuler'>,
  size: TerminalSize,
  container: HTMLElement,
): TerminalSize | undefined {
  const char = measureChar(options);
  if (!char) return undefined;
  const style = getComputedStyle(container);
  return forecastSize({
    width: Math.max(0, parseInt(style.getPropertyValue('width'))),
    height: parseInt(style.getPropertyValue('height')),
    charWidth: char.width,
    charHeight: char.height,
    dpr: window.devicePixelRatio,
    letterSpacing: options.letterSpacing ?? 0,
    lineHeight: options.lineHeight ?? 1,
    scrollbarWidth: options.scrollback === 0 ? 0 : options.overviewRuler?.width || DEFAULT_SCROLL_BAR_WIDTH,
    cols: size.cols,
    rows: size.rows,
  });
}
