// Work that the current task should not wait for runs in a task of its own, queued behind it: a message to a
// channel, which the web view mostly delivers once it has drawn what the current task changed (a timer armed
// inside a timer would be held back by at least 4 ms once nested a few deep). Callbacks run in the order they
// were queued. Where the page has no message channels (tests outside a browser), a timer of no delay stands in.

type Callback = () => void;

let queued: Callback[] = [];
let channel: MessageChannel | undefined;

function runQueued(): void {
  const callbacks = queued;
  queued = [];
  for (const callback of callbacks) callback();
}

export function inNextTask(callback: Callback): void {
  queued.push(callback);
  if (queued.length > 1) return;
  if (typeof MessageChannel !== 'function') {
    setTimeout(runQueued, 0);
    return;
  }
  if (!channel) {
    channel = new MessageChannel();
    channel.port1.onmessage = runQueued;
  }
  channel.port2.postMessage(undefined);
}

// Resolves in a task queued behind every callback queued so far (for tests and callers that wait for them).
export function nextTask(): Promise<void> {
  return new Promise((resolve) => inNextTask(resolve));
}
