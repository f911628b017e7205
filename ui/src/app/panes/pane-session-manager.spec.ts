import { TestBed } from '@angular/core/testing';
import { BehaviorSubject, Subject } from 'rxjs';
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppBus } from '../core/app-bus';
import { HostError } from '../bridge/host-error';
import { FAULT_REPORTER } from '../core/fault-reporter';
import { Attached, ShellProfile } from '../core/host-records';
import { HostsService } from '../core/services/hosts-service';
import { HostFact, SessionRuntime } from '../terminal/session-host';
import { RunningShell, SessionHostOpener, SessionStart, ShellsFoundAtStart } from '../terminal/session-registry';
import { PANE_PROFILES, PaneSessionManager, showing } from './pane-session-manager';
import { PANE_VIEWS } from './terminal-pane';
import { NEW_SHELL_IN_PANE } from './pane-view';
import { WaitingPanes } from './waiting-panes';
import { paneOverlay } from './pane-overlays';
import { PtyTransport } from '../core/services/pty-transport';
import { ProcessCommands } from '../core/services/process-commands';
import { defaultSettings } from '../core/settings';
import { SettingsSource } from '../settings/settings-source';
import { DesktopAccess } from '../terminal/desktop-access';
import { HistoryRecording } from '../history-recording/history-recording';
import { SILENT_RECORDER } from '../history-recording/command-recorder';
import { FakePtyTransport, settle } from '../terminal/testing/fake-pty-transport';
import { installWidgetDom } from '../terminal/testing/dom';

const bash: ShellProfile = { shell_type: 'Bash', path: '/bin/bash', enable_shell_integration: true };
const found = (attached: Attached, token = 'tok', extra: Partial<ShellProfile> = {}) => ({
  profile: { shell_type: 'ZSH' as const, env: { VELTO_SESSION_TOKEN: token }, ...extra },
  attached,
});
const other = { name: 'Laptop', machine: 'M2' };

describe('showing a found shell', () => {
  it('takes it over only when asked, when nobody shows it, or when this window showed it', () => {
    const cases: [string, Parameters<typeof showing>[1], boolean, SessionStart['kind'], unknown][] = [
      ['attached nowhere', found({ to: 'nowhere' }), false, 'showRunning', undefined],
      ['another client shows it', found({ to: 'otherClient', by: other }), false, 'shownElsewhere', other],
      ['another client, taking over', found({ to: 'otherClient', by: other }), true, 'showRunning', undefined],
      ['unknown attachment', found({ to: 'unknown' }), false, 'shownElsewhere', {}],
      ['shown in this window', { ...found({ to: 'otherClient', by: other }), shownInThisWindow: true }, false, 'showRunning', undefined],
    ];
    for (const [name, description, takeOver, kind, by] of cases) {
      const start = showing(bash, description, takeOver);
      expect(start.kind, name).toBe(kind);
      expect('by' in start ? start.by : undefined, name).toEqual(by);
    }
  });

  it('keeps the configured profile with the found shell type and integration only with a token', () => {
    const start = showing(bash, found({ to: 'nowhere' }, 'abc'), false);
    expect(start.kind === 'showRunning' && start.shell).toMatchObject({
      profile: { shell_type: 'ZSH', path: '/bin/bash', enable_shell_integration: true },
      sessionToken: 'abc',
    });
    const off = showing(bash, found({ to: 'nowhere' }, 'abc', { enable_shell_integration: false }), false);
    expect(off.kind === 'showRunning' && off.shell.profile.enable_shell_integration).toBe(false);
    const noToken = showing(bash, { profile: { shell_type: 'Bash' } }, false);
    expect(noToken.kind === 'showRunning' && noToken.shell.profile.enable_shell_integration).toBe(false);
  });
});

class FakeSession {
  readonly runtime$ = new BehaviorSubject<SessionRuntime>({ kind: 'starting' });
  readonly facts$ = new Subject<HostFact>();
  closed?: boolean;
  held?: boolean;
  released = 0;
  attached: HTMLElement[] = [];
  get runtime() {
    return this.runtime$.value;
  }
  attach(element: HTMLElement) {
    this.attached.push(element);
  }
  failStart(error: unknown) {
    if (this.runtime.kind === 'starting') this.runtime$.next({ kind: 'failed', reason: String(error) });
  }
  releaseStart() {
    this.released++;
  }
}

