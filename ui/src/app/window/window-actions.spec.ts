import { TestBed } from '@angular/core/testing';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { firstValueFrom, NEVER, Subject, take } from 'rxjs';
import { ActionHandlers } from '../actions/action-handlers';
import { actionEvent } from '../actions/action-event';
import { AppBus } from '../core/app-bus';
import { CoreBridge } from '../bridge/core-bridge';
import { useCoreBridge } from '../bridge/ipc';
import { SettingsTree } from '../core/settings';
import { AppWindowService, QuitPhase } from '../core/services/app-services';
import { UpdaterState } from '../core/services/sign-ins-service';
import { FakeCore, settle } from '../testing/fake-core';
import { BackgroundSync } from './background-sync';
import { quitStep, SAVE_BUDGET_MS } from './quit-steps';
import { aboutView, CHECK_INTERVAL_MS, Updates } from './updates';
import { WindowActions, WindowServiceDeps } from './window-service';

const never = () => new Promise<void>(() => undefined);

describe('quit phase answers', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  interface Case {
    name: string;
    phase: QuitPhase;
    busy: boolean;
    confirm?: boolean;
    persist?: () => Promise<void>;
    record?: () => Promise<void>;
    reveal?: () => Promise<void>;
    answer: boolean;
    // When the answer is there, in ms after the request.
    after: number;
    warns?: string[];
  }

  const cases: Case[] = [
    { name: 'confirm without busy terminals accepts at once', phase: 'confirm', busy: false, answer: true, after: 0 },
    { name: 'confirm with a busy terminal asks, and a yes accepts', phase: 'confirm', busy: true, confirm: true, answer: true, after: 0 },
    { name: 'confirm with a busy terminal asks, and a no refuses', phase: 'confirm', busy: true, confirm: false, answer: false, after: 0 },
    {
      name: 'confirm still asks when the window cannot come forward',
      phase: 'confirm',
      busy: true,
      confirm: false,
      reveal: () => Promise.reject(new Error('gone')),
      answer: false,
      after: 0,
      warns: ['Could not bring the window forward: Error: gone'],
    },
    { name: 'save accepts after saving', phase: 'save', busy: true, answer: true, after: 0 },
    { name: 'a save that hangs is answered after its budget', phase: 'save', busy: false, persist: never, answer: true, after: SAVE_BUDGET_MS },
    {
      name: 'a save that fails still accepts',
      phase: 'save',
      busy: false,
      persist: () => Promise.reject(new Error('disk full')),
      answer: true,
      after: 0,
      warns: ['Could not save the open workspaces before quitting: Error: disk full'],
    },
    { name: 'persist saves and records, then accepts', phase: 'persist', busy: true, answer: true, after: 0 },
    {
      name: 'persist with both steps hanging answers after one budget',
      phase: 'persist',
      busy: false,
      persist: never,
      record: never,
      answer: true,
      after: SAVE_BUDGET_MS,
    },
    { name: 'persist with the recording hanging answers after its budget', phase: 'persist', busy: false, record: never, answer: true, after: SAVE_BUDGET_MS },
  ];

  it.each(cases)('$name', async ({ phase, busy, confirm, persist, record, reveal, answer, after, warns }) => {
    const warnings: string[] = [];
    const asked: string[] = [];
    const step = quitStep({
      busy: {
        hasBusyTerminals: () => busy,
        confirmProceedIfNoBusyTerminals: async (verb) => {
          asked.push(verb);
          return confirm ?? true;
        },
      },
      workspaces: { persistOpenWorkspaces: persist ?? (async () => undefined), recordAbortedCommands: record ?? (async () => undefined) },
      reveal: reveal ?? (async () => undefined),
      log: { warn: (message) => warnings.push(message) },
    });
    let answered: boolean | undefined;
    void step(phase).then((value) => (answered = value));
    if (after > 0) {
      await vi.advanceTimersByTimeAsync(after - 1);
      expect(answered).toBeUndefined();
      await vi.advanceTimersByTimeAsync(1);
    } else {
      await vi.advanceTimersByTimeAsync(0);
    }
    expect(answered).toBe(answer);
    expect(asked).toEqual(phase === 'confirm' && busy ? ['quit the application'] : []);
    expect(warnings).toEqual(warns ?? []);
  });

  it('the window answers the core within its bound while its save hangs', async () => {
    vi.useRealTimers();
    const core = new FakeCore();
    const bridge = new CoreBridge(core, 'page-1');
    useCoreBridge(bridge);
    try {
      const connected = bridge.connect();
      await settle();
      core.send(0, new Uint8Array());
      await connected;
      const step = quitStep({
        busy: { hasBusyTerminals: () => false, confirmProceedIfNoBusyTerminals: async () => true },
        workspaces: { persistOpenWorkspaces: never, recordAbortedCommands: never },
        reveal: async () => undefined,
        log: { warn: () => undefined },
        budgetMs: 40,
      });
      const answered = firstValueFrom(TestBed.inject(AppWindowService).answerQuitRequests(step).pipe(take(1)));
      await settle();
      const started = Date.now();
      core.sendJson(1, { event: 'velto-prepare-quit', target: 'main', payload: { requestId: 7, phase: 'persist' } });
      await answered;
      expect(Date.now() - started).toBeLessThan(2000);
      expect(core.calls.filter((c) => c.cmd.startsWith('window_')).map((c) => [c.cmd, c.args])).toEqual([
        ['window_receive_quit', { requestId: 7 }],
        ['window_answer_quit', { requestId: 7, accepted: true }],
      ]);
    } finally {
      useCoreBridge(undefined);
    }
  });
});

