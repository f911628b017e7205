// The widget parses what is written to it in a timer of its own, a task after the write. A widget that just
// opened has asked for an animation frame to draw its empty screen, and that frame comes before the timer: a new
// shell's first prompt, already there when the page finished opening its pane, was parsed only after the page
// had drawn an empty terminal, and reached the screen one draw later. So the first output of a widget, every
// write of the task that brings it (a prompt comes in several pieces), is parsed in that task, as the widget
// itself does for the write that follows a key press: the frame then draws the whole prompt at once, and the
// empty screen is never drawn. Later output goes through the widget's timer as before.
//
// This reaches into the widget's write buffer, of the version the lock file pins: when it is not what it
// expects, the widget parses its first output in its timer as before.

import { Terminal } from '@xterm/xterm';

interface WriteBufferInternals {
  // The next write into an empty buffer is parsed at once.
  handleUserInput(): void;
  _didUserInput: boolean;
  _writeBuffer: unknown[];
}

// True when the first output will be parsed at once. Call before anything is written.
export function parseFirstOutputAtOnce(terminal: Terminal): boolean {
  const buffer = (terminal as unknown as { _core?: { _writeBuffer?: WriteBufferInternals } })._core?._writeBuffer;
  if (!buffer || typeof buffer.handleUserInput !== 'function' || typeof buffer._didUserInput !== 'boolean' || !Array.isArray(buffer._writeBuffer)) {
    return false;
  }
  // Writes waiting already are parsed in their timer, and whatever comes after them with them.
  if (buffer._writeBuffer.length > 0) return false;
  buffer.handleUserInput();
  let ending = false;
  const parsed = terminal.onWriteParsed(() => {
    // The next piece of this task's output is parsed at once too; the task's end ends that.
    buffer.handleUserInput();
    if (ending) return;
    ending = true;
    queueMicrotask(() => {
      parsed.dispose();
      buffer._didUserInput = false;
    });
  });
  return true;
}
