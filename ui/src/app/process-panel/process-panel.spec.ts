import { TestBed } from '@angular/core/testing';
import { BehaviorSubject, firstValueFrom, of, Subject } from 'rxjs';
import { SessionFilesService } from '../core/services/session-services';
import { GridListService } from '../panes/grid-list.service';
import { PromptedCommandRunner } from '../questions/command-runs';
import { ProcessPromptDialogService } from '../questions/process-prompt-dialog';
import { SessionRegistry } from '../terminal/session-registry';
import { TerminalActivity } from '../window/terminal-services';
import { ProcessDetails, ProcessTreeSnapshot } from '../core/services/process-commands';
import { ShellContext } from '../shell-integration/shell-context';
import { Binding, BoundSession, BoundSessionDeps, BoundSessionService, BoundSessionTracker, BoundTerminal, NO_LONGER_ACTIVE, Runtime } from './bound-session';
import { filterForest, formatMemory, formatRuntime, PollTimers, ProcessInfoModel, processForest, processInfoLifecycle } from './process-info';

const BASH: ShellContext = { shellType: 'Bash', backendOs: 'linux' } as ShellContext;

class FakeTerminal implements BoundTerminal {
  readonly runtime$ = new BehaviorSubject<Runtime>('active');
  context: ShellContext | undefined = BASH;
  revision = 1;
  directory: string | undefined = '/home/u';
  busy = false;
  written: string[] = [];
  tree: () => Promise<ProcessTreeSnapshot> = async () => snapshot([]);
  terminated: number[] = [];
  failTerminate = false;
  constructor(public sessionToken: string | undefined) {}
  shellContext() {
    return this.context;
  }
  contextRevision() {
    return this.revision;
  }
  cwd() {
    return this.directory;
  }
  isBusy() {
    return this.busy;
  }
  writeRaw(text: string) {
    this.written.push(text);
  }
  processTree() {
    return this.tree();
  }
  async terminateProcess(processId: number) {
    if (this.failTerminate) throw new Error('no');
    this.terminated.push(processId);
  }
}

function proc(processId: number, parentProcessId: number | null, name: string, extra: Partial<ProcessDetails> = {}): ProcessDetails {
  return { processId, parentProcessId, name, currentWorkingDirectory: null, status: 'Sleeping', runTimeSeconds: 1, memoryBytes: 1024, ...extra };
}

function snapshot(descendants: ProcessDetails[]): ProcessTreeSnapshot {
  return { rootProcessId: 100, rootProcess: proc(100, 1, 'bash'), descendants };
}

function world() {
  const terminals = new Map<string, FakeTerminal>([
    ['A', new FakeTerminal('ta')],
    ['B', new FakeTerminal('tb')],
  ]);
  const focus = new Subject<string>();
  const runs: unknown[] = [];
  const ids = new BehaviorSubject<readonly string[]>(['A', 'B', 'gone']);
  const deps: BoundSessionDeps = {
    focus$: focus,
    terminalIds$: ids,
    lookup: (id) => terminals.get(id),
    run: async (request) => {
      runs.push(request);
      return { stdout: 'ok', stderr: '', exitCode: 0, truncated: false };
    },
    promptHandlers: () => ({}),
    readTextFile: async () => ({ content: '', truncated: false }),
    watch$: () => new Subject<void>(),
  };
  const tracker = new BoundSessionTracker(deps);
  const seen: Binding[] = [];
  tracker.binding$.subscribe((binding) => seen.push(binding));
  let latest: BoundSession = { status: 'unbound' };
  tracker.boundSession$.subscribe((bound) => (latest = bound));
  return { terminals, focus, tracker, seen, runs, handle: () => (latest.status === 'active' ? latest.handle : undefined) };
}

