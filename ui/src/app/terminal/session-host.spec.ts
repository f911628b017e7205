import { BehaviorSubject, firstValueFrom } from 'rxjs';
import { HostError } from '../bridge/host-error';
import { VELTO_SESSION_TOKEN } from '../core/host-records';
import { defaultSettings } from '../core/settings';
import { HANDSHAKE_WATCH_MS, HostFact, SessionHost, SessionRuntime } from './session-host';
import { WebglContextPool } from './webgl-context-pool';
import { FakePtyTransport, settle } from './testing/fake-pty-transport';
import { installWidgetDom, writeTo } from './testing/dom';

const BASH = { shell_type: 'Bash' as const, path: '/bin/bash' };
const INTEGRATED = { ...BASH, enable_shell_integration: true };

class Fixture {
  readonly transport = new FakePtyTransport();
  readonly reports: [string, string, Record<string, unknown>][] = [];
  readonly facts: HostFact[] = [];
  readonly processes = {
    processTree: vi.fn(async () => ({ rootProcessId: 1 }) as never),
    terminateProcess: vi.fn(async () => undefined),
    terminateForegroundJob: vi.fn(async () => undefined),
  };
  readonly host: SessionHost;

  constructor(host?: string) {
    this.host = new SessionHost({
      transport: this.transport,
      processes: this.processes,
      settings: { current: defaultSettings(), changes$: new BehaviorSubject(defaultSettings()) },
      reporter: {
        report: (error, source, context) => this.reports.push([source, String(error), context]),
        warn: (message, source) => this.reports.push([source, message, {}]),
      },
      pool: new WebglContextPool(),
      backend: { os: 'linux', host },
      isWindowHidden: () => false,
    });
    this.host.facts$.subscribe((fact) => this.facts.push(fact));
  }

  get runtime(): SessionRuntime {
    return this.host.runtime;
  }

  // Starts t1 and settles the opening command with `answer` (an error rejects it).
  async start(answer: unknown, running?: string, profile: typeof BASH = BASH): Promise<void> {
    this.host.initialize('t1', profile);
    if (running) this.host.showRunning(running);
    this.host.start();
    await settle();
    if (answer instanceof Error) this.transport.lastStream.reject(answer);
    else this.transport.lastStream.resolve(answer);
    await settle();
  }
}

