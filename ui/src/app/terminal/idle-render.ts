// xterm.js draws what it parsed at its next animation frame, which is up to a frame away. For the echo of a
// key that wait is most of the time from the key press to the screen, and nothing else is being drawn to
// share that frame with. So output that a terminal parses after it has not drawn for a frame's time is drawn
// at once, in the task that parsed it, and the web view paints it straight away. Output that keeps coming (a
// build, a `cat`) finds a recent render and stays on the animation frames, one render per frame. The first
// output after input to the terminal (the echo of a key) is drawn at once even when something else drew just
// before it: a key typed within a frame of a prompt's drawing would otherwise wait up to a frame for its echo.
//
// This reaches into the widget's render scheduling, of the version the lock file pins: when it is not what
// it expects, the widget keeps drawing on its own frames.

import { IDisposable, Terminal } from '@xterm/xterm';

// A terminal that drew less than this long ago is busy: its next render waits for the animation frame.
export const IDLE_RENDER_GAP_MS = 16;

interface RenderDebouncer {
  _animationFrame?: number;
  _innerRefresh(): void;
}

interface CoreInternals {
  _renderService?: { _renderDebouncer?: RenderDebouncer };
}

export interface IdleRenderOptions {
  now?: () => number;
  // A hidden window draws no frames; its terminals' renders wait for it to be shown again.
  isHidden?: () => boolean;
}

// Returns what stops it, or undefined when the widget's internals are not the expected ones. Call after `open`.
export function renderIdleOutputAtOnce(terminal: Terminal, options: IdleRenderOptions = {}): IDisposable | undefined {
  const core = (terminal as unknown as { _core?: CoreInternals })._core;
  const debouncer = core?._renderService?._renderDebouncer;
  if (!debouncer || typeof debouncer._innerRefresh !== 'function') return undefined;
  const now = options.now ?? (() => performance.now());
  const isHidden = options.isHidden ?? (() => document.visibilityState === 'hidden');
  let lastRender = Number.NEGATIVE_INFINITY;
  let queued = false;
  let stopped = false;
  // The drawing of the empty screen as the widget opens does not make it busy: the first output (a new shell's
  // first prompt, a restored pane's kept output), which comes a few milliseconds later, is drawn at once too.
  let parsedAny = false;
  // Input went to the terminal since its last render at once: its echo is not held back for a frame. One
  // render at once per input, so that typing into a flood adds no more than a render per key.
  let typed = false;
  const rendered = terminal.onRender(() => {
    if (parsedAny) lastRender = now();
  });
  const input = terminal.onData(() => {
    typed = true;
  });
  const parsed = terminal.onWriteParsed(() => {
    parsedAny = true;
    if (queued) return;
    queued = true;
    // After the other listeners of this parse, which may still add decorations or move markers.
    queueMicrotask(() => {
      queued = false;
      const frame = debouncer._animationFrame;
      if (stopped || frame === undefined || isHidden()) return;
      if (!typed && now() - lastRender < IDLE_RENDER_GAP_MS) return;
      typed = false;
      cancelAnimationFrame(frame);
      // What the frame would have run: the queued rows, then the callbacks that wait for a refresh.
      debouncer._innerRefresh();
    });
  });
  return {
    dispose: () => {
      stopped = true;
      rendered.dispose();
      input.dispose();
      parsed.dispose();
    },
  };
}
