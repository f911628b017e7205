// The widget parses a long run of writes in slices of about 12 ms, and goes on with the next slice in a timer of
// no delay, so that the page can draw in between. But a timer armed inside a timer nests, and the web view
// holds back a timer nested more than a few deep by at least 4 ms: through a flood, every slice of parsing was
// followed by up to 4 ms of doing nothing, a quarter of the time. So the continuation that a slice leaves runs
// in a task of its own (a message to a channel), where the next slice's timer starts a new, unnested chain; the
// page still gets its turn between two slices. Output that finds the widget idle (an echo, a prompt) is parsed
// as before, without the extra task.
//
// This reaches into the widget's internals, of the version the lock file pins: when they are not what it
// expects, it leaves the widget as it is.

import { IDisposable, Terminal } from '@xterm/xterm';

interface WriteBufferInternals {
  _innerWrite(lastTime?: number, promiseResult?: boolean): void;
  _writeBuffer: unknown[];
  _bufferOffset: number;
}

// Returns what stops it, or undefined when the widget's internals are not the expected ones.
export function continueWritesInFreshTasks(terminal: Terminal): IDisposable | undefined {
  const buffer = (terminal as unknown as { _core?: { _writeBuffer?: WriteBufferInternals } })._core?._writeBuffer;
  if (
    !buffer ||
    typeof buffer._innerWrite !== 'function' ||
    !Array.isArray(buffer._writeBuffer) ||
    typeof buffer._bufferOffset !== 'number' ||
    typeof MessageChannel !== 'function'
  ) {
    return undefined;
  }
  const inner = buffer._innerWrite;
  const channel = new MessageChannel();
  let stopped = false;
  // The last slice left writes behind, and armed the timer that goes on with them.
  let leftWrites = false;
  const slice = (lastTime?: number, promiseResult?: boolean) => {
    inner.call(buffer, lastTime, promiseResult);
    leftWrites = buffer._writeBuffer.length > buffer._bufferOffset;
  };
  channel.port1.onmessage = () => {
    if (!stopped) slice();
  };
  // The widget's timers call it without arguments; a slice that waited for an asynchronous handler goes on
  // with them.
  buffer._innerWrite = (...args: [number?, boolean?]) => {
    if (args.length === 0 && leftWrites) {
      leftWrites = false;
      channel.port2.postMessage(undefined);
      return;
    }
    slice(...args);
  };
  return {
    dispose: () => {
      stopped = true;
      buffer._innerWrite = inner;
      channel.port1.close();
    },
  };
}
