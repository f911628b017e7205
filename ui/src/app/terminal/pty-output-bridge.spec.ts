import { HostError } from '../bridge/host-error';
import { HIDDEN_UNPROCESSED_LIMIT, PtyOutputBridge, TerminalWidget, WRITE_ALONE_BYTES, WRITE_SLICE_BYTES } from './pty-output-bridge';
import { PtySession } from './pty-session';
import { FakePtyTransport, FakeStream, settle } from './testing/fake-pty-transport';

// A widget that parses only when the test says so.
class FakeWidget {
  cols = 80;
  rows = 24;
  readonly queue: { data: string | Uint8Array; done?: () => void }[] = [];
  readonly resizes: [number, number][] = [];
  private input?: (data: string) => void;

  write(data: string | Uint8Array, done?: () => void): void {
    this.queue.push({ data, done });
  }
  resize(cols: number, rows: number): void {
    this.cols = cols;
    this.rows = rows;
    this.resizes.push([cols, rows]);
  }
  onData(listener: (data: string) => void) {
    this.input = listener;
    return { dispose: () => (this.input = undefined) };
  }
  onBinary() {
    return { dispose: () => undefined };
  }
  type(data: string): void {
    this.input?.(data);
  }
  // Parses everything written so far.
  process(): void {
    while (this.queue.length) this.queue.shift()!.done?.();
  }
}

class Fixture {
  readonly transport = new FakePtyTransport();
  readonly pty = new PtySession(this.transport, { integrationVersion: '1.3.1' });
  readonly widget = new FakeWidget();
  readonly reports: string[] = [];
  outputs = 0;
  hidden = false;
  // The animation frames asked for, with whether the window was hidden when each was asked for.
  readonly frames: { run: () => void; hidden: boolean }[] = [];
  readonly bridge: PtyOutputBridge;

  constructor(mode: 'spawn' | 'attach', integration = false) {
    this.bridge = new PtyOutputBridge(
      't1',
      this.pty,
      { shell_type: 'Bash', path: '/bin/bash', enable_shell_integration: integration },
      mode,
      {
        onSpawned: (m) => this.reports.push(`spawned ${m}`),
        onReplayed: () => this.reports.push('replayed'),
        onFailed: (error, m) => this.reports.push(`failed ${m} ${String(error)}`),
        onOutput: () => this.outputs++,
        onExit: (exit) => this.reports.push(`exit ${exit.kind}`),
        onTakenOver: () => this.reports.push('takenOver'),
        onHandedBack: () => this.reports.push('handedBack'),
      },
      () => this.hidden,
      (run, hidden) => this.frames.push({ run, hidden }),
    );
  }

  // The next frame: the bridge writes what it gathered, then the widget parses everything written.
  process(): void {
    this.frames.splice(0).forEach((frame) => frame.run());
    this.widget.process();
  }

  async open(answer: unknown): Promise<FakeStream> {
    this.bridge.register(this.widget as unknown as TerminalWidget);
    await settle();
    const stream = this.transport.lastStream;
    stream.resolve(answer);
    await settle();
    return stream;
  }

  acks(): number[] {
    return this.transport.calls.filter((call) => call[0] === 'pty_ack').map((call) => call[3] as number);
  }
}