describe('PaneSessionManager', () => {
  let opened: { terminalId: string; start: SessionStart; machine?: string; session: FakeSession; held: boolean }[];
  let closed: [string, boolean][];
  let sessionAnswers: (() => Promise<unknown>)[];
  let atStart: Map<string, RunningShell>;
  let removed: string[];
  let waits: string[];
  let onFound: ((found: { session: unknown; os: string }) => void) | undefined;
  let reported: unknown[];

  beforeEach(() => {
    opened = [];
    closed = [];
    sessionAnswers = [];
    atStart = new Map();
    removed = [];
    waits = [];
    reported = [];
    TestBed.configureTestingModule({
      providers: [
        {
          provide: SessionHostOpener,
          useValue: {
            open: (terminalId: string, start: SessionStart, _element: HTMLElement, _os: string, machine?: string, held = false) => {
              const session = new FakeSession();
              opened.push({ terminalId, start, machine, session, held });
              return session;
            },
            close: (terminalId: string, final: boolean) => closed.push([terminalId, final]),
          },
        },
        {
          provide: ShellsFoundAtStart,
          useValue: {
            find: async () => undefined,
            claim: (id: string) => {
              const shell = atStart.get(id);
              atStart.delete(id);
              return shell;
            },
          },
        },
        {
          provide: HostsService,
          useValue: { session: () => (sessionAnswers.shift() ?? (() => Promise.reject(new Error('unexpected'))))() },
        },
        {
          provide: PANE_PROFILES,
          useValue: { prepare: async () => undefined, configured: (pane: { workingDir?: string }) => ({ ...bash, working_dir: pane.workingDir }) },
        },
        {
          provide: PANE_VIEWS,
          useValue: {
            create: () => {
              const element = document.createElement('div');
              return { element, widget: element, show: () => undefined, destroy: () => element.remove() };
            },
          },
        },
        {
          provide: WaitingPanes,
          useValue: {
            isWaiting: (id: string) => waits.includes(id),
            wait: (pane: { terminalId: string }, callback: typeof onFound) => {
              waits.push(pane.terminalId);
              onFound = callback;
            },
            mount: () => undefined,
            stop: (id: string) => (waits = waits.filter((w) => w !== id)),
            showGone: () => undefined,
          },
        },
        { provide: FAULT_REPORTER, useValue: { report: (error: unknown) => reported.push(error), warn: () => undefined } },
      ],
    });
    TestBed.inject(AppBus).listen<{ type: string; payload?: unknown }>('TerminalRemoved', (message) => removed.push(message.payload as string));
  });

  const manager = () => TestBed.inject(PaneSessionManager);
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  const kinds = () => opened.map((entry) => entry.start.kind);
  const answer = (value: unknown) => sessionAnswers.push(() => Promise.resolve(value));
  const fail = (code: string) => sessionAnswers.push(() => Promise.reject(new HostError(code as 'sessionNotFound', code)));
  const running = (attached: Attached) => ({ terminalId: 'a', profile: found(attached).profile, attached, shownInThisWindow: false });

  it('spawns a pane whose shell is not running, in its folder, once', () => {
    const record = manager().ensureSession({ terminalId: 'a', workingDir: '/w' });
    expect(manager().ensureSession({ terminalId: 'a' })).toBe(record);
    expect(manager().ensureSession({})).toBeUndefined();
    expect(opened).toHaveLength(1);
    expect(opened[0].start).toEqual({ kind: 'spawn', profile: { ...bash, working_dir: '/w' } });
  });

  it('starts the shell of a pane opened before it mounts only when it mounts, or after a while unseen', () => {
    vi.useFakeTimers();
    try {
      manager().ensureSession({ terminalId: 'a' });
      manager().ensureSession({ terminalId: 'b' });
      manager().mount({ terminalId: 'c' }, document.createElement('div'));
      expect(opened.map((entry) => [entry.terminalId, entry.held])).toEqual([
        ['a', true],
        ['b', true],
        ['c', false],
      ]);
      manager().mount({ terminalId: 'a' }, document.createElement('div'));
      expect(opened.map((entry) => entry.session.released)).toEqual([1, 0, 1]);
      vi.advanceTimersByTime(1000);
      expect(opened[1].session.released).toBe(1);
    } finally {
      vi.useRealTimers();
    }
  });

  it('shows a pane opened by its mount where it opened, and a pane mounted again in its new dock', () => {
    const first = document.createElement('div');
    manager().mount({ terminalId: 'a' }, first);
    const record = manager().record('a')!;
    const session = record.session as unknown as FakeSession;
    expect(Array.from(first.childNodes)).toEqual([record.view.element]);
    // The opener showed it there already: no second attach.
    expect(session.attached).toEqual([]);
    const second = document.createElement('div');
    second.append(document.createElement('span'));
    manager().mount({ terminalId: 'a' }, second);
    expect(Array.from(second.childNodes)).toEqual([record.view.element]);
    expect(session.attached).toEqual([record.view.widget]);
  });

  it('shows a shell found at start; one shown elsewhere asks the host again and follows its answer', async () => {
    atStart.set('a', { ...found({ to: 'otherClient', by: other }), sessionToken: 'tok', shownInThisWindow: false });
    atStart.set('b', { ...found({ to: 'nowhere' }), sessionToken: 'tok', shownInThisWindow: false });
    answer(running({ to: 'nowhere' }));
    manager().ensureSession({ terminalId: 'a' });
    manager().ensureSession({ terminalId: 'b' });
    expect(kinds()).toEqual(['shownElsewhere', 'showRunning']);
    await settle();
    expect(kinds()).toEqual(['shownElsewhere', 'showRunning', 'showRunning']);
    expect(closed).toEqual([['a', false]]);
  });

  it('takes a taken-over shell back by force, and on a hand-back only when nobody else shows it', async () => {
    const record = manager().ensureSession({ terminalId: 'a' })!;
    (record.session as unknown as FakeSession).runtime$.next({ kind: 'takenOver', takenBy: other });
    answer(running({ to: 'otherClient', by: other }));
    (record.session as unknown as FakeSession).facts$.next({ kind: 'handedBack' });
    await settle();
    expect(kinds()).toEqual(['spawn', 'shownElsewhere']);

    const elsewhere = opened[1].session;
    elsewhere.runtime$.next({ kind: 'takenOver', takenBy: other });
    answer(running({ to: 'otherClient', by: other }));
    TestBed.inject(AppBus).publish({ type: 'ReattachTerminal', payload: 'a' });
    await settle();
    expect(kinds()).toEqual(['spawn', 'shownElsewhere', 'showRunning']);
    expect(await manager().takeBack('a', true)).toBe(false);
  });

  it('replaces a gone local shell with a fresh one and reopens a shell that already runs', async () => {
    const first = manager().ensureSession({ terminalId: 'a', workingDir: '/w' })!;
    (first.session as unknown as FakeSession).facts$.next({ kind: 'shellGone' });
    expect(kinds()).toEqual(['spawn', 'spawn']);
    expect(closed).toEqual([['a', false]]);
    expect(removed).toEqual([]);

    answer(running({ to: 'nowhere' }));
    opened[1].session.facts$.next({ kind: 'shellAlreadyRuns' });
    await settle();
    expect(kinds()).toEqual(['spawn', 'spawn', 'showRunning']);
  });

  it('treats a session the host no longer knows as gone, and reports other failures', async () => {
    manager().ensureSession({ terminalId: 'a' });
    opened[0].session.runtime$.next({ kind: 'takenOver', takenBy: other });
    fail('sessionNotFound');
    expect(await manager().takeBack('a', true)).toBe(false);
    expect(kinds()).toEqual(['spawn', 'spawn']);

    opened[1].session.runtime$.next({ kind: 'takenOver', takenBy: other });
    fail('io');
    expect(await manager().takeBack('a', true)).toBe(false);
    expect(reported).toHaveLength(1);
    expect(kinds()).toEqual(['spawn', 'spawn']);
  });

  it('ignores a host answer that arrives after the pane was destroyed', async () => {
    manager().ensureSession({ terminalId: 'a' });
    opened[0].session.runtime$.next({ kind: 'takenOver', takenBy: other });
    let release!: (value: unknown) => void;
    sessionAnswers.push(() => new Promise((resolve) => (release = resolve)));
    const reopening = manager().takeBack('a', true);
    manager().destroy('a');
    release(running({ to: 'nowhere' }));
    expect(await reopening).toBe(false);
    expect(kinds()).toEqual(['spawn']);
    expect(closed).toEqual([['a', true]]);
    expect(removed).toEqual(['a']);
    manager().destroy('never-opened');
    expect(removed).toEqual(['a', 'never-opened']);
  });

  it('lets a pane of a paired machine wait, then shows the shell found there', () => {
    expect(manager().ensureSession({ terminalId: 'r', host: 'M2' })).toBeUndefined();
    expect(waits).toEqual(['r']);
    expect(manager().ensureSession({ terminalId: 'r', host: 'M2' })).toBeUndefined();
    manager().takeOverWhenOpened('r');
    waits = [];
    onFound!({ session: running({ to: 'otherClient', by: other }), os: 'linux' });
    expect(opened.map((entry) => [entry.start.kind, entry.machine])).toEqual([['showRunning', 'M2']]);
  });

  it('waits again when the connection to a paired machine is lost without a final exit', () => {
    waits = [];
    manager().ensureSession({ terminalId: 'r', host: 'M2' });
    waits = [];
    onFound!({ session: running({ to: 'nowhere' }), os: 'linux' });
    opened[0].session.facts$.next({ kind: 'exited', exit: { kind: 'connectionLost' } });
    expect(closed).toEqual([['r', false]]);
    expect(waits).toEqual(['r']);
  });
});

