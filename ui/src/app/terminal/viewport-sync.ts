// xterm.js brings its scroll area (the scrollbar's height and position) up to date at once for every line that
// output scrolls. While a long scrollback is still filling, the scroll area changes with every line, and a
// flood of output then spends most of its time there. The scroll area only has to be right when the next frame
// is drawn, so the per-line updates are folded into one, at the widget's next refresh.
//
// This reaches into the widget's internals, of the version the lock file pins: when they are not what it
// expects, it leaves the widget as it is.

import { Terminal } from '@xterm/xterm';

interface ViewportInternals {
  _sync(ydisp?: number): void;
}

interface CoreInternals {
  _viewport?: ViewportInternals;
  _renderService?: { addRefreshCallback(callback: () => void): number };
}

// Returns whether the widget's scroll area now follows once per refresh. Call after `open`.
export function syncViewportOncePerRefresh(terminal: Terminal): boolean {
  const core = (terminal as unknown as { _core?: CoreInternals })._core;
  const viewport = core?._viewport;
  const renderService = core?._renderService;
  if (!viewport || typeof viewport._sync !== 'function' || typeof renderService?.addRefreshCallback !== 'function') {
    return false;
  }
  const sync = viewport._sync.bind(viewport);
  let queued = false;
  // The per-line calls come without an argument; the widget's own queued refresh passes the position it wants.
  viewport._sync = (...args: [number?]) => {
    if (args.length > 0) {
      sync(...args);
      return;
    }
    if (queued) return;
    queued = true;
    renderService.addRefreshCallback(() => {
      queued = false;
      sync();
    });
  };
  return true;
}