describe('PtyOutputBridge', () => {
  it('spawns at the widget size and acknowledges frames once the widget has parsed them', async () => {
    const f = new Fixture('spawn');
    const stream = await f.open({ shellProcessId: 7 });
    expect(f.transport.calls[0]).toEqual(['pty_spawn', expect.objectContaining({ terminalId: 't1', size: { cols: 80, rows: 24 } })]);
    stream.frame({ seq: 0, data: Uint8Array.from([104]) });
    stream.frame({ seq: 1, data: Uint8Array.from([105]) });
    await settle();
    expect(f.acks()).toEqual([]);
    f.process();
    await settle();
    expect(f.acks()).toEqual([1]);
    f.widget.type('ls\r');
    expect(f.transport.calls.filter((call) => call[0] === 'pty_write')).toEqual([['pty_write', 't1', 'ls\r']]);
    expect(f.reports).toEqual(['spawned spawn']);
  });

  it('holds input during a replay and sends it after, takes the replayed size, and reports the replay once at its last piece', async () => {
    const f = new Fixture('attach');
    const stream = await f.open({ version: 1 });
    const size = { cols: 132, rows: 43 };
    stream.frame({ seq: 0, data: Uint8Array.from([1]), replayed: { size, last: false } });
    stream.frame({ seq: 1, data: Uint8Array.from([2]), replayed: { size, last: true } });
    f.widget.type('held');
    f.process();
    f.widget.type('live');
    stream.frame({ seq: 2, data: Uint8Array.from([3]) });
    f.process();
    await settle();
    expect(f.widget.resizes).toEqual([[132, 43]]);
    expect(f.reports).toEqual(['spawned attach', 'replayed']);
    expect(f.transport.calls.filter((call) => call[0] === 'pty_write')).toEqual([
      ['pty_write', 't1', 'held'],
      ['pty_write', 't1', 'live'],
    ]);
    expect(f.acks()).toEqual([2]);
  });

  it.each([
    { name: 'while the shell starts', integration: false, prompt: false, writes: ['echo a', 'b'] },
    { name: 'until the first prompt of a shell with integration', integration: true, prompt: true, writes: ['echo a', 'b'] },
    { name: 'by a shell with integration that drew no prompt yet', integration: true, prompt: false, writes: [] },
  ])('holds what is typed $name and sends it once, in order', async ({ integration, prompt, writes }) => {
    const f = new Fixture('spawn', integration);
    // Typed before the stream is even asked for: the pane shows before its shell starts.
    f.bridge.takeInput(f.widget as unknown as TerminalWidget);
    f.widget.type('ec');
    f.bridge.register(f.widget as unknown as TerminalWidget);
    await settle();
    f.widget.type('ho a');
    f.transport.lastStream.resolve({ shellProcessId: 7 });
    await settle();
    if (prompt) f.bridge.shellReady();
    f.widget.type('b');
    const written = f.transport.calls.filter((call) => call[0] === 'pty_write').map((call) => call[2]);
    expect(written).toEqual(writes);
  });

  it('drops what is typed while the shell is shown elsewhere, so that it never reaches the shell later', async () => {
    const f = new Fixture('attach');
    await f.open({ version: 1 });
    f.transport.emit('pty-session-state:t1', { version: 2, shown: { kind: 'other', by: { machine: 'm' } }, readers: [], stopped: false, ended: null });
    await settle();
    expect(f.pty.state.kind).toBe('takenOver');
    f.widget.type('not for later');
    f.bridge.restart('attach');
    await settle();
    const stream = f.transport.lastStream;
    stream.resolve({ version: 3 });
    await settle();
    stream.frame({ seq: 0, data: Uint8Array.from([1]), replayed: { size: { cols: 80, rows: 24 }, last: true } });
    f.process();
    await settle();
    expect(f.reports).toContain('replayed');
    expect(f.transport.calls.some((call) => call[0] === 'pty_write')).toBe(false);
  });

  it('holds input while the kept output is written, and drops what was typed for a shell that did not start', async () => {
    const f = new Fixture('spawn');
    f.bridge.hold();
    const stream = await f.open({ shellProcessId: 7 });
    f.widget.type('x');
    expect(f.transport.calls.some((call) => call[0] === 'pty_write')).toBe(false);
    f.bridge.release();
    expect(f.transport.calls.filter((call) => call[0] === 'pty_write')).toEqual([['pty_write', 't1', 'x']]);
    void stream;

    const failing = new Fixture('spawn');
    failing.bridge.register(failing.widget as unknown as TerminalWidget);
    await settle();
    failing.widget.type('gone');
    failing.transport.lastStream.reject(new Error('no shell'));
    await settle();
    failing.bridge.restart('spawn');
    await settle();
    failing.transport.lastStream.resolve({ shellProcessId: 8 });
    await settle();
    expect(failing.transport.calls.some((call) => call[0] === 'pty_write')).toBe(false);
  });

  it('counts frames as parsed at hand-over in a hidden window up to 16 MiB waiting', async () => {
    const f = new Fixture('spawn');
    const stream = await f.open({ shellProcessId: 7 });
    f.hidden = true;
    const piece = new Uint8Array(HIDDEN_UNPROCESSED_LIMIT / 2);
    stream.frame({ seq: 0, data: piece });
    stream.frame({ seq: 1, data: piece });
    await settle();
    expect(f.acks()).toEqual([1]);
    stream.frame({ seq: 2, data: Uint8Array.of(0) });
    await settle();
    expect(f.acks()).toEqual([1]);
    f.process();
    await settle();
    expect(f.acks()).toEqual([1, 2]);
  });

  it('writes output that finds the widget idle at once, and what arrives while it parses in one write per frame', async () => {
    const f = new Fixture('spawn');
    const stream = await f.open({ shellProcessId: 7 });
    const written = () => f.widget.queue.map((write) => Array.from(write.data as Uint8Array));
    for (let seq = 0; seq < 3; seq++) stream.frame({ seq, data: Uint8Array.of(97 + seq, 32) });
    await settle();
    // The first piece went straight in; the others wait for the frame, as the widget still parses it.
    expect(written()).toEqual([[97, 32]]);
    expect(f.frames.length).toBe(1);
    f.frames.splice(0).forEach((frame) => frame.run());
    expect(written()).toEqual([
      [97, 32],
      [98, 32, 99, 32],
    ]);
    f.widget.process();
    await settle();
    expect(f.acks()).toEqual([2]);
    // Idle again: the next piece goes in at once, without a frame.
    stream.frame({ seq: 3, data: Uint8Array.of(100) });
    expect(written()).toEqual([[100]]);
    expect(f.frames).toEqual([]);
    // While it parses, a hidden window asks for a task instead of a frame.
    f.hidden = true;
    stream.frame({ seq: 4, data: Uint8Array.of(101) });
    expect(f.frames.map((frame) => frame.hidden)).toEqual([true]);
  });

  it('reports output once per task, after the task that wrote it', async () => {
    const f = new Fixture('spawn');
    const stream = await f.open({ shellProcessId: 7 });
    stream.frame({ seq: 0, data: Uint8Array.of(97) });
    // Written at once, reported later: the echo of a key does not wait for the listeners of output.
    expect(f.widget.queue.length).toBe(1);
    expect(f.outputs).toBe(0);
    f.widget.process();
    stream.frame({ seq: 1, data: Uint8Array.of(98) });
    stream.frame({ seq: 2, data: Uint8Array.of(99) });
    await settle();
    expect(f.outputs).toBe(1);
    f.process();
    stream.frame({ seq: 3, data: Uint8Array.of(100) });
    await settle();
    expect(f.outputs).toBe(2);
  });

  it('writes gathered live output before a replayed piece that follows it', async () => {
    const f = new Fixture('attach');
    const stream = await f.open({ version: 1 });
    stream.frame({ seq: 0, data: Uint8Array.of(1) });
    stream.frame({ seq: 1, data: Uint8Array.of(2), replayed: { size: { cols: 80, rows: 24 }, last: true } });
    f.process();
    await settle();
    expect(f.widget.resizes).toEqual([]);
    expect(f.reports).toEqual(['spawned attach', 'replayed']);
    expect(f.acks()).toEqual([1]);
  });

  it('reports a failed start and ends a replay that never came', async () => {
    const f = new Fixture('attach');
    f.bridge.register(f.widget as unknown as TerminalWidget);
    await settle();
    f.transport.lastStream.reject(new HostError('sessionNotFound', 'No session runs under t1'));
    await settle();
    expect(f.reports).toEqual(['replayed', 'failed attach HostError: No session runs under t1']);
  });

  it('ignores frames of an earlier start after a restart', async () => {
    const f = new Fixture('spawn');
    const first = await f.open({ shellProcessId: 7 });
    first.frame({ seq: 0, data: Uint8Array.of(1) });
    f.bridge.restart('spawn');
    await settle();
    const second = f.transport.lastStream;
    second.resolve({ shellProcessId: 8 });
    await settle();
    first.frame({ seq: 1, data: Uint8Array.of(2) });
    f.process();
    second.frame({ seq: 0, data: Uint8Array.of(3) });
    f.process();
    await settle();
    expect(first.closed).toBe(true);
    expect(f.widget.queue).toEqual([]);
    expect(f.transport.calls.filter((call) => call[0] === 'pty_ack')).toEqual([['pty_ack', 't1', second.channel, 0]]);
  });

  it('counts the bytes received for the widget and those it has parsed, live, replayed or of an earlier start', async () => {
    const f = new Fixture('attach');
    const first = await f.open({ version: 1 });
    const progress = () => [f.bridge.progress.received, f.bridge.progress.parsed];
    first.frame({ seq: 0, data: new Uint8Array(5), replayed: { size: { cols: 80, rows: 24 }, last: true } });
    first.frame({ seq: 1, data: new Uint8Array(3) });
    first.frame({ seq: 2, data: new Uint8Array(4) });
    await settle();
    expect(progress()).toEqual([12, 0]);
    f.widget.process();
    expect(progress()).toEqual([12, 8]);
    // The batch still waiting for its frame belongs to the start that a restart ends: dropped, it counts as done.
    f.bridge.restart('attach');
    await settle();
    f.process();
    expect(progress()).toEqual([12, 12]);
  });

  it('writes a large gathering in slices, large pieces alone, and acknowledges each slice once it is parsed', async () => {
    const f = new Fixture('spawn');
    const stream = await f.open({ shellProcessId: 7 });
    const small = WRITE_SLICE_BYTES / 16;
    const large = WRITE_ALONE_BYTES * 2;
    // One piece that finds the widget idle, then eighteen small ones, a large one and two small ones gathered.
    const sizes = [1, ...new Array<number>(18).fill(small), large, small, small];
    sizes.forEach((size, seq) => stream.frame({ seq, data: new Uint8Array(size).fill(seq) }));
    await settle();
    f.frames.splice(0).forEach((frame) => frame.run());
    const writes = f.widget.queue.slice(1);
    expect(writes.map((write) => write.data.length)).toEqual([16 * small, 2 * small, large, 2 * small]);
    // Nothing lost or reordered on the way.
    const bytes = writes.flatMap((write) => Array.from(write.data as Uint8Array));
    expect(bytes).toEqual(sizes.slice(1).flatMap((size, i) => new Array<number>(size).fill(i + 1)));
    f.widget.queue.shift()!.done?.();
    f.widget.queue.shift()!.done?.();
    await settle();
    expect(f.acks()).toEqual([16]);
    f.widget.process();
    await settle();
    expect(f.acks()).toEqual([16, 21]);
  });

  it('reuses the buffer of a joined slice only once the widget has parsed it, never one it still has to read', async () => {
    const f = new Fixture('spawn');
    const stream = await f.open({ shellProcessId: 7 });
    const small = WRITE_SLICE_BYTES / 8;
    let seq = 0;
    const gather = (frames: number) => {
      for (let i = 0; i < frames; i++, seq++) stream.frame({ seq, data: new Uint8Array(small).fill(seq & 0xff) });
    };
    gather(1);
    await settle();
    const parsed: number[] = [];
    const parse = (count: number) => {
      for (const write of f.widget.queue.splice(0, count)) {
        parsed.push(...Array.from(write.data as Uint8Array));
        write.done?.();
      }
    };
    // Round after round, slices are written while earlier ones still wait to be parsed, and some parsed in
    // between: what each slice holds when the widget reads it is what came.
    for (let round = 0; round < 6; round++) {
      gather(16);
      await settle();
      f.frames.splice(0).forEach((frame) => frame.run());
      parse(round % 2 === 0 ? 1 : 2);
    }
    parse(f.widget.queue.length);
    await settle();
    expect(parsed).toEqual(Array.from({ length: seq }, (_, n) => new Array<number>(small).fill(n & 0xff)).flat());
    expect(f.acks().at(-1)).toBe(seq - 1);
  });
});
