// A terminal transport for tests: records every command, lets the test settle each opened stream, and delivers
// a terminal's events to whoever listens.

import { nextTask } from '../../bridge/next-task';
import { SessionInfo, SessionState, TerminalExit, TerminalSize } from '../../core/host-records';
import { SpawnRequest } from '../../core/services/pty-transport';
import { OutputFrame, OutputListener, OutputStream } from '../../bridge/output-receiver';

export class FakeStream<T = unknown> implements OutputStream<T> {
  readonly ready: Promise<T>;
  closed = false;
  resolve!: (value: T) => void;
  reject!: (error: unknown) => void;

  constructor(
    readonly command: string,
    readonly channel: number,
    readonly listener: OutputListener,
  ) {
    this.ready = new Promise<T>((resolve, reject) => {
      this.resolve = resolve;
      this.reject = reject;
    });
    // Tests that never settle a stream must not see unhandled rejections.
    this.ready.catch(() => undefined);
  }

  closeOutput(): void {
    this.closed = true;
  }

  // Delivers one frame as the receiver would.
  frame(frame: Partial<OutputFrame> & { seq: number }): void {
    this.listener.onChunk({ data: new Uint8Array(), ...frame });
  }
}

type Handler = (payload: unknown) => void;

export class FakePtyTransport {
  readonly calls: unknown[][] = [];
  // The output channel that each unwatch named.
  readonly unwatchedChannels: (number | undefined)[] = [];
  readonly streams: FakeStream[] = [];
  // What the next command other than an opening one answers; a rejection when it is an Error or HostError.
  answer: (command: string) => unknown = () => undefined;
  private readonly handlers = new Map<string, Set<Handler>>();
  private nextChannel = 1;
  // Registrations of listeners resolve when this promise does (to test what happens meanwhile).
  listening: Promise<void> = Promise.resolve();
  // Listeners in place as the call returns, as the window's own transport has them.
  registersAtOnce = false;

  get lastStream(): FakeStream {
    return this.streams[this.streams.length - 1];
  }

  commands(): string[] {
    return this.calls.map((call) => call[0] as string);
  }

  spawn(request: SpawnRequest, listener: OutputListener): OutputStream<{ shellProcessId: number | null }> {
    this.calls.push(['pty_spawn', request]);
    return this.open('pty_spawn', listener);
  }

  attach(terminalId: string, host: string | undefined, listener: OutputListener): OutputStream<SessionInfo> {
    this.calls.push(['pty_attach', terminalId, host]);
    return this.open('pty_attach', listener);
  }

  watch(terminalId: string, host: string | undefined, listener: OutputListener): OutputStream<SessionInfo> {
    this.calls.push(['pty_watch', terminalId, host]);
    return this.open('pty_watch', listener);
  }

  unwatch(terminalId: string, host?: string, channel?: number): Promise<void> {
    this.unwatchedChannels.push(channel);
    return this.command('pty_unwatch', terminalId, host);
  }

  follow(terminalId: string, host?: string): Promise<SessionState> {
    return this.command('pty_follow', terminalId, host);
  }

  stopReadAlong(terminalId: string): Promise<void> {
    return this.command('pty_stop_read_along', terminalId);
  }

  ack(terminalId: string, channel: number, seq: number): Promise<void> {
    return this.command('pty_ack', terminalId, channel, seq);
  }

  replayed(terminalId: string, size?: TerminalSize): Promise<void> {
    return this.command('pty_replayed', terminalId, size);
  }

  resize(terminalId: string, size: TerminalSize): Promise<void> {
    return this.command('pty_resize', terminalId, size);
  }

  write(terminalId: string, data: string): Promise<void> {
    return this.command('pty_write', terminalId, data);
  }

  paneClosed(host: string | undefined, terminalId: string): Promise<void> {
    return this.command('pty_pane_closed', host, terminalId);
  }

  executeLineEditorAction(terminalId: string, action: string, payload?: unknown): Promise<void> {
    return this.command('pty_execute_line_editor_action', terminalId, action, payload);
  }

  onExit(terminalId: string, callback: (exit: TerminalExit) => void): (() => void) | Promise<() => void> {
    return this.listen(`pty-exit:${terminalId}`, (payload) => callback((payload as { reason: TerminalExit }).reason));
  }

  onSessionState(terminalId: string, callback: (state: SessionState) => void): (() => void) | Promise<() => void> {
    return this.listen(`pty-session-state:${terminalId}`, (payload) => callback(payload as SessionState));
  }

  onWatchEnded(terminalId: string, callback: () => void): (() => void) | Promise<() => void> {
    return this.listen(`pty-watch-ended:${terminalId}`, () => callback());
  }

  emit(event: string, payload: unknown): void {
    [...(this.handlers.get(event) ?? [])].forEach((handler) => handler(payload));
  }

  listenerCount(): number {
    return [...this.handlers.values()].reduce((sum, set) => sum + set.size, 0);
  }

  private open<T>(command: string, listener: OutputListener): OutputStream<T> {
    const stream = new FakeStream<T>(command, this.nextChannel++, listener);
    this.streams.push(stream as FakeStream);
    return stream;
  }

  private async command<T>(command: string, ...args: unknown[]): Promise<T> {
    this.calls.push([command, ...args]);
    const answer = this.answer(command);
    if (answer instanceof Error) throw answer;
    return answer as T;
  }

  private listen(event: string, handler: Handler): (() => void) | Promise<() => void> {
    if (this.registersAtOnce) return this.register(event, handler);
    return this.listening.then(() => this.register(event, handler));
  }

  private register(event: string, handler: Handler): () => void {
    let set = this.handlers.get(event);
    if (!set) this.handlers.set(event, (set = new Set()));
    set.add(handler);
    return () => set.delete(handler);
  }
}

// A turn of the event loop, and the tasks queued behind it (acknowledgements, output reports).
export const settle = async (): Promise<void> => {
  await new Promise<void>((resolve) => setTimeout(resolve, 0));
  await nextTask();
};
