// While output floods in faster than the widget parses it, drawing every animation frame shows screens that
// scroll away unseen, and each drawing costs the page's one thread rows rebuilt, styles and layout that the
// parser then waits for. So while a flood lasts the widget draws a few times a second (a native terminal's jump
// scroll); once the widget has parsed everything it was given, the next frame draws the final state as usual.
// Output that is not a flood (typing, a prompt, a screenful redrawn) never waits.
//
// This reaches into the widget's internals, of the version the lock file pins: when they are not what it
// expects, it leaves the widget as it is.

import { Terminal } from '@xterm/xterm';

// Bytes received since the last drawing from which the output counts as a flood: far more than any screenful.
export const FLOOD_BYTES = 64 * 1024;
// Time between two drawings while a flood lasts. Each drawing of a screenful of coloured rows costs the page
// about as long as parsing a few hundred kilobytes; five a second still show that the output goes on and where
// it is.
export const FLOOD_FRAME_MS = 200;
// A flood has ended once the widget has parsed everything received and nothing more came for this long.
export const FLOOD_QUIET_MS = 20;

// What the output path has received for a widget and what of it the widget has parsed (or the path dropped),
// in bytes, and when output last came.
export interface OutputProgress {
  readonly received: number;
  readonly parsed: number;
  readonly receivedAt: number;
}

export class OutputCounter implements OutputProgress {
  received = 0;
  parsed = 0;
  receivedAt = -Infinity;

  constructor(private readonly now: () => number = () => performance.now()) {}

  receive(bytes: number): void {
    this.received += bytes;
    this.receivedAt = this.now();
  }

  // Parsed by the widget, or dropped on the way to it.
  done(bytes: number): void {
    this.parsed += bytes;
  }
}

interface DebouncerInternals {
  _innerRefresh(): void;
  _animationFrame: number | undefined;
}

type Selection = [number, number] | undefined;

interface RenderServiceInternals {
  _renderDebouncer?: DebouncerInternals;
  handleSelectionChanged(start: Selection, end: Selection, columnSelectMode: boolean): void;
  refreshRows(start: number, end: number): void;
}

interface CoreInternals {
  _renderService?: RenderServiceInternals;
  _coreBrowserService?: { window: Window };
}

// Returns whether the widget now draws sparsely while flooded. Call after `open`.
export function drawSparselyWhileFlooded(terminal: Terminal, progress: () => OutputProgress | undefined, now: () => number = () => performance.now()): boolean {
  const core = (terminal as unknown as { _core?: CoreInternals })._core;
  const renderService = core?._renderService;
  const debouncer = renderService?._renderDebouncer;
  const view = core?._coreBrowserService?.window;
  if (
    !renderService ||
    !debouncer ||
    typeof debouncer._innerRefresh !== 'function' ||
    !('_animationFrame' in debouncer) ||
    typeof renderService.handleSelectionChanged !== 'function' ||
    typeof renderService.refreshRows !== 'function' ||
    !view
  ) {
    return false;
  }
  drawUnchangedSelectionsWithRows(renderService, terminal);
  const draw = debouncer._innerRefresh.bind(debouncer);
  let drawnAt = -Infinity;
  let receivedAtDrawing = 0;
  const refresh = () => {
    const state = progress();
    const at = now();
    const flooded =
      state !== undefined && state.received - receivedAtDrawing >= FLOOD_BYTES && (state.parsed < state.received || at - state.receivedAt < FLOOD_QUIET_MS);
    if (flooded && at - drawnAt < FLOOD_FRAME_MS) {
      // The rows to draw stay gathered in the debouncer; asking for the next frame keeps further refreshes from
      // asking again.
      debouncer._animationFrame = view.requestAnimationFrame(refresh);
      return;
    }
    drawnAt = at;
    receivedAtDrawing = state?.received ?? 0;
    draw();
  };
  debouncer._innerRefresh = refresh;
  return true;
}

// Every scrolled line asks the selection to be drawn again at the next frame, and drawing the selection draws
// all rows at once, past the frames that a flood skips. Without a selection before or after, nothing of the
// selection changes: the rows are drawn at the widget's next drawing instead.
function drawUnchangedSelectionsWithRows(renderService: RenderServiceInternals, terminal: Terminal): void {
  const changeSelection = renderService.handleSelectionChanged.bind(renderService);
  let selected = false;
  renderService.handleSelectionChanged = (start, end, columnSelectMode) => {
    const selects = start !== undefined || end !== undefined;
    if (!selects && !selected) {
      renderService.refreshRows(0, terminal.rows - 1);
      return;
    }
    selected = selects;
    changeSelection(start, end, columnSelectMode);
  };
}
