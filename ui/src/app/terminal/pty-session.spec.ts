import { HostError } from '../bridge/host-error';
import { SessionState, Shown } from '../core/host-records';
import { PtyFault, PtySession } from './pty-session';
import { FakePtyTransport, settle } from './testing/fake-pty-transport';

const BASH = { shell_type: 'Bash' as const, path: '/bin/bash' };
const SIZE = { cols: 80, rows: 24 };
const M = { name: 'velto', machine: 'm' };

function view(version: number, shown: Shown, extra: Partial<SessionState> = {}): SessionState {
  return { version, shown, readers: [], stopped: false, ended: null, ...extra };
}

class Fixture {
  readonly transport = new FakePtyTransport();
  readonly faults: PtyFault[] = [];
  readonly events: string[] = [];
  readonly session: PtySession;

  constructor(host?: string) {
    this.session = new PtySession(this.transport, { host, integrationVersion: '1.3.1' });
    this.session.faults$.subscribe((fault) => this.faults.push(fault));
    this.session.onTakenOver((by) => this.events.push(`takenOver ${by.machine}`));
    this.session.onHandedBack((by) => this.events.push(`handedBack ${by.machine}`));
  }

  // Spawns t1 and lets the host accept it.
  async live(): Promise<void> {
    const spawned = this.session.spawn('t1', BASH, SIZE, () => undefined);
    await settle();
    this.transport.lastStream.resolve({ shellProcessId: 42 });
    await spawned;
  }

  // Attaches to t1; the host answers with the given version once `answered` is called.
  attach(): { opened: Promise<void>; answer: (version: number) => Promise<void> } {
    const opened = this.session.attach('t1', () => undefined);
    return {
      opened,
      answer: async (version: number) => {
        await settle();
        this.transport.lastStream.resolve({ version });
        await opened;
      },
    };
  }

  state(payload: SessionState): void {
    this.transport.emit('pty-session-state:t1', payload);
  }

  sent(command: string): unknown[][] {
    return this.transport.calls.filter((call) => call[0] === command);
  }
}

