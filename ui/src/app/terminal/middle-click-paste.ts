// A middle click on a terminal pastes the primary selection, as in every terminal of the desktop, through the
// terminal's own paste (bracketed paste, the composer for several lines). The web view's own handling of the
// middle button is kept out: its paste event carried the clipboard's text instead of the selection. A program
// that follows the mouse (a full-screen editor with mouse support) gets the click as a mouse report instead;
// with Shift held the click pastes there too, as terminals do.
//
// Page thread; the listeners go with the terminal's host.

import { Terminal } from '@xterm/xterm';

const MIDDLE = 1;
// A paste event of the web view that follows a middle press within this time is that press's, and dropped.
const NATIVE_PASTE_WINDOW_MS = 1_000;

export function pasteOnMiddleClick(element: HTMLElement, terminal: Terminal, paste: () => void, now: () => number = () => performance.now()): () => void {
  let pressedAt = Number.NEGATIVE_INFINITY;
  let pastes = false;
  const programTakesTheClick = (event: MouseEvent) => terminal.modes.mouseTrackingMode !== 'none' && !event.shiftKey;
  const onDown = (event: MouseEvent) => {
    if (event.button !== MIDDLE) return;
    pressedAt = now();
    pastes = !programTakesTheClick(event);
    // No scrolling by the middle button, no selection change: the press only pastes.
    if (pastes) event.preventDefault();
  };
  const onUp = (event: MouseEvent) => {
    if (event.button !== MIDDLE || !pastes) return;
    pastes = false;
    event.preventDefault();
    event.stopPropagation();
    terminal.focus();
    paste();
  };
  const onAuxClick = (event: MouseEvent) => {
    // The widget would move its input under the pointer for the web view to paste into.
    if (event.button === MIDDLE && now() - pressedAt <= NATIVE_PASTE_WINDOW_MS) event.stopImmediatePropagation();
  };
  const onPaste = (event: Event) => {
    if (now() - pressedAt > NATIVE_PASTE_WINDOW_MS) return;
    event.preventDefault();
    event.stopImmediatePropagation();
  };
  const options = { capture: true };
  element.addEventListener('mousedown', onDown, options);
  element.addEventListener('mouseup', onUp, options);
  element.addEventListener('auxclick', onAuxClick, options);
  element.addEventListener('paste', onPaste, options);
  return () => {
    element.removeEventListener('mousedown', onDown, options);
    element.removeEventListener('mouseup', onUp, options);
    element.removeEventListener('auxclick', onAuxClick, options);
    element.removeEventListener('paste', onPaste, options);
  };
}
