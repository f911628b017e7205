// The widget's overview ruler (the strip beside the scrollbar that marks search matches) asks for an animation
// frame after every drawing of the rows and then clears and paints its whole canvas again. For a key's echo that
// is a second frame to wait for and a repaint the height of the terminal beside a one-row change. While no
// decoration marks the ruler, what it draws (its border) depends only on its size and the theme, so those
// redraws change nothing: they are left out. Every other cause (a decoration added or removed, a new size, a
// new theme) still redraws it, and while decorations mark it, it follows every drawing as before.
//
// This reaches into the widget's internals, of the version the lock file pins: when they are not what it
// expects, the ruler stays as it is.

import { IDisposable, Terminal } from '@xterm/xterm';

interface RulerInternals {
  _queueRefresh(updateCanvasDimensions?: boolean, updateAnchor?: boolean): void;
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
  return {
    dispose: () => {
      subscriptions.forEach((subscription) => subscription.dispose());
      ruler._queueRefresh = refresh;
    },
  };
}