describe('window actions', () => {
  function setUp(overrides: Partial<WindowServiceDeps> = {}) {
    const bus = new AppBus();
    const handlers = new ActionHandlers(bus);
    const calls: string[] = [];
    const published: string[] = [];
    bus.listen('InitConfigCommand', () => published.push('InitConfigCommand'));
    const deps: WindowServiceDeps = {
      bus,
      handlers,
      window: { prepareQuit: async () => (calls.push('prepareQuit'), true), answerQuitRequests: () => NEVER, reveal: async () => undefined },
      newWindow: async () => void calls.push('new_window'),
      background: { hideWindow: async () => (calls.push('hide'), false) },
      windowCommand: async (command) => void calls.push(command),
      busy: { hasBusyTerminals: () => false, confirmProceedIfNoBusyTerminals: async (verb) => (calls.push(`ask:${verb}`), true) },
      workspaces: { persistOpenWorkspaces: async () => void calls.push('persist'), recordAbortedCommands: async () => void calls.push('record') },
      reporter: { reportException: vi.fn() },
      notices: { publish: vi.fn() },
      log: { warn: vi.fn() },
      ...overrides,
    };
    const actions = new WindowActions(deps);
    const fire = async (name: string) => {
      bus.publish(actionEvent({ actionName: name }));
      await settle();
    };
    return { actions, deps, calls, published, fire };
  }

  it('asks the settings to load when it starts', () => {
    expect(setUp().published).toEqual(['InitConfigCommand']);
  });

  it.each([
    { name: 'background mode hides the window and saves, the terminals keep running', hidden: true, yes: true, expected: ['hide', 'persist'] },
    {
      name: 'without background mode it asks, saves, records the running commands and closes',
      hidden: false,
      yes: true,
      expected: ['hide', 'ask:close the application window', 'persist', 'record', 'destroy'],
    },
    { name: 'a refusal keeps the window', hidden: false, yes: false, expected: ['hide', 'ask:close the application window'] },
  ])('close_window: $name', async ({ hidden, yes, expected }) => {
    const calls: string[] = [];
    const { fire } = setUp({
      background: { hideWindow: async () => (calls.push('hide'), hidden) },
      busy: { hasBusyTerminals: () => true, confirmProceedIfNoBusyTerminals: async (verb) => (calls.push(`ask:${verb}`), yes) },
      workspaces: { persistOpenWorkspaces: async () => void calls.push('persist'), recordAbortedCommands: async () => void calls.push('record') },
      windowCommand: async (command) => void calls.push(command),
    });
    await fire('close_window');
    expect(calls).toEqual(expected);
  });

  it('two close requests share one hide call', async () => {
    let release!: (hidden: boolean) => void;
    const hideWindow = vi.fn(() => new Promise<boolean>((resolve) => (release = resolve)));
    const { actions } = setUp({ background: { hideWindow } });
    const first = actions.closeWindow();
    const second = actions.closeWindow();
    release(true);
    expect(await Promise.all([first, second])).toEqual([true, true]);
    expect(hideWindow).toHaveBeenCalledTimes(1);
  });

  it.each([
    {
      action: 'quit',
      header: 'Could not quit Velto',
      fail: { window: { prepareQuit: () => Promise.reject(new Error('busy')), answerQuitRequests: () => NEVER, reveal: async () => undefined } },
    },
    { action: 'close_window', header: 'Could not close the window', fail: { background: { hideWindow: () => Promise.reject(new Error('busy')) } } },
    { action: 'close_window', header: 'Could not close the window', fail: { windowCommand: () => Promise.reject(new Error('busy')) } },
  ])('a failing $action tells "$header" and keeps the window usable', async ({ action, header, fail }) => {
    const { fire, deps } = setUp(fail as Partial<WindowServiceDeps>);
    await fire(action);
    expect(deps.reporter.reportException).toHaveBeenCalledWith(expect.objectContaining({ notify: false, source: 'WindowService', context: { action } }));
    expect(deps.notices.publish).toHaveBeenCalledWith(expect.objectContaining({ header, body: 'busy', source: 'Window', type: 'error' }));
  });

  it('a failing new window is reported with its action', async () => {
    const { fire, deps } = setUp({ newWindow: () => Promise.reject(new Error('no display')) });
    await fire('new_window');
    expect(deps.reporter.reportException).toHaveBeenCalledWith(expect.objectContaining({ source: 'WindowService', context: { action: 'new_window' } }));
  });

  it('a close request of the window system becomes close_window, unless the window is closing', async () => {
    const { actions, calls } = setUp();
    const prevent = vi.fn();
    actions.onCloseRequested(prevent);
    await settle();
    expect(prevent).toHaveBeenCalledTimes(1);
    expect(calls).toContain('destroy');
    actions.onCloseRequested(prevent);
    expect(prevent).toHaveBeenCalledTimes(1);
  });
});