describe('SessionHost', () => {
  beforeAll(installWidgetDom);

  it('spawns with a fresh session token in the profile and runs', async () => {
    const f = new Fixture();
    await f.start({ shellProcessId: 9 });
    const [command, request] = f.transport.calls[0] as [string, { profile: { env: Record<string, string> } }];
    expect(command).toBe('pty_spawn');
    expect(request.profile.env[VELTO_SESSION_TOKEN]).toMatch(/^[0-9a-f]{32}$/);
    expect(request.profile.env[VELTO_SESSION_TOKEN]).toBe(f.host.sessionToken);
    expect(f.runtime).toEqual({ kind: 'running' });
  });

  it('keeps text written for the shell while it starts and sends it, in order, once it runs', async () => {
    const f = new Fixture();
    f.host.initialize('t1', BASH);
    f.host.start();
    await settle();
    f.host.writeRaw('cd /tmp');
    f.host.writeRaw('\r');
    expect(f.transport.commands()).toEqual(['pty_spawn']);
    f.transport.lastStream.resolve({ shellProcessId: 9 });
    await settle();
    expect(f.transport.calls.filter((call) => call[0] === 'pty_write')).toEqual([['pty_write', 't1', 'cd /tmp\r']]);
  });

  it.each([
    ['takes the keyboard as its widget opens when nothing else took it meanwhile', false],
    ['leaves the keyboard where it went meanwhile', true],
  ])('asked for the focus before it was shown, it %s', async (_name, moved) => {
    const f = new Fixture();
    await f.start({ shellProcessId: 9 });
    const before = document.body.appendChild(document.createElement('input'));
    const other = document.body.appendChild(document.createElement('input'));
    before.focus();
    f.host.focus();
    if (moved) other.focus();
    f.host.attach(document.body.appendChild(document.createElement('div')));
    const textarea = f.host.renderer.terminal.textarea;
    expect(document.activeElement).toBe(moved ? other : textarea);
    f.host.close(true);
    before.remove();
    other.remove();
  });

  it('attaches to a running shell with its own token', async () => {
    const f = new Fixture();
    await f.start({ version: 3 }, 'a'.repeat(32));
    expect(f.transport.commands()).toEqual(['pty_attach']);
    expect(f.host.sessionToken).toBe('a'.repeat(32));
    expect(f.runtime.kind).toBe('running');
  });

  it('refuses to start before it knows its terminal, and a profile without a shell type', () => {
    const f = new Fixture();
    expect(() => f.host.start()).toThrow('SessionHost must be initialized before start');
    expect(() => f.host.initialize('t1', {} as never)).toThrow('Shell profile must define a shell type.');
  });

  const failures: { name: string; running?: string; error: HostError; runtime: string; fact?: string; reported: boolean }[] = [
    { name: 'a shell that already runs', error: new HostError('shellAlreadyRuns', 'runs'), runtime: 'starting', fact: 'shellAlreadyRuns', reported: false },
    {
      name: 'an attach to a gone shell',
      running: 'x',
      error: new HostError('sessionNotFound', 'gone'),
      runtime: 'starting',
      fact: 'shellGone',
      reported: false,
    },
    {
      name: 'an attach over a lost connection',
      running: 'x',
      error: new HostError('connectionLost', 'lost'),
      runtime: 'exited',
      fact: 'exited',
      reported: false,
    },
    { name: 'any other failure', error: new HostError('spawnFailed', 'no bash here'), runtime: 'failed', reported: true },
  ];
  for (const c of failures) {
    it(`turns ${c.name} into its status`, async () => {
      const f = new Fixture();
      await f.start(c.error, c.running);
      expect(f.runtime.kind).toBe(c.runtime);
      expect(f.facts.map((fact) => fact.kind)).toEqual(c.fact ? [c.fact] : []);
      expect(f.reports.length > 0).toBe(c.reported);
      if (c.runtime === 'failed') expect(f.runtime).toEqual({ kind: 'failed', reason: 'no bash here' });
    });
  }

  it('retries a lost terminal with a new spawn of the same id, never a shell that ended by itself', async () => {
    const f = new Fixture();
    await f.start({ shellProcessId: 9 });
    f.transport.emit('pty-exit:t1', { reason: { kind: 'exited', code: 0 } });
    f.host.retry();
    expect(f.transport.commands()).toEqual(['pty_spawn']);

    const lost = new Fixture();
    await lost.start({ shellProcessId: 9 });
    lost.transport.emit('pty-exit:t1', { reason: { kind: 'connectionLost' } });
    expect(lost.runtime).toEqual({ kind: 'exited', exit: { kind: 'connectionLost' } });
    lost.host.retry();
    await settle();
    expect(lost.runtime.kind).toBe('starting');
    expect(lost.transport.commands()).toEqual(['pty_spawn', 'pty_spawn']);
    expect((lost.transport.calls[1][1] as { terminalId: string }).terminalId).toBe('t1');
  });

  it('shows a take-over and its hand-back', async () => {
    const f = new Fixture();
    await f.start({ shellProcessId: 9 });
    const by = { name: 'velto', machine: 'm' };
    f.transport.emit('pty-session-state:t1', { version: 5, shown: { kind: 'other', by }, readers: [], stopped: false, ended: null });
    expect(f.runtime).toEqual({ kind: 'takenOver', takenBy: by });
    f.transport.emit('pty-session-state:t1', { version: 6, shown: { kind: 'nobody', yours: true }, readers: [], stopped: false, ended: null });
    expect(f.facts.map((fact) => fact.kind)).toContain('handedBack');
  });

  describe('following a shell shown elsewhere', () => {
    const first = { name: 'desk', machine: 'M1' };
    const third = { name: 'laptop', machine: 'M3' };
    const view = (version: number, shown: unknown, ended: unknown = null) => ({ version, shown, readers: [], stopped: false, ended });

    async function shownElsewhere(host?: string): Promise<Fixture> {
      const f = new Fixture(host);
      f.transport.answer = (command) => (command === 'pty_follow' ? view(2, { kind: 'other', by: first }) : undefined);
      f.host.initialize('t1', BASH);
      f.host.showRunning('a'.repeat(32), first);
      f.host.startShownElsewhere(first);
      await settle();
      return f;
    }

    it('names whoever shows the shell now, also a client that took it from the first', async () => {
      const f = await shownElsewhere();
      expect(f.transport.commands()).toEqual(['pty_follow']);
      expect(f.runtime).toEqual({ kind: 'takenOver', takenBy: first });
      f.transport.emit('pty-session-state:t1', view(3, { kind: 'other', by: third }));
      expect(f.runtime).toEqual({ kind: 'takenOver', takenBy: third });
    });

    it('starts a new shell there once the shell was ended, and reports its end once', async () => {
      const f = await shownElsewhere();
      f.transport.emit('pty-session-state:t1', view(3, { kind: 'other', by: first }, { kind: 'killedByAnotherClient' }));
      expect(f.runtime).toEqual({ kind: 'exited', exit: { kind: 'killedByAnotherClient' } });
      f.host.attach(document.body.appendChild(document.createElement('div')));
      f.host.retry();
      await settle();
      expect(f.transport.commands()).toEqual(['pty_follow', 'pty_spawn']);
      expect((f.transport.calls[1][1] as { terminalId: string }).terminalId).toBe('t1');
      f.transport.lastStream.resolve({ shellProcessId: 4 });
      await settle();
      expect(f.runtime).toEqual({ kind: 'running' });
      f.host.writeRaw('ls\r');
      await settle();
      expect(f.transport.calls.at(-1)).toEqual(['pty_write', 't1', 'ls\r']);
      f.transport.emit('pty-session-state:t1', view(9, { kind: 'you' }, { kind: 'exited', code: 0 }));
      expect(f.facts.filter((fact) => fact.kind === 'exited')).toHaveLength(2);
      f.host.close(true);
    });

    it('on a paired machine reconnects by attaching, never by spawning', async () => {
      const f = await shownElsewhere('M2');
      f.transport.emit('pty-exit:t1', { reason: { kind: 'connectionLost' } });
      f.host.retry();
      await settle();
      expect(f.transport.commands()).toEqual(['pty_follow', 'pty_attach']);
      f.host.close(false);
    });

    it('keeps following a shell whose take-over the host refused, and says why', async () => {
      const f = new Fixture();
      f.transport.answer = (command) => (command === 'pty_follow' ? view(5, { kind: 'other', by: first }) : undefined);
      await f.start(new HostError('borrowed', 'desk shows this shell now.'), 'a'.repeat(32));
      // The host's view names the client that keeps the shell.
      expect(f.runtime).toEqual({ kind: 'takenOver', takenBy: first, refusal: 'desk shows this shell now.' });
      expect(f.transport.commands()).toEqual(['pty_attach', 'pty_follow']);
      expect(f.reports).toEqual([]);
      // The shell is handed back: the pane hears of it like any pane shown elsewhere.
      f.transport.emit('pty-session-state:t1', view(6, { kind: 'nobody', yours: true }));
      expect(f.facts.map((fact) => fact.kind)).toEqual(['handedBack']);
    });
  });

  describe('reading along', () => {
    const by = { name: 'desk', machine: 'M1' };
    const view = (version: number, shown: unknown, extra: object = {}) => ({ version, shown, readers: [], stopped: false, ended: null, ...extra });
    const text = (value: string) => new TextEncoder().encode(value);

    async function readingAlong(): Promise<{ f: Fixture; element: HTMLElement; handle: { dispose(): void } }> {
      const f = new Fixture();
      f.transport.answer = (command) => (command === 'pty_follow' ? view(2, { kind: 'other', by }) : undefined);
      f.host.initialize('t1', BASH);
      f.host.startShownElsewhere(by);
      await settle();
      const element = document.body.appendChild(document.createElement('div'));
      const handle = f.host.readAlong(element);
      await settle();
      return { f, element, handle };
    }

    it("shows the other client's output read-only at its size, and starts again when the stream ends", async () => {
      const { f, handle } = await readingAlong();
      const seen: boolean[] = [];
      f.host.readsAlong$.subscribe((reads) => seen.push(reads));
      expect(f.transport.commands()).toEqual(['pty_follow', 'pty_watch']);
      const stream = f.transport.lastStream;
      stream.resolve({ version: 3 });
      stream.frame({ seq: 0, data: text('hello from the desk') });
      stream.frame({ seq: 1, data: new Uint8Array(), resized: { cols: 50, rows: 12 } });
      const terminal = f.host.readAlongTerminal!;
      await writeTo(terminal, '');
      expect(terminal.buffer.active.getLine(0)!.translateToString(true)).toBe('hello from the desk');
      expect([terminal.cols, terminal.rows]).toEqual([50, 12]);
      expect(terminal.options.disableStdin).toBe(true);
      // The acknowledgement goes out at the end of the parse's turn.
      await settle();
      expect(f.transport.calls).toContainEqual(['pty_ack', 't1', stream.channel, 1]);

      f.transport.emit('pty-watch-ended:t1', null);
      await writeTo(terminal, '');
      await settle();
      expect(f.transport.commands().filter((command) => command === 'pty_watch')).toHaveLength(2);
      expect(seen).toEqual([true]);
      f.transport.lastStream.resolve({ version: 4 });
      handle.dispose();
      await settle();
      expect(f.transport.commands().at(-1)).toBe('pty_unwatch');
    });

    it('takes the size of the terminal it reads along from the answer, unless a frame brought a newer one first', async () => {
      const sized = await readingAlong();
      sized.f.transport.lastStream.resolve({ version: 3, size: { cols: 61, rows: 11 } });
      await settle();
      const terminal = sized.f.host.readAlongTerminal!;
      await writeTo(terminal, '');
      expect([terminal.cols, terminal.rows]).toEqual([61, 11]);
      sized.handle.dispose();

      const resized = await readingAlong();
      resized.f.transport.lastStream.frame({ seq: 0, data: new Uint8Array(), resized: { cols: 50, rows: 12 } });
      resized.f.transport.lastStream.resolve({ version: 3, size: { cols: 61, rows: 11 } });
      await settle();
      const other = resized.f.host.readAlongTerminal!;
      await writeTo(other, '');
      expect([other.cols, other.rows]).toEqual([50, 12]);
      resized.handle.dispose();
    });

    it('gives up reading along once the showing client stops it, until another client shows the shell', async () => {
      const { f } = await readingAlong();
      const seen: boolean[] = [];
      f.host.readsAlong$.subscribe((reads) => seen.push(reads));
      f.transport.lastStream.resolve({ version: 3 });
      f.transport.emit('pty-session-state:t1', view(4, { kind: 'other', by }, { stopped: true }));
      expect(seen).toEqual([true, false]);
      expect(f.runtime.kind).toBe('takenOver');
      f.transport.emit('pty-session-state:t1', view(5, { kind: 'other', by: { name: 'laptop', machine: 'M3' } }));
      expect(seen).toEqual([true, false, true]);
    });

    it('tells the showing pane who reads along', async () => {
      const f = new Fixture();
      await f.start({ shellProcessId: 9 });
      f.transport.emit('pty-session-state:t1', view(7, { kind: 'you' }, { readers: [by] }));
      expect(f.host.readers$.value).toEqual([by]);
      expect(await firstValueFrom(f.host.readsAlong$)).toBe(false);
    });
  });

  it('watches for the integration after a retry spawns where the pane first attached', async () => {
    vi.useFakeTimers();
    try {
      const f = new Fixture();
      f.host.initialize('t1', INTEGRATED);
      f.host.showRunning('a'.repeat(32));
      f.host.start();
      await vi.advanceTimersByTimeAsync(0);
      f.transport.lastStream.resolve({ version: 1 });
      await vi.advanceTimersByTimeAsync(0);
      f.transport.emit('pty-exit:t1', { reason: { kind: 'ptyFailed' } });
      f.host.retry();
      await vi.advanceTimersByTimeAsync(0);
      expect(f.transport.commands()).toEqual(['pty_attach', 'pty_spawn']);
      f.transport.lastStream.resolve({ shellProcessId: 9 });
      await vi.advanceTimersByTimeAsync(HANDSHAKE_WATCH_MS);
      expect(f.facts).toContainEqual({ kind: 'integrationMissing', shellType: 'Bash' });
    } finally {
      vi.useRealTimers();
    }
  });

  it('reports lost chunks and failed acknowledgements as degraded output', async () => {
    const f = new Fixture();
    await f.start({ shellProcessId: 9 });
    f.transport.answer = (command) => (command === 'pty_ack' ? new HostError('io', 'no ack') : undefined);
    f.transport.lastStream.listener.onChunksLost(4, 6);
    f.host.pty.ack(3);
    await settle();
    expect(f.facts.filter((fact) => fact.kind === 'outputDegraded')).toEqual([
      { kind: 'outputDegraded', reason: 'chunksLost', detail: 'PTY output chunks 4..5 were lost in transit and skipped' },
      { kind: 'outputDegraded', reason: 'ackFailed', detail: 'no ack' },
    ]);
    expect(f.reports.map((report) => [report[0], report[2]['operation']])).toEqual([
      ['Pty', 'onData'],
      ['Pty', 'ack'],
    ]);
  });

  it('asks for processes only once it knows its terminal', async () => {
    const f = new Fixture();
    await expect(f.host.getProcessTree()).rejects.toThrow('Session has no terminal id yet.');
    await expect(f.host.terminateForegroundJob()).rejects.toThrow('Session has no terminal id yet.');
    f.host.initialize('t1', BASH);
    await f.host.terminateProcess(77);
    expect(f.processes.terminateProcess).toHaveBeenCalledWith('t1', 77);
  });

  it('writes a pending snapshot into the attached widget before the output of the shell it starts at once', async () => {
    const f = new Fixture();
    f.host.initialize('t1', BASH);
    f.host.restore({ version: 3, scrollback: 'earlier output\r\n\u001b[8m^^#4\u001b[0m', commands: [] });
    f.host.restore({ version: 2, scrollback: 'ignored', commands: [] });
    expect(f.host.snapshot(100).scrollback).toBe('earlier output\r\n\u001b[8m^^#4\u001b[0m');
    const pane = document.createElement('div');
    document.body.append(pane);
    f.host.attach(pane);
    f.host.start();
    await settle();
    expect(f.transport.commands()).toEqual(['pty_spawn']);
    // The shell answers before its pane's kept output is written: its words go below that output.
    f.transport.lastStream.resolve({ shellProcessId: 9 });
    f.transport.lastStream.frame({ seq: 0, data: new TextEncoder().encode('prompt') });
    const terminal = f.host.renderer.terminal;
    const lines = () => Array.from({ length: 3 }, (_, y) => terminal.buffer.active.getLine(y)!.translateToString(true));
    await vi.waitFor(
      async () => {
        await writeTo(terminal, '');
        expect(lines()).toEqual(['earlier output', 'VELTO:RESTORE-BOUNDARY', 'prompt']);
      },
      { timeout: 2000 },
    );
    expect(pane.querySelector('.session-host')).not.toBeNull();
    f.host.close(true);
    expect(pane.querySelector('.session-host')).toBeNull();
    expect(f.runtime).toEqual({ kind: 'closed' });
  });

  it('lets the shell go when the pane closes with it, and keeps it when the pane only goes', async () => {
    const ends = new Fixture();
    await ends.start({ shellProcessId: 9 });
    ends.host.close(true);
    expect(ends.transport.commands()).toEqual(['pty_spawn', 'pty_pane_closed']);

    const stays = new Fixture();
    await stays.start({ shellProcessId: 9 });
    stays.host.close(false);
    expect(stays.transport.commands()).toEqual(['pty_spawn']);
    expect(stays.transport.lastStream.closed).toBe(true);
  });

  describe('with shell integration', () => {
    const text = (value: string) => new TextEncoder().encode(value);

    async function output(f: Fixture, data: string, seq: number): Promise<void> {
      f.transport.lastStream.frame({ seq, data: text(data) });
      // Live output reaches the widget at the next frame (a task where there are no frames), after which
      // the widget parses in order: once an empty write is through, the frame is too.
      await new Promise<void>((resolve) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => resolve()) : setTimeout(resolve, 0)));
      await new Promise<void>((resolve) => f.host.renderer.terminal.write('', resolve));
    }

    it('reads the reports of its shell, anchors the prompt markers and ends commands with their exit code', async () => {
      const f = new Fixture();
      f.host.attach(document.body.appendChild(document.createElement('div')));
      await f.start({ shellProcessId: 9 }, undefined, INTEGRATED);
      const token = f.host.sessionToken!;
      await output(
        f,
        `\u001b]733;VELTO:CAPS;token=${token};shell=bash;os=linux;distro=;shellVersion=5.2;nativeActions=replaceCurrentInput;bracketedPaste=true;degraded=;\u001b\\`,
        1,
      );
      await output(
        f,
        `\u001b]733;VELTO:PROMPT;token=${token};returnCode=0;user=me;machine=box;directory=/home/me;id=1;command=;commandExists=true;\u001b\\\r\n\u001b[8m^^#1\u001b[0m\r\n`,
        2,
      );
      expect(f.host.model.state.sessionCapabilities?.nativeActions).toEqual(['replaceCurrentInput']);
      expect(f.host.markers.markers.map((marker) => marker.id)).toEqual(['1']);
      f.host.model.startCommand('false');
      await output(
        f,
        `\u001b]733;VELTO:PROMPT;token=${token};returnCode=1;user=me;machine=box;directory=/home/me;id=2;command=false;commandExists=true;\u001b\\\r\n\u001b[8m^^#2\u001b[0m\r\n`,
        3,
      );
      // A report with another token is dropped.
      await output(f, `\u001b]733;VELTO:PROMPT;token=${'0'.repeat(32)};id=3;\u001b\\`, 4);
      expect(f.host.model.commands.all.map((entry) => [entry.id, entry.command, entry.returnCode])).toEqual([
        ['1', 'false', 1],
        ['2', undefined, undefined],
      ]);
      expect(f.host.markers.markers.map((marker) => marker.id)).toEqual(['1', '2']);
      expect(f.facts.map((fact) => fact.kind)).toContain('commandCompleted');
      expect(f.host.snapshot(100).commands.map((command) => command.id)).toEqual(['1000000000000001']);
      f.host.close(true);
    });

    it('tells of a shell that never announces its integration', async () => {
      vi.useFakeTimers();
      try {
        const started = async (profile: typeof BASH) => {
          const f = new Fixture();
          f.host.initialize('t1', profile);
          f.host.start();
          await vi.advanceTimersByTimeAsync(0);
          f.transport.lastStream.resolve({ shellProcessId: 9 });
          await vi.advanceTimersByTimeAsync(0);
          return f;
        };
        const f = await started(INTEGRATED);
        await vi.advanceTimersByTimeAsync(HANDSHAKE_WATCH_MS);
        expect(f.facts).toContainEqual({ kind: 'integrationMissing', shellType: 'Bash' });
        const plain = await started(BASH);
        await vi.advanceTimersByTimeAsync(HANDSHAKE_WATCH_MS);
        expect(plain.facts.map((fact) => fact.kind)).not.toContain('integrationMissing');
      } finally {
        vi.useRealTimers();
      }
    });
  });
});
