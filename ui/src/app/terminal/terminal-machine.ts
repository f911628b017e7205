// What the view side knows of one terminal pane: cursor and mouse cells, the widget's dimensions, focus,
// selection, full-screen programs, scrolling and the progress a program reports. Signals, page thread.

import { signal } from '@angular/core';

export interface CellPosition {
  // 1-based column and row in the viewport.
  viewport: { col: number; row: number };
  // 1-based column and row in the whole buffer.
  col: number;
  row: number;
  char: string;
}

export interface Dimensions {
  rows: number;
  cols: number;
  cellHeight: number;
  cellWidth: number;
  viewportWidth: number;
  viewportHeight: number;
}

export type ProgressState = 'hidden' | 'default' | 'error' | 'indeterminate' | 'warning';

const START: CellPosition = { viewport: { col: 1, row: 1 }, col: 1, row: 1, char: '' };

export class TerminalMachine {
  readonly cursorPosition = signal<CellPosition>(START);
  readonly mousePosition = signal<CellPosition>(START);
  readonly dimensions = signal<Dimensions>({
    rows: 0,
    cols: 0,
    cellHeight: 0,
    cellWidth: 0,
    viewportWidth: 0,
    viewportHeight: 0,
  });
  readonly isFocused = signal(false);
  readonly hasSelection = signal(false);
  // The last selection was made with the pointer (a left-button press inside the widget).
  readonly selectionByPointer = signal(false);
  readonly isInFullScreenMode = signal(false);
  readonly scrolledLinesFromBottom = signal(0);
  readonly progress = signal<{ state: ProgressState; value: number }>({ state: 'hidden', value: 0 });

  setProgress(state: ProgressState, value: number): void {
    const rounded = Math.min(100, Math.max(0, Math.round(Number.isFinite(value) ? value : 0)));
    this.progress.set({ state, value: state === 'hidden' ? 0 : rounded });
  }
}
