// The widget's DOM renderer blinks the cursor with an endless CSS animation. The web view services a running
// animation on its display's frames, so an idle window with a blinking cursor keeps drawing frames: more than
// one per cent of a core on a machine without a GPU, where the whole window at rest should cost nothing.
//
// Here the widget's animation is switched off, and a timer moves the cursor between its two halves every half
// second: one style change and one small repaint per blink. Rules of this module draw both halves with the
// widget's own look of every cursor style (its keyframes' values), the block's in the theme's cursor colours.
// Even a paused animation would cost the web view a new animation at every drawing of the cursor's row, that
// is at every key's echo (about 70 us, a twentieth of the time from the key to the screen). A cursor that was
// just drawn anew (it moved, or output came) starts in its visible half, as the restarted animation would.
// The timer runs only while the terminal has the focus, in a visible window, with a blinking cursor on screen.
// Like the carets of the desktop's own text fields, the cursor stops blinking, shown, after a while without a
// key press or output, so that a window left alone draws nothing at all.

import { IDisposable, Terminal } from '@xterm/xterm';
import { inNextTask } from '../bridge/next-task';

export const BLINK_HALF_MS = 500;
// The desktop's usual blink timeout.
export const BLINK_TIMEOUT_MS = 10_000;

// On the terminal's element while the cursor is in the hidden half of its blink.
export const BLINK_OFF_CLASS = 'cursor-blink-off';
const TIMED_CLASS = 'cursor-blink-timed';
const STYLE_ID = 'timed-cursor-blink';

// The colours of the block cursor, from the widget's theme, on the terminal's element.
export const CURSOR_COLOUR_PROPERTY = '--velto-cursor';
export const CURSOR_ACCENT_PROPERTY = '--velto-cursor-accent';
// The widget's own colours for a theme that names none.
const DEFAULT_CURSOR = '#ffffff';
const DEFAULT_CURSOR_ACCENT = '#000000';

// The widget blinks only a cursor in a focused terminal, with the blink class on it. Its keyframes: the block
// shows the cursor colour behind the accent-coloured character, then the character in the cursor colour on the
// row's background; the bar and the underline are there, then gone. The block's colours are marked
// important, as the widget marks a steady block's: a cell's own colours would otherwise win over them.
const CURSOR = `.xterm.${TIMED_CLASS} .xterm-cursor.xterm-cursor-blink`;
const HIDDEN = `.xterm.${TIMED_CLASS}.${BLINK_OFF_CLASS} .xterm-cursor.xterm-cursor-blink`;
const RULES =
  `${CURSOR} { animation: none !important; }` +
  `${CURSOR}.xterm-cursor-block { background-color: var(${CURSOR_COLOUR_PROPERTY}) !important; color: var(${CURSOR_ACCENT_PROPERTY}) !important; }` +
  `${HIDDEN}.xterm-cursor-block { background-color: inherit !important; color: var(${CURSOR_COLOUR_PROPERTY}) !important; }` +
  `${HIDDEN}.xterm-cursor-bar { box-shadow: none !important; }` +
  `${HIDDEN}.xterm-cursor-underline { border-bottom-style: hidden !important; }`;

export interface BlinkTimers {
  every(ms: number, tick: () => void): () => void;
}

const browserTimers: BlinkTimers = {
  every: (ms, tick) => {
    const handle = setInterval(tick, ms);
    return () => clearInterval(handle);
  },
};

export interface TimedBlinkOptions {
  timers?: BlinkTimers;
  isHidden?: () => boolean;
  // Runs its callback in a task after the current one.
  later?: (run: () => void) => void;
}

function addRules(doc: Document): void {
  if (doc.getElementById(STYLE_ID)) return;
  const style = doc.createElement('style');
  style.id = STYLE_ID;
  style.textContent = RULES;
  doc.head.appendChild(style);
}

// Call after `open`. Undefined when the widget has no element or text area to watch.
export function blinkCursorByTimer(terminal: Terminal, options: TimedBlinkOptions = {}): IDisposable | undefined {
  const element = terminal.element;
  const input = terminal.textarea;
  if (!element || !input) return undefined;
  const timers = options.timers ?? browserTimers;
  const later = options.later ?? inNextTask;
  const isHidden = options.isHidden ?? (() => element.ownerDocument.visibilityState === 'hidden');
  addRules(element.ownerDocument);
  element.classList.add(TIMED_CLASS);

  let stopTimer: (() => void) | undefined;
  const show = () => {
    if (element.classList.contains(BLINK_OFF_CLASS)) element.classList.remove(BLINK_OFF_CLASS);
  };
  const halt = () => {
    stopTimer?.();
    stopTimer = undefined;
    show();
  };
  // Only a cursor the widget draws blinking, in the DOM renderer, is worth a timer: the GPU renderer blinks
  // its own way, and a steady cursor not at all.
  const blinking = () => element.querySelector('.xterm-cursor.xterm-cursor-blink') !== null;
  // Set again only when the theme changed them; a change of theme draws the terminal anew, which comes here.
  let colours = '';
  const followTheme = () => {
    const theme = terminal.options?.theme;
    const cursor = theme?.cursor ?? DEFAULT_CURSOR;
    const accent = theme?.cursorAccent ?? DEFAULT_CURSOR_ACCENT;
    if (colours === `${cursor} ${accent}`) return;
    colours = `${cursor} ${accent}`;
    element.style.setProperty(CURSOR_COLOUR_PROPERTY, cursor);
    element.style.setProperty(CURSOR_ACCENT_PROPERTY, accent);
  };
  let restartQueued = false;
  let stopped = false;
  const restartNow = () => {
    restartQueued = false;
    if (stopped) return;
    halt();
    if (terminal.options?.cursorBlink === false || element.ownerDocument.activeElement !== input || isHidden() || !blinking()) return;
    let halves = 0;
    stopTimer = timers.every(BLINK_HALF_MS, () => {
      // Drawn anew since: shown until its timer starts again.
      if (restartQueued) return;
      if (isHidden() || !blinking() || ++halves * BLINK_HALF_MS >= BLINK_TIMEOUT_MS) {
        halt();
        return;
      }
      element.classList.toggle(BLINK_OFF_CLASS);
    });
  };
  // Runs at every render and key. What the drawing needs happens now; the tests and the new timer wait for the
  // next task (once for all the renders and keys of this one), so that a key's echo is not drawn after them.
  const restart = () => {
    if (terminal.options?.cursorBlink === false) {
      halt();
      return;
    }
    show();
    followTheme();
    if (restartQueued) return;
    restartQueued = true;
    later(restartNow);
  };

  const rendered = terminal.onRender(restart);
  const typed = terminal.onData(restart);
  const onFocus = () => restart();
  const onBlur = () => halt();
  const onVisibility = () => restart();
  input.addEventListener('focus', onFocus);
  input.addEventListener('blur', onBlur);
  element.ownerDocument.addEventListener('visibilitychange', onVisibility);
  restart();
  return {
    dispose: () => {
      stopped = true;
      halt();
      rendered.dispose();
      typed.dispose();
      input.removeEventListener('focus', onFocus);
      input.removeEventListener('blur', onBlur);
      element.ownerDocument.removeEventListener('visibilitychange', onVisibility);
      element.classList.remove(TIMED_CLASS);
      element.style.removeProperty(CURSOR_COLOUR_PROPERTY);
      element.style.removeProperty(CURSOR_ACCENT_PROPERTY);
    },
  };
}