describe('bound session', () => {
  it('follows focus, holds, and lets go when the held terminal ends elsewhere', () => {
    const { terminals, focus, tracker, seen } = world();
    expect(tracker.current).toEqual({ status: 'unbound' });
    focus.next('A');
    focus.next('A');
    expect(tracker.current).toMatchObject({ status: 'active', identity: { terminalId: 'A', sessionToken: 'ta' }, mode: 'following' });
    tracker.hold();
    focus.next('B');
    expect(tracker.current).toMatchObject({ status: 'active', identity: { terminalId: 'A' }, mode: 'held' });
    terminals.get('A')!.runtime$.next('closing');
    expect(tracker.current).toMatchObject({ status: 'closing', identity: { terminalId: 'A' } });
    terminals.get('A')!.runtime$.next('closed');
    expect(tracker.current).toEqual({ status: 'unbound' });
    // Following again: the next focus binds, even of the terminal focused meanwhile.
    focus.next('B');
    expect(tracker.current).toMatchObject({ status: 'active', identity: { terminalId: 'B' }, mode: 'following' });
    expect(seen.map((binding) => binding.status)).toEqual(['unbound', 'active', 'active', 'closing', 'unbound', 'active']);
  });

  it('release binds to the last focused terminal; unknown terminals are unbound', () => {
    const { focus, tracker } = world();
    focus.next('A');
    tracker.hold();
    focus.next('B');
    tracker.release();
    expect(tracker.current).toMatchObject({ status: 'active', identity: { terminalId: 'B' }, mode: 'following' });
    focus.next('nope');
    expect(tracker.current).toEqual({ status: 'unbound' });
    tracker.hold();
    expect(tracker.current).toEqual({ status: 'unbound' });
  });

  it('refuses calls through a handle whose terminal changed or went away', async () => {
    const { terminals, focus, handle } = world();
    focus.next('A');
    const a = handle()!;
    await expect(a.processTree()).resolves.toBeDefined();
    terminals.get('A')!.sessionToken = 'new-shell';
    await expect(a.processTree()).rejects.toThrow(NO_LONGER_ACTIVE);
    expect(a.contextRevision).toBe(-1);
    expect(() => a.shellContext).toThrow('Bound session has ended.');
    focus.next('B');
    terminals.get('B')!.context = undefined;
    expect(() => handle()!.fs.normalizePath('/tmp')).toThrow("The bound session's context is not available (unknown shell).");
  });

  it('checks runs and input against the terminal context', async () => {
    const { terminals, focus, handle, runs } = world();
    focus.next('A');
    const a = handle()!;
    const terminal = terminals.get('A')!;
    expect(await a.run({ executable: 'git', args: ['status'], contextRevision: 0 })).toEqual({ status: 'rejected', reason: 'stale-context' });
    expect(await a.run({ executable: 'git', args: ['status'], contextRevision: 1 })).toMatchObject({ status: 'ran' });
    expect(runs[0]).toMatchObject({ terminalId: 'A', program: 'git', args: ['status'], cwd: '/home/u' });
    terminal.context = { shellType: 'Bash', backendOs: 'windows', wslDistroName: 'Debian' } as ShellContext;
    await a.run({ executable: 'git', args: ['log'], contextRevision: 1 });
    expect(runs[1]).toMatchObject({ program: 'wsl.exe', args: ['-d', 'Debian', 'git', 'log'] });
    terminal.directory = undefined;
    expect(await a.run({ executable: 'git', contextRevision: 1 })).toEqual({ status: 'rejected', reason: 'starting' });
    terminal.directory = '/x';
    terminal.busy = true;
    expect(a.insertInput('ls', 1)).toEqual({ status: 'rejected', reason: 'busy' });
    terminal.busy = false;
    expect(a.insertInput('ls', 1)).toEqual({ status: 'inserted' });
    expect(terminal.written).toEqual(['ls']);
    terminal.context = undefined;
    expect(a.insertInput('ls', 1)).toEqual({ status: 'rejected', reason: 'unknown-context' });
    focus.next('B');
    expect(await a.run({ executable: 'git', contextRevision: 1 })).toEqual({ status: 'rejected', reason: 'unbound' });
  });
});

describe('registered sessions', () => {
  it('hands out a run for every registered terminal, refused once its shell is replaced', async () => {
    const { terminals, tracker, runs } = world();
    const sessions = await firstValueFrom(tracker.sessions$);
    expect(sessions.map((session) => session.terminalId)).toEqual(['A', 'B']);
    const b = sessions[1];
    expect(b.contextRevision).toBe(1);
    expect(await b.run({ executable: 'ls', contextRevision: 1 })).toMatchObject({ status: 'ran' });
    expect(runs[0]).toMatchObject({ terminalId: 'B', program: 'ls' });
    terminals.get('B')!.sessionToken = 'other';
    expect(await b.run({ executable: 'ls', contextRevision: 1 })).toEqual({ status: 'rejected', reason: 'unbound' });
    expect(b.contextRevision).toBe(-1);
  });
});

describe('process tree display', () => {
  it('hangs descendants under their parents and drops orphans', () => {
    const forest = processForest(snapshot([proc(101, 100, 'vim'), proc(102, 101, 'sh'), proc(103, 999, 'lost'), proc(104, 100, 'sleep')]));
    expect(forest.map((node) => node.process.name)).toEqual(['vim', 'sleep']);
    expect(forest[0].children.map((node) => node.process.name)).toEqual(['sh']);
  });

  it('filters by name or pid digits, keeping the path to a match', () => {
    const forest = processForest(snapshot([proc(200, 100, 'make'), proc(4123, 200, 'cc1'), proc(300, 100, 'Node'), proc(301, 300, 'worker')]));
    const names = (nodes: ReturnType<typeof filterForest>): unknown[] => nodes.map((node) => [node.process.name, names(node.children)]);
    expect(names(filterForest(forest, '12'))).toEqual([['make', [['cc1', []]]]]);
    expect(names(filterForest(forest, 'node'))).toEqual([['Node', [['worker', []]]]]);
    expect(filterForest(forest, 'zzz')).toEqual([]);
  });

  it('formats memory and run time', () => {
    const memory: [number | null, string][] = [
      [null, '-'],
      [0, '0 B'],
      [512, '512.0 B'],
      [9, '9.00 B'],
      [1536, '1.50 KB'],
      [10 * 1024, '10.0 KB'],
      [5 * 1024 ** 3, '5.00 GB'],
    ];
    for (const [bytes, text] of memory) expect(formatMemory(bytes)).toBe(text);
    const runtime: [number | null, string][] = [
      [null, '-'],
      [5.9, '5s'],
      [65, '1m 5s'],
      [3725, '1h 2m 5s'],
    ];
    for (const [seconds, text] of runtime) expect(formatRuntime(seconds)).toBe(text);
  });
});