describe('background and keep-awake', () => {
  it('tells the core each change of either switch, once', async () => {
    const config$ = new Subject<SettingsTree>();
    const calls: string[] = [];
    const warns: string[] = [];
    new BackgroundSync({
      config$,
      setBackground: async (on) => void calls.push(`background ${on}`),
      setKeepAwake: async (on) => {
        calls.push(`keep_awake ${on}`);
        if (on) throw new Error('no inhibitor');
      },
      log: { warn: (message) => warns.push(message) },
    });
    config$.next({ general: { background: true } });
    config$.next({ general: { background: true, keep_awake: 'yes' } });
    config$.next({ general: { background: false, keep_awake: true } });
    await settle();
    expect(calls).toEqual(['background true', 'keep_awake false', 'background false', 'keep_awake true']);
    expect(warns).toEqual(['Could not change general.keep_awake: no inhibitor']);
  });
});

describe('updates', () => {
  const state = (phase: UpdaterState['phase'], version?: string, installable = true): UpdaterState => ({
    phase,
    currentVersion: '1.0.0',
    version,
    installable,
  });

  it.each([
    { state: state('idle'), title: 'Velto 1.0.0', detail: 'Not checked for updates yet', button: 'Check for updates' },
    { state: state('checking'), title: 'Velto 1.0.0', detail: 'Checking for updates...', button: undefined },
    { state: state('upToDate'), title: 'Velto 1.0.0', detail: 'Up to date', button: 'Check for updates' },
    { state: state('available', '1.1.0'), title: 'Velto 1.1.0 is available', detail: 'You have 1.0.0. Running processes will end.', button: 'Update now' },
    { state: state('available', '1.1.0', false), title: 'Velto 1.1.0 is available', detail: 'You have 1.0.0.', button: 'Download' },
    { state: state('downloading', '1.1.0'), title: 'Downloading Velto 1.1.0...', detail: 'You have 1.0.0.', button: undefined },
    { state: state('ready', '1.1.0'), title: 'Velto 1.1.0 is ready', detail: 'You have 1.0.0. Running processes will end.', button: 'Restart to update' },
    { state: state('failed', '1.1.0'), title: 'The update to 1.1.0 failed', detail: 'You still have 1.0.0.', button: 'Try again' },
    { state: state('failed'), title: 'Could not check for updates', detail: 'You still have 1.0.0.', button: 'Try again' },
    {
      state: { ...state('failed'), failure: 'this build of Velto carries no key to verify updates with' },
      title: 'Could not check for updates',
      detail: 'This build of Velto carries no key to verify updates with. You still have 1.0.0.',
      button: 'Try again',
    },
    {
      state: { ...state('failed', '1.1.0'), failure: 'Signature mismatch.' },
      title: 'The update to 1.1.0 failed',
      detail: 'Signature mismatch. You still have 1.0.0.',
      button: 'Try again',
    },
  ])('the About panel in $state.phase (version $state.version)', ({ state, title, detail, button }) => {
    const view = aboutView(state);
    expect([view.title, view.detail, view.button?.label]).toEqual([title, detail, button]);
  });

  it('checks at once and every 360 minutes while on, sets the channel first, and stops when off', async () => {
    vi.useFakeTimers();
    try {
      const config$ = new Subject<SettingsTree>();
      const calls: string[] = [];
      let config: SettingsTree = {};
      new Updates({
        updater: {
          state$: NEVER,
          announcement$: NEVER,
          setPrereleases: async (on) => void calls.push(`prereleases ${on}`),
          check: async ({ force, download }) => void calls.push(`check ${force} ${download}`),
          install: async () => undefined,
        },
        config$,
        config: () => config,
        openUrl: async () => undefined,
        notices: { publish: vi.fn() },
        log: { warn: vi.fn() },
      });
      const set = async (general: Record<string, unknown>) => {
        config = { general };
        config$.next(config);
        await vi.advanceTimersByTimeAsync(0);
      };
      await set({ update_check: true, update_install: 'background' });
      expect(calls).toEqual(['prereleases false', 'check false true']);
      await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS);
      expect(calls.slice(2)).toEqual(['check false true']);
      await set({ update_check: true, update_prereleases: true, update_install: 'manual' });
      expect(calls.slice(3)).toEqual(['prereleases true', 'check false false']);
      await set({ update_check: false, update_prereleases: true });
      await vi.advanceTimersByTimeAsync(2 * CHECK_INTERVAL_MS);
      expect(calls.slice(5)).toEqual(['prereleases true']);
    } finally {
      vi.useRealTimers();
    }
  });

  it('announces a found and a ready update', () => {
    const announcements = new Subject<{ version: string; phase: string; installable: boolean }>();
    const publish = vi.fn();
    new Updates({
      updater: {
        state$: NEVER,
        announcement$: announcements,
        setPrereleases: async () => undefined,
        check: async () => undefined,
        install: async () => undefined,
      },
      config$: NEVER,
      config: () => undefined,
      openUrl: async () => undefined,
      notices: { publish },
      log: { warn: vi.fn() },
    });
    announcements.next({ version: '2.0', phase: 'ready', installable: true });
    announcements.next({ version: '2.0', phase: 'available', installable: false });
    expect(publish.mock.calls.map(([n]) => [n.header, n.body])).toEqual([
      ['Velto 2.0 is ready', 'Open About Velto in the side menu to install it.'],
      ['Velto 2.0 is available', 'Open About Velto in the side menu to download it.'],
    ]);
  });
});