describe('PtySession', () => {
  it('spawns with the options and sends input and sizes only while live', async () => {
    const f = new Fixture();
    f.session.write('early');
    const spawned = f.session.spawn('t1', BASH, SIZE, () => undefined);
    expect(f.session.state.kind).toBe('opening');
    await settle();
    f.session.resize({ cols: 100, rows: 30 });
    f.session.resize({ cols: 120, rows: 40 });
    f.session.resize({ cols: 0, rows: 40 });
    f.session.write('while opening');
    f.transport.lastStream.resolve({ shellProcessId: 42 });
    await spawned;
    expect(f.session.isLive).toBe(true);
    f.session.write('ls\r');
    f.session.resize({ cols: 90.5, rows: 30 });
    expect(f.transport.calls).toEqual([
      ['pty_spawn', { terminalId: 't1', size: SIZE, profile: BASH, integrationVersion: '1.3.1' }],
      ['pty_resize', 't1', { cols: 120, rows: 40 }],
      ['pty_write', 't1', 'ls\r'],
    ]);
  });

  it('refuses to start a shell on a paired machine, and to open once disposed', async () => {
    await expect(new Fixture('m').session.spawn('t1', BASH, SIZE, () => undefined)).rejects.toThrow('A shell on another machine is never started from here.');
    const f = new Fixture();
    f.session.dispose();
    await expect(f.session.attach('t1', () => undefined)).rejects.toThrow('The PTY is disposed.');
  });

  it('goes back to idle and closes the output when the opening fails', async () => {
    const f = new Fixture();
    const spawned = f.session.spawn('t1', BASH, SIZE, () => undefined);
    await settle();
    f.transport.lastStream.reject(new HostError('spawnFailed', 'no shell'));
    await expect(spawned).rejects.toThrow('no shell');
    expect(f.session.state.kind).toBe('idle');
    expect(f.transport.lastStream.closed).toBe(true);
  });

  it('throws when it was closed while the listeners were registered', async () => {
    const f = new Fixture();
    let release = () => undefined as void;
    f.transport.listening = new Promise<void>((resolve) => (release = resolve));
    const attached = f.session.attach('t1', () => undefined);
    f.session.release();
    release();
    await expect(attached).rejects.toThrow('The PTY was closed while it opened.');
    expect(f.transport.listenerCount()).toBe(0);
    expect(f.transport.streams).toEqual([]);
  });

  it('asks for the stream within the call when its listeners are in place at once, and ends a shell closed meanwhile', async () => {
    const f = new Fixture();
    f.transport.registersAtOnce = true;
    const spawned = f.session.spawn('t1', BASH, SIZE, () => undefined);
    expect(f.sent('pty_spawn')).toHaveLength(1);
    expect(f.transport.listenerCount()).toBe(3);
    f.session.dispose();
    expect(f.transport.lastStream.closed).toBe(true);
    f.transport.lastStream.resolve({ shellProcessId: 42 });
    await spawned;
    expect(f.sent('pty_pane_closed')).toHaveLength(1);
    expect(f.transport.listenerCount()).toBe(0);
  });

  it('takes in the newest view held while opening once live, above the attach answer', async () => {
    const f = new Fixture();
    const readers: unknown[] = [];
    const { answer } = f.attach();
    await settle();
    f.state(view(4, { kind: 'you' }, { readers: [M] }));
    f.state(view(2, { kind: 'you' }, { readers: [] }));
    await answer(3);
    f.session.onReaders((list) => readers.push(list));
    f.state(view(4, { kind: 'you' }, { readers: [] }));
    expect(readers).toEqual([[M]]);
    f.state(view(5, { kind: 'you' }, { readers: [] }));
    expect(readers).toEqual([[M], []]);
  });

  it('is taken over once per client, handed back by nobody-yours, and takes an ended view of any version', async () => {
    const f = new Fixture();
    await f.live();
    const output = f.transport.lastStream;
    f.state(view(10, { kind: 'other', by: M }));
    f.state(view(11, { kind: 'other', by: { ...M } }));
    expect(output.closed).toBe(true);
    expect(f.session.state).toEqual({ kind: 'takenOver', terminalId: 't1', by: M });
    f.session.write('ignored');
    f.state(view(12, { kind: 'nobody', yours: true }));
    expect(f.session.state.kind).toBe('handedBack');
    expect(f.events).toEqual(['takenOver m', 'handedBack m']);

    const exits: unknown[] = [];
    f.session.onExit((exit) => exits.push(exit));
    f.state(view(1, { kind: 'nobody', yours: false }, { ended: { kind: 'exited', code: 3 } }));
    f.session.onExit((exit) => exits.push(['late', exit]));
    f.transport.emit('pty-exit:t1', { reason: { kind: 'hungUp' } });
    expect(exits).toEqual([{ kind: 'exited', code: 3 }, ['late', { kind: 'exited', code: 3 }]]);
    expect(f.sent('pty_write')).toEqual([]);
  });

  it('ignores a view whose version is not above the known one', async () => {
    const f = new Fixture();
    const { answer } = f.attach();
    await answer(7);
    f.state(view(7, { kind: 'other', by: M }));
    expect(f.session.state.kind).toBe('live');
    f.state(view(8, { kind: 'other', by: M }));
    expect(f.session.state.kind).toBe('takenOver');
  });

  it('lets the shell go only when disposed, also when that happened while opening', async () => {
    const released = new Fixture();
    await released.live();
    released.session.release();
    expect(released.sent('pty_pane_closed')).toEqual([]);

    const disposed = new Fixture();
    await disposed.live();
    disposed.session.dispose();
    disposed.session.dispose();
    expect(disposed.sent('pty_pane_closed')).toEqual([['pty_pane_closed', undefined, 't1']]);
    expect(disposed.session.state).toEqual({ kind: 'disposed', endsShell: true });

    const whileOpening = new Fixture();
    const spawned = whileOpening.session.spawn('t1', BASH, SIZE, () => undefined);
    await settle();
    whileOpening.session.dispose();
    whileOpening.transport.lastStream.resolve({ shellProcessId: 1 });
    await spawned;
    expect(whileOpening.transport.lastStream.closed).toBe(true);
    expect(whileOpening.sent('pty_pane_closed')).toEqual([['pty_pane_closed', undefined, 't1']]);

    const failedWhileOpening = new Fixture();
    const failed = failedWhileOpening.session.spawn('t1', BASH, SIZE, () => undefined);
    await settle();
    failedWhileOpening.session.dispose();
    failedWhileOpening.transport.lastStream.reject(new HostError('spawnFailed', 'no'));
    await expect(failed).rejects.toThrow();
    expect(failedWhileOpening.sent('pty_pane_closed')).toEqual([]);
  });

  it('follows a terminal shown elsewhere; a follow that finds no session reports it killed', async () => {
    const f = new Fixture();
    f.transport.answer = (command) => (command === 'pty_follow' ? view(3, { kind: 'other', by: M }) : undefined);
    await f.session.watchShownElsewhere('t1', M);
    expect(f.session.state).toEqual({ kind: 'takenOver', terminalId: 't1', by: M });
    f.state(view(4, { kind: 'nobody', yours: true }));
    expect(f.events).toEqual(['handedBack m']);

    const gone = new Fixture();
    const exits: unknown[] = [];
    gone.session.onExit((exit) => exits.push(exit));
    gone.transport.answer = () => new HostError('sessionNotFound', 'No session runs under t1');
    await gone.session.watchShownElsewhere('t1', M);
    expect(exits).toEqual([{ kind: 'killedByAnotherClient' }]);

    const broken = new Fixture();
    broken.transport.answer = () => new HostError('io', 'broken');
    await expect(broken.session.watchShownElsewhere('t1', M)).rejects.toThrow('broken');
  });

  it('reports faults of its commands except races, and lost chunks as onData', async () => {
    const f = new Fixture();
    await f.live();
    f.transport.answer = (command) => (command === 'pty_ack' ? new HostError('io', 'ack broke') : new HostError('connectionLost', 'gone'));
    f.session.ack(5);
    f.session.write('x');
    f.transport.lastStream.listener.onChunksLost(3, 6);
    await settle();
    expect(f.faults.map((fault) => [fault.operation, String(fault.error), fault.context])).toEqual([
      ['onData', 'Error: PTY output chunks 3..5 were lost in transit and skipped', { fromSeq: 3, toSeq: 6, terminalId: 't1' }],
      ['ack', 'HostError: ack broke', { terminalId: 't1', seq: 5 }],
    ]);
    expect(f.sent('pty_ack')).toEqual([['pty_ack', 't1', f.transport.lastStream.channel, 5]]);
  });

  it('sends what is typed while a line-editor action is on its way after its answer, in order, a refused one too', async () => {
    const f = new Fixture();
    await f.live();
    const answers: ((error?: Error) => void)[] = [];
    f.transport.answer = (command) =>
      command === 'pty_execute_line_editor_action'
        ? new Promise<void>((resolve, reject) => answers.push((error) => (error ? reject(error) : resolve())))
        : undefined;
    const order = () => f.transport.calls.slice(1).map((call) => (call[0] === 'pty_write' ? `write ${String(call[2])}` : `action ${String(call[2])}`));
    f.session.executeLineEditorAction('replaceCurrentInput', { text: 'ls' });
    f.session.write('\r');
    f.session.executeLineEditorAction('clearInput');
    f.session.write('x');
    await settle();
    // Enter must not overtake the action that puts the picked command on the line.
    expect(order()).toEqual(['action replaceCurrentInput']);
    answers.shift()!();
    await settle();
    expect(order()).toEqual(['action replaceCurrentInput', 'write \r', 'action clearInput']);
    answers.shift()!(new HostError('lineEditorUnavailable', 'no line editor'));
    await settle();
    expect(order()).toEqual(['action replaceCurrentInput', 'write \r', 'action clearInput', 'write x']);
    expect(f.faults.map((fault) => [fault.operation, String(fault.error)])).toEqual([['executeLineEditorAction', 'HostError: no line editor']]);
    // Nothing on its way: keys go at once.
    f.session.write('y');
    expect(order().at(-1)).toBe('write y');
    // An answer that never comes holds the keys back for a second at most.
    vi.useFakeTimers();
    try {
      f.session.executeLineEditorAction('clearInput');
      f.session.write('z');
      await vi.advanceTimersByTimeAsync(500);
      expect(order().at(-1)).toBe('action clearInput');
      await vi.advanceTimersByTimeAsync(600);
      expect(order().at(-1)).toBe('write z');
      // Its late answer sends nothing twice.
      answers.shift()!();
      await vi.advanceTimersByTimeAsync(0);
      expect(order().filter((entry) => entry === 'write z')).toHaveLength(1);
    } finally {
      vi.useRealTimers();
    }
  });

  it('reads along only while taken over; an ended watch keeps it, a stopped view ends it', async () => {
    const f = new Fixture();
    await expect(f.session.readAlong(() => undefined)).rejects.toThrow('Only a shell shown elsewhere is read along.');
    await f.live();
    f.state(view(10, { kind: 'other', by: M }));
    const ended: string[] = [];
    f.session.onReadAlongEnded(() => ended.push('ended'));
    f.session.onReadAlongStopped(() => ended.push('stopped'));
    const reading = f.session.readAlong(() => undefined);
    await settle();
    const watch = f.transport.lastStream;
    expect(watch.command).toBe('pty_watch');
    watch.resolve({ version: 10 });
    await reading;
    f.session.ackReadAlong(2);
    f.transport.emit('pty-watch-ended:t1', null);
    expect(watch.closed).toBe(true);
    f.state(view(11, { kind: 'other', by: M }, { stopped: true }));
    f.session.stopReadingAlong();
    await settle();
    expect(ended).toEqual(['ended', 'stopped']);
    expect(f.sent('pty_ack')).toEqual([['pty_ack', 't1', watch.channel, 2]]);
    expect(f.sent('pty_unwatch')).toEqual([]);
  });

  it("ends reading along by naming its watch's channel, after that watch was asked for", async () => {
    // The pane's next session may watch anew before this end arrives: the channel keeps that watch alive.
    const f = new Fixture();
    await f.live();
    f.state(view(10, { kind: 'other', by: M }));
    const reading = f.session.readAlong(() => undefined);
    await settle();
    const watch = f.transport.lastStream;
    f.session.stopReadingAlong();
    await settle();
    expect(f.sent('pty_unwatch')).toEqual([]);
    watch.resolve({ version: 10 });
    await reading;
    await settle();
    expect(f.sent('pty_unwatch')).toEqual([['pty_unwatch', 't1', undefined]]);
    expect(f.transport.unwatchedChannels).toEqual([watch.channel]);
  });
});