class ManualPoll implements PollTimers {
  ticks: (() => void)[] = [];
  every(_ms: number, tick: () => void) {
    this.ticks.push(tick);
    return () => (this.ticks = this.ticks.filter((t) => t !== tick));
  }
  fire() {
    this.ticks.forEach((tick) => tick());
  }
}

const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

describe('process information', () => {
  it('polls the bound terminal, keeps the snapshot on errors and clears it when unbound', async () => {
    const { terminals, focus, tracker } = world();
    const poll = new ManualPoll();
    const info = new ProcessInfoModel(tracker, poll);
    info.start();
    expect(info.state().binding.status).toBe('unbound');
    let calls = 0;
    terminals.get('A')!.tree = async () => (++calls === 2 ? Promise.reject(new Error('gone')) : snapshot([proc(101, 100, 'sleep')]));
    focus.next('A');
    expect(info.state().loading).toBe(true);
    await flush();
    expect(info.state()).toMatchObject({ loading: false, hasError: false });
    expect(info.state().snapshot?.descendants[0].name).toBe('sleep');
    poll.fire();
    await flush();
    expect(info.state().hasError).toBe(true);
    expect(info.state().snapshot).toBeDefined();
    focus.next('nope');
    expect(info.state()).toMatchObject({ snapshot: undefined, hasError: false, binding: { status: 'unbound' } });
    expect(poll.ticks).toHaveLength(0);
    info.stop();
  });

  it('skips a tick while a load runs', async () => {
    const { terminals, focus, tracker } = world();
    const poll = new ManualPoll();
    const info = new ProcessInfoModel(tracker, poll);
    let calls = 0;
    let finish: () => void = () => undefined;
    terminals.get('A')!.tree = () => {
      calls++;
      return new Promise((resolve) => (finish = () => resolve(snapshot([]))));
    };
    info.start();
    focus.next('A');
    poll.fire();
    expect(calls).toBe(1);
    finish();
    await flush();
    poll.fire();
    expect(calls).toBe(2);
    info.stop();
  });

  it('terminates once at a time, shows a failure only for its terminal, and stop releases a hold', async () => {
    const { terminals, focus, tracker } = world();
    const info = new ProcessInfoModel(tracker, new ManualPoll());
    info.start();
    focus.next('A');
    await flush();
    const a = terminals.get('A')!;
    const first = info.terminate(101);
    expect(info.state().terminating.has(101)).toBe(true);
    await info.terminate(101);
    await first;
    expect(a.terminated).toEqual([101]);
    expect(info.state().terminating.size).toBe(0);
    a.failTerminate = true;
    await info.terminate(102);
    expect(info.shownFailure()).toBe(102);
    focus.next('B');
    expect(info.shownFailure()).toBeUndefined();
    info.toggleHold();
    expect(info.state().held).toBe(true);
    info.stop();
    expect(tracker.current).toMatchObject({ mode: 'following' });
  });
});

describe('the process panel’s side-menu hooks', () => {
  it('make the service only when the panel first opens, then start and stop it with the panel', () => {
    const calls: string[] = [];
    let made = 0;
    const hooks = processInfoLifecycle(() => {
      made++;
      return { start: () => calls.push('start'), stop: () => calls.push('stop') };
    });
    hooks.onClose!();
    expect(made).toBe(0);
    hooks.onOpen!();
    hooks.onClose!();
    hooks.onOpen!();
    expect(made).toBe(1);
    expect(calls).toEqual(['start', 'stop', 'start']);
  });
});

describe('the window’s bound session', () => {
  // Made when a panel first needs it: the terminals were focused before, and no focus comes after.
  it('starts from the terminal that has the focus when it is made late', () => {
    const host = { sessionToken: 7, runtime$: of({ kind: 'running' }), model: { state: {} }, machine: { isInFullScreenMode: () => false } };
    TestBed.configureTestingModule({
      providers: [
        { provide: SessionRegistry, useValue: { all: () => [], get: (id: string) => (id === 'B' ? { host } : undefined), registered$: new Subject() } },
        { provide: GridListService, useValue: { getFocusedTerminalId: () => 'B' } },
        { provide: TerminalActivity, useValue: { cwdChanges$: new Subject() } },
        { provide: SessionFilesService, useValue: {} },
        { provide: PromptedCommandRunner, useValue: {} },
        { provide: ProcessPromptDialogService, useValue: {} },
      ],
    });
    const bound = TestBed.inject(BoundSessionService);
    expect(bound.current).toEqual({ status: 'active', identity: { terminalId: 'B', sessionToken: 7 }, mode: 'following' });
  });
});
