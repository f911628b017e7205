// Where a dropdown at the terminal's cursor goes: at the cursor's column, below its row when it fits above the
// window's bottom, else above it, always 4 px inside the window and short of the side panels.
//
// Pure functions; page thread.

export interface CursorGeometry {
  window: { width: number; height: number };
  // Where the visible side-menu panels begin, from the left; the window's width without them.
  usableRight: number;
  cursorLeft: number;
  cursorRowTop: number;
  cellWidth?: number;
  cellHeight?: number;
}

export interface Placement {
  x: number;
  y: number;
  width: number;
  placement: 'below' | 'above';
}

const EDGE = 4;
const MIN_WIDTH = 280;
const MAX_WIDTH = 920;
const FOOTER = 38;

export function cellSize(geometry: CursorGeometry): { width: number; height: number } {
  const width = geometry.cellWidth && geometry.cellWidth > 0 ? geometry.cellWidth : 9;
  const height = geometry.cellHeight && geometry.cellHeight > 0 ? geometry.cellHeight : 18;
  return { width, height };
}

export function characterWidth(geometry: CursorGeometry): number {
  return Math.max(6, Math.floor(cellSize(geometry).width * 0.95));
}

export function estimatedHeight(geometry: CursorGeometry, items: number): number {
  return 10 + Math.min(Math.max(items, 1), 6) * Math.max(25, Math.round(cellSize(geometry).height * 1.7)) + FOOTER;
}

// `widest` is the estimated width of the widest item; `height` the panel's estimated or measured height.
export function placeDropdown(geometry: CursorGeometry, widest: number, height: number): Placement {
  const { window: view } = geometry;
  const usable = Math.min(view.width, geometry.usableRight);
  const width = Math.max(MIN_WIDTH, Math.min(usable - 8, MAX_WIDTH, widest + 10));
  const x = Math.max(EDGE, Math.min(geometry.cursorLeft, usable - EDGE - width));
  const rowBottom = geometry.cursorRowTop + cellSize(geometry).height;
  let y = rowBottom + EDGE;
  let placement: Placement['placement'] = 'below';
  if (y + height > view.height - EDGE) {
    y = geometry.cursorRowTop - EDGE - height;
    placement = 'above';
  }
  y = Math.max(EDGE, Math.min(y, view.height - EDGE - height));
  return { x, y, width, placement };
}