// The manager with the real session opener and session hosts: only the core's transport and host list are
// fakes, so the paths from an overlay button to the host's commands run as they do in the window.
describe('PaneSessionManager with real session hosts', () => {
  let transport: FakePtyTransport;
  let sessionAnswers: (() => Promise<unknown>)[];
  let atStart: Map<string, RunningShell>;
  let reported: unknown[];
  const desk = { name: 'desk', machine: 'M1' };
  const view = (version: number, shown: unknown, ended: unknown = null) => ({ version, shown, readers: [], stopped: false, ended });
  const entry = (attached: Attached) => ({ terminalId: 'a', profile: found(attached).profile, attached, shownInThisWindow: false });

  beforeAll(installWidgetDom);
  beforeEach(() => {
    transport = new FakePtyTransport();
    sessionAnswers = [];
    atStart = new Map();
    reported = [];
    TestBed.configureTestingModule({
      providers: [
        { provide: PtyTransport, useValue: transport },
        { provide: ProcessCommands, useValue: {} },
        { provide: SettingsSource, useValue: { current: defaultSettings(), changes$: new BehaviorSubject(defaultSettings()) } },
        { provide: DesktopAccess, useValue: {} },
        { provide: HistoryRecording, useValue: { recorderFor: () => SILENT_RECORDER, start: () => undefined, forget: () => undefined } },
        {
          provide: ShellsFoundAtStart,
          useValue: { find: async () => undefined, claim: (id: string) => atStart.get(id) },
        },
        {
          provide: HostsService,
          useValue: { session: () => (sessionAnswers.shift() ?? (() => Promise.reject(new Error('unexpected'))))() },
        },
        { provide: PANE_PROFILES, useValue: { prepare: async () => undefined, configured: () => ({ ...bash, enable_shell_integration: false }) } },
        {
          provide: PANE_VIEWS,
          useValue: {
            create: () => {
              const element = document.body.appendChild(document.createElement('div'));
              return { element, widget: element, show: () => undefined, destroy: () => element.remove() };
            },
          },
        },
        { provide: WaitingPanes, useValue: { isWaiting: () => false, stop: () => undefined, mount: () => undefined } },
        { provide: FAULT_REPORTER, useValue: { report: (error: unknown) => reported.push(error), warn: () => undefined } },
      ],
    });
  });

  const manager = () => TestBed.inject(PaneSessionManager);
  const session = () => manager().record('a')!.session;
  const answer = (value: unknown) => sessionAnswers.push(() => Promise.resolve(value));
  const fail = (code: string) => sessionAnswers.push(() => Promise.reject(new HostError(code as 'notConnected', `${code} here`)));
  const opening = () => transport.streams.filter((stream) => stream.command !== 'pty_watch');

  // A pane opened while the desk shows its shell; the host's second word agrees.
  async function openShownElsewhere(): Promise<void> {
    atStart.set('a', { ...found({ to: 'otherClient', by: desk }), sessionToken: 'tok', shownInThisWindow: false });
    answer(entry({ to: 'otherClient', by: desk }));
    transport.answer = (command) => (command === 'pty_follow' ? view(2, { kind: 'other', by: desk }) : undefined);
    // The pane is in view, so its shell's start waits for no size.
    manager().mount({ terminalId: 'a' }, document.body.appendChild(document.createElement('div')));
    await settle();
    await settle();
    expect(session().runtime).toEqual({ kind: 'takenOver', takenBy: desk });
  }

  it('starts a new shell from a pane opened shown elsewhere once the other client ended it', async () => {
    await openShownElsewhere();
    transport.emit('pty-session-state:a', view(3, { kind: 'other', by: desk }, { kind: 'killedByAnotherClient' }));
    expect(paneOverlay(session().runtime, true)?.buttons.map((button) => button.id)).toEqual(['newShell', 'close']);
    session().retry();
    await settle();
    expect(transport.calls.filter((call) => call[0] === 'pty_spawn')).toHaveLength(1);
    opening().at(-1)!.resolve({ shellProcessId: 5 });
    await settle();
    expect(session().runtime).toEqual({ kind: 'running' });
  });

  it("starts a pane's new shell after an end elsewhere in a session of its own, in which its prompts count", async () => {
    const dock = document.body.appendChild(document.createElement('div'));
    manager().mount({ terminalId: 'a' }, dock);
    await settle();
    opening().at(-1)!.resolve({ shellProcessId: 5 });
    await settle();
    const ended = session();
    // The ended shell's first prompt; a new shell numbers its prompts from 1 again.
    ended.model.updateCommand({ id: '1', directory: '/home' });
    transport.emit('pty-exit:a', { reason: { kind: 'killedByAnotherClient' } });
    expect(paneOverlay(ended.runtime, true)?.buttons.map((button) => button.id)).toEqual(['newShell', 'close']);

    TestBed.inject(AppBus).publish({ type: NEW_SHELL_IN_PANE, payload: 'a' });
    await settle();
    const renewed = session();
    expect(renewed).not.toBe(ended);
    expect(ended.runtime.kind).toBe('closed');
    expect(transport.commands().filter((command) => command === 'pty_spawn')).toHaveLength(2);
    expect(transport.commands()).not.toContain('pty_pane_closed');
    opening().at(-1)!.resolve({ shellProcessId: 6 });
    await settle();
    expect(renewed.runtime).toEqual({ kind: 'running' });
    renewed.model.updateCommand({ id: '1', directory: '/home' });
    expect(renewed.model.commands.all.map((command) => command.id)).toEqual(['1']);
    // A shell that ended by itself closes its pane instead; a second press finds nothing to renew.
    expect(manager().newShell('a')).toBe(false);
    dock.remove();
  });

  it('reconnects a pane opened shown elsewhere to its shell that still runs, and fails visibly when the host cannot say', async () => {
    await openShownElsewhere();
    transport.emit('pty-exit:a', { reason: { kind: 'connectionLost' } });
    expect(paneOverlay(session().runtime, true)?.buttons.map((button) => button.id)).toEqual(['reconnect', 'close']);
    // The spawn is refused as the shell runs on; the host then is not reachable for its description.
    fail('notConnected');
    session().retry();
    await settle();
    opening().at(-1)!.reject(new HostError('shellAlreadyRuns', 'runs'));
    await settle();
    await settle();
    expect(session().runtime).toEqual({ kind: 'failed', reason: 'notConnected here' });
    expect(reported).toHaveLength(1);

    // Retry: refused again, and this time the host describes the shell, shown nowhere: it is shown here.
    answer(entry({ to: 'nowhere' }));
    session().retry();
    await settle();
    opening().at(-1)!.reject(new HostError('shellAlreadyRuns', 'runs'));
    await settle();
    await settle();
    expect(transport.commands().filter((command) => command === 'pty_spawn' || command === 'pty_attach')).toEqual(['pty_spawn', 'pty_spawn', 'pty_attach']);
    opening().at(-1)!.resolve({ version: 4 });
    await settle();
    expect(session().runtime).toEqual({ kind: 'running' });
  });

  it('keeps a refused take-over shown elsewhere with the refusal, and tries again on the next press', async () => {
    await openShownElsewhere();
    const refused = () => {
      answer(entry({ to: 'otherClient', by: desk }));
      TestBed.inject(AppBus).publish({ type: 'ReattachTerminal', payload: 'a' });
    };
    refused();
    await settle();
    opening().at(-1)!.reject(new HostError('borrowed', 'desk shows this shell now.'));
    await settle();
    await settle();
    expect(session().runtime).toEqual({ kind: 'takenOver', takenBy: desk, refusal: 'desk shows this shell now.' });
    expect(paneOverlay(session().runtime, true)).toMatchObject({ title: 'desk is using this shell.', note: 'desk shows this shell now.' });
    expect(reported).toEqual([]);

    refused();
    await settle();
    expect(transport.commands().filter((command) => command === 'pty_attach')).toHaveLength(2);
  });
});
