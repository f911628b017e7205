// The widget's overview ruler (the strip beside the scrollbar that marks search matches) asks for an animation
// frame after every drawing of the rows and then clears and paints its whole canvas again. For a key's echo that
// is a second frame to wait for and a repaint the height of the terminal beside a one-row change. While no
// decoration marks the ruler, what it draws (its border) depends only on its size and the theme, so those
// redraws change nothing: they are left out. Every other cause (a decoration added or removed, a new size, a
// new theme) still redraws it, and while decorations mark it, it follows every drawing as before.
//
// After every drawing the ruler also reads the height of the terminal's screen, to notice a new size. Read
// there, it makes the page restyle and lay itself out at once, inside the widget's drawing of a key's echo,
// instead of with the rest of the frame's work. The ruler reads the height that a size observer last saw
// instead, and the observer redraws it when the height changes.
//
// This reaches into the widget's internals, of the version the lock file pins: when they are not what it
// expects, the ruler stays as it is.

import { IDisposable, Terminal } from '@xterm/xterm';

interface RulerInternals {
  _queueRefresh(updateCanvasDimensions?: boolean, updateAnchor?: boolean): void;
  _screenElement?: HTMLElement | { readonly clientHeight: number };
}

interface DecorationInternals {
  options?: { overviewRulerOptions?: unknown };
}

interface Event<T> {
  (listener: (value: T) => void): IDisposable;
}

interface CoreInternals {
  _overviewRulerRenderer?: RulerInternals;
  _decorationService?: {
    decorations?: Iterable<DecorationInternals>;
    onDecorationRegistered?: Event<DecorationInternals>;
    onDecorationRemoved?: Event<DecorationInternals>;
  };
  _themeService?: { onChangeColors?: Event<unknown> };
}

const marksRuler = (decoration: DecorationInternals) => decoration.options?.overviewRulerOptions !== undefined;

// Returns what undoes it, or undefined when the widget has no ruler or not the expected internals. Call after
// `open`.
export function redrawOverviewRulerOnlyWhenMarked(terminal: Terminal): IDisposable | undefined {
  const core = (terminal as unknown as { _core?: CoreInternals })._core;
  const ruler = core?._overviewRulerRenderer;
  const decorations = core?._decorationService;
  const colours = core?._themeService?.onChangeColors;
  if (
    !ruler ||
    typeof ruler._queueRefresh !== 'function' ||
    !decorations?.decorations ||
    typeof decorations.onDecorationRegistered !== 'function' ||
    typeof decorations.onDecorationRemoved !== 'function' ||
    typeof colours !== 'function'
  ) {
    return undefined;
  }
  let marks = 0;
  for (const decoration of decorations.decorations) if (marksRuler(decoration)) marks++;
  const refresh = ruler._queueRefresh.bind(ruler);
  const subscriptions = [
    decorations.onDecorationRegistered((decoration) => {
      if (marksRuler(decoration)) marks++;
    }),
    decorations.onDecorationRemoved((decoration) => {
      if (marksRuler(decoration)) marks = Math.max(0, marks - 1);
    }),
    // The ruler's own listener came first and was left out below: the border's colour may be new.
    colours(() => refresh()),
  ];
  ruler._queueRefresh = (updateCanvasDimensions, updateAnchor) => {
    if (!updateCanvasDimensions && !updateAnchor && marks === 0) return;
    refresh(updateCanvasDimensions, updateAnchor);
  };
  const observed = observeScreenHeight(ruler, () => refresh(true));
  return {
    dispose: () => {
      subscriptions.forEach((subscription) => subscription.dispose());
      observed?.dispose();
      ruler._queueRefresh = refresh;
    },
  };
}

// Gives the ruler a screen whose height is the one a size observer last saw; `changed` runs when it changes.
// Nothing without a size observer (or without the screen the ruler is expected to hold).
function observeScreenHeight(ruler: RulerInternals, changed: () => void): IDisposable | undefined {
  const screen = ruler._screenElement;
  if (typeof ResizeObserver !== 'function' || !(screen instanceof HTMLElement)) return undefined;
  // Read once here, as the widget opens; afterwards only where the page has just laid itself out.
  let height = screen.clientHeight;
  const observer = new ResizeObserver(() => {
    const now = screen.clientHeight;
    if (now === height) return;
    height = now;
    changed();
  });
  observer.observe(screen);
  ruler._screenElement = {
    get clientHeight() {
      return height;
    },
  };
  return {
    dispose: () => {
      observer.disconnect();
      ruler._screenElement = screen;
    },
  };
}
