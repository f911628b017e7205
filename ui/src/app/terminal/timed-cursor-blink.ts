// The widget's DOM renderer blinks the cursor with an endless CSS animation. The web view services a running
// animation on its display's frames, so an idle window with a blinking cursor keeps drawing frames: more than
// one per cent of a core on a machine without a GPU, where the whole window at rest should cost nothing.
//
// Here the animation stays paused, and a timer moves it between its two halves every half second: one style
// change and one small repaint per blink, with the widget's own look of every cursor style. A cursor that was
// just drawn anew (it moved, or output came) starts in its visible half, as the restarted animation would.
// The timer runs only while the terminal has the focus, in a visible window, with a blinking cursor on screen.
// Like the carets of the desktop's own text fields, the cursor stops blinking, shown, after a while without a
// key press or output, so that a window left alone draws nothing at all.

import { IDisposable, Terminal } from '@xterm/xterm';

export const BLINK_HALF_MS = 500;
// The desktop's usual blink timeout.
export const BLINK_TIMEOUT_MS = 10_000;

// On the terminal's element while the cursor is in the hidden half of its blink.
export const BLINK_OFF_CLASS = 'cursor-blink-off';
const TIMED_CLASS = 'cursor-blink-timed';
const STYLE_ID = 'timed-cursor-blink';

// The widget's keyframes hide the cursor from their middle to their end: three quarters in is the hidden half
// whichever way the step at the middle is rounded.
const RULES =
  `.xterm.${TIMED_CLASS} .xterm-cursor.xterm-cursor-blink { animation-play-state: paused !important; animation-delay: 0s !important; }` +
  `.xterm.${TIMED_CLASS}.${BLINK_OFF_CLASS} .xterm-cursor.xterm-cursor-blink { animation-delay: -0.75s !important; }`;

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
  // Runs at every render and key: the cheap tests first.
  const restart = () => {
    halt();
    if (terminal.options?.cursorBlink === false || element.ownerDocument.activeElement !== input || isHidden() || !blinking()) return;
    let halves = 0;
    stopTimer = timers.every(BLINK_HALF_MS, () => {
      if (isHidden() || !blinking() || ++halves * BLINK_HALF_MS >= BLINK_TIMEOUT_MS) {
        halt();
        return;
      }
      element.classList.toggle(BLINK_OFF_CLASS);
    });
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
      halt();
      rendered.dispose();
      typed.dispose();
      input.removeEventListener('focus', onFocus);
      input.removeEventListener('blur', onBlur);
      element.ownerDocument.removeEventListener('visibilitychange', onVisibility);
      element.classList.remove(TIMED_CLASS);
    },
  };
}
