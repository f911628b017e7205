import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { firstValueFrom, NEVER, Subject, toArray, take } from 'rxjs';
import { AppBus, BusMessage } from '../core/app-bus';
import { SettingsTree } from '../core/settings';
import { BadgeChannel } from './badge-channel';
import { ageText, AppNotification, parseNotification, timespanText } from './notification';
import { NotificationCentreModel } from './notification-centre';
import { NotificationChannel } from './notification-channel';
import { NotificationDispatch } from './notification-dispatch';
import { OsNotificationChannel, OsNotificationSender } from './os-channel';
import { terminalNotification } from './terminal-notifications';
import { TOAST_CLOSING_MS, TOAST_ENTER_MS, TOAST_EXIT_MS, ToastChannel, toastDurationMs } from './toast-channel';

const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

function settingsWith(overrides: Record<string, unknown>): SettingsTree {
  const tree: SettingsTree = {
    notification: { channel: { app: { enabled: true, duration_seconds: 5 }, os: { enabled: false }, badge: { enabled: true } }, source: {} },
  };
  for (const [key, value] of Object.entries(overrides)) {
    const steps = key.split('.');
    let node = tree as Record<string, unknown>;
    for (const step of steps.slice(0, -1)) node = (node[step] ??= {}) as Record<string, unknown>;
    node[steps.at(-1)!] = value;
  }
  return tree;
}

function recordingChannel(id: string, calls: string[], behave: () => void | Promise<void> = () => undefined): NotificationChannel {
  return {
    id,
    displayName: id,
    sortOrder: 0,
    dispatch: ({ notification }) => {
      calls.push(`${id}:${notification.header}`);
      return behave();
    },
  };
}

describe('notification dispatch', () => {
  function setUp(settings: SettingsTree) {
    const bus = new AppBus();
    const reporter = { reportException: vi.fn() };
    const dispatch = new NotificationDispatch({ bus, settings: () => settings, settings$: NEVER, reporter });
    const calls: string[] = [];
    return { bus, reporter, dispatch, calls };
  }

  const cases: { name: string; settings: Record<string, unknown>; payload: unknown; expected: string[] }[] = [
    { name: 'app and badge by default', settings: {}, payload: { header: 'h' }, expected: ['app:h', 'badge:h'] },
    { name: 'a payload without a text header is dropped', settings: {}, payload: { header: 3 }, expected: [] },
    { name: 'a payload that is no object is dropped', settings: {}, payload: 'h', expected: [] },
    {
      name: 'an event is off unless its switch is exactly true',
      settings: { 'notification.source.terminal.osc9.enabled': 'true' },
      payload: { header: 'h', event: { source: 'terminal', id: 'osc9' } },
      expected: [],
    },
    {
      name: 'an event that is switched on passes',
      settings: { 'notification.source.terminal.osc9.enabled': true },
      payload: { header: 'h', event: { source: 'terminal', id: 'osc9' } },
      expected: ['app:h', 'badge:h'],
    },
    {
      name: 'the notification sends to the desktop although the channel is off',
      settings: {},
      payload: { header: 'h', channels: { os: true } },
      expected: ['app:h', 'os:h', 'badge:h'],
    },
    {
      name: 'the notification keeps itself out of a channel that is on',
      settings: {},
      payload: { header: 'h', channels: { app: false, badge: false } },
      expected: [],
    },
    { name: 'a channel without its setting is off', settings: { 'notification.channel.badge': {} }, payload: { header: 'h' }, expected: ['app:h'] },
  ];

  it.each(cases)('$name', async ({ settings, payload, expected }) => {
    const { bus, dispatch, calls } = setUp(settingsWith(settings));
    for (const id of ['app', 'os', 'badge']) dispatch.register(recordingChannel(id, calls));
    bus.publish({ type: 'Notification', payload });
    await flush();
    expect(calls).toEqual(expected);
  });

  it('emits every notification that passed its event switch, also when no channel takes it', async () => {
    const { bus, dispatch } = setUp(settingsWith({ 'notification.channel.app.enabled': false }));
    const delivered = firstValueFrom(dispatch.delivered$.pipe(take(1), toArray()));
    bus.publish({ type: 'Notification', payload: { header: 'off', event: { source: 'terminal', id: 'osc9' } } });
    bus.publish({ type: 'Notification', payload: { header: 'kept' } });
    expect((await delivered).map((n) => n.header)).toEqual(['kept']);
  });

  it('reports a failing channel and still runs the next', async () => {
    const { bus, dispatch, calls, reporter } = setUp(settingsWith({}));
    dispatch.register(recordingChannel('app', calls, () => Promise.reject(new Error('broken'))));
    dispatch.register(recordingChannel('badge', calls));
    bus.publish({ type: 'Notification', payload: { header: 'h' } });
    await flush();
    expect(calls).toEqual(['app:h', 'badge:h']);
    expect(reporter.reportException).toHaveBeenCalledWith(
      expect.objectContaining({ source: 'NotificationDispatchService', context: { operation: 'dispatch', channelId: 'app' } }),
    );
  });

  it('gives a channel that never answers 5000 ms, then moves on', async () => {
    vi.useFakeTimers();
    try {
      const { bus, dispatch, calls, reporter } = setUp(settingsWith({}));
      dispatch.register(recordingChannel('app', calls, () => new Promise<void>(() => undefined)));
      dispatch.register(recordingChannel('badge', calls));
      bus.publish({ type: 'Notification', payload: { header: 'h' } });
      await vi.advanceTimersByTimeAsync(4999);
      expect(calls).toEqual(['app:h']);
      await vi.advanceTimersByTimeAsync(1);
      expect(calls).toEqual(['app:h', 'badge:h']);
      const error = reporter.reportException.mock.calls[0][0].error as Error;
      expect(error.message).toBe('Channel did not respond within 5000ms.');
    } finally {
      vi.useRealTimers();
    }
  });

  it('starts the channels that receive replies while they are on and stops them when off', () => {
    const settings$ = new Subject<SettingsTree>();
    let settings = settingsWith({ 'notification.channel.os.enabled': true });
    const dispatch = new NotificationDispatch({ bus: new AppBus(), settings: () => settings, settings$, reporter: { reportException: vi.fn() } });
    const started = vi.fn();
    const stopped = vi.fn();
    dispatch.register({
      id: 'os',
      displayName: 'OS',
      sortOrder: 200,
      dispatch: () => undefined,
      startReceivingReplies: started,
      stopReceivingReplies: stopped,
    });
    expect(started).toHaveBeenCalledTimes(1);
    settings = settingsWith({});
    settings$.next(settings);
    expect(stopped).toHaveBeenCalledTimes(1);
    dispatch.stop();
    expect(stopped).toHaveBeenCalledTimes(1);
  });
});

describe('toast timing', () => {
  let now = 0;
  let toasts: ToastChannel;
  const note = (header: string, extra: Partial<AppNotification> = {}): AppNotification => ({ header, type: 'info', timestamp: 0, ...extra });
  const advance = (ms: number) => {
    now += ms;
    vi.advanceTimersByTime(ms);
  };
  const state = () => {
    const t = toasts.toast();
    return t ? `${t.header}:${t.phase}:${t.pillId}` : 'none';
  };

  beforeEach(() => {
    vi.useFakeTimers();
    now = 0;
    toasts = new ToastChannel(() => now);
  });
  afterEach(() => vi.useRealTimers());

  it.each([
    { value: 5, ms: 5000 },
    { value: 0, ms: 0 },
    { value: 'unlimited', ms: Infinity },
    { value: undefined, ms: 5000 },
    { value: 'soon', ms: 5000 },
  ])('duration_seconds $value opens a toast for $ms ms', ({ value, ms }) => {
    expect(toastDurationMs(value)).toBe(ms);
  });

  it('runs enter, open, closing and exit for their times', () => {
    toasts.show(note('a'), 5000);
    const seen: [number, string][] = [[0, state()]];
    for (const step of [TOAST_ENTER_MS - 1, 1, 4999, 1, TOAST_CLOSING_MS, TOAST_EXIT_MS - 1, 1]) {
      advance(step);
      seen.push([now, state()]);
    }
    expect(seen).toEqual([
      [0, 'a:enter:1'],
      [449, 'a:enter:1'],
      [450, 'a:open:1'],
      [5449, 'a:open:1'],
      [5450, 'a:closing:1'],
      [5790, 'a:exit:1'],
      [6009, 'a:exit:1'],
      [6010, 'none'],
    ]);
  });

  it('a zero duration shows no toast', () => {
    toasts.dispatch({ notification: note('a'), settings: { duration_seconds: 0 } });
    expect(state()).toBe('none');
  });

  it('an unlimited toast stays open until dismissed', () => {
    toasts.show(note('a'), Infinity);
    advance(TOAST_ENTER_MS + 10 * 60_000);
    expect(state()).toBe('a:open:1');
    toasts.dismiss();
    expect(state()).toBe('a:closing:1');
  });

  const replacements: { name: string; before: number; expected: string; next: [number, string] }[] = [
    { name: 'an open toast is replaced in place, open at once', before: TOAST_ENTER_MS + 100, expected: 'b:open:1', next: [4999, 'b:open:1'] },
    { name: 'an entering toast is replaced and its entrance runs on', before: 200, expected: 'b:enter:1', next: [250, 'b:open:1'] },
    { name: 'a closing toast is replaced and opens at once', before: TOAST_ENTER_MS + 5000 + 100, expected: 'b:open:1', next: [5000, 'b:closing:1'] },
    {
      name: 'an exiting toast is not replaced: a new chain enters',
      before: TOAST_ENTER_MS + 5000 + TOAST_CLOSING_MS + 10,
      expected: 'b:enter:2',
      next: [TOAST_ENTER_MS, 'b:open:2'],
    },
  ];

  it.each(replacements)('$name', ({ before, expected, next }) => {
    toasts.show(note('a'), 5000);
    advance(before);
    toasts.show(note('b'), 5000);
    expect(state()).toBe(expected);
    advance(next[0]);
    expect(state()).toBe(next[1]);
  });

  it('ignores clicks for 500 ms after a replacement', () => {
    toasts.show(note('a'), 5000);
    advance(TOAST_ENTER_MS);
    expect(toasts.acceptsClicks()).toBe(true);
    toasts.show(note('b'), 5000);
    advance(499);
    expect(toasts.acceptsClicks()).toBe(false);
    advance(1);
    expect(toasts.acceptsClicks()).toBe(true);
  });
});

describe('notification centre', () => {
  function centre(limit = 30) {
    const delivered = new Subject<AppNotification>();
    const bus = { publish: vi.fn() };
    const model = new NotificationCentreModel(delivered, () => limit, bus);
    model.start();
    return { delivered, model, bus };
  }
  const note = (header: string, timestamp: number, extra: Partial<AppNotification> = {}): AppNotification => ({ header, type: 'info', timestamp, ...extra });

  it('counts identical notices as one entry with the latest time, newest first', () => {
    const { delivered, model } = centre();
    delivered.next(note('same', 1));
    delivered.next(note('other', 2));
    delivered.next(note('same', 3));
    delivered.next(note('same', 4));
    expect(model.notifications().map((e) => [e.header, e.count, e.timestamp])).toEqual([
      ['same', 3, 4],
      ['other', 1, 2],
    ]);
    expect(model.unread()).toBe(true);
  });

  it('tells notices about different targets apart', () => {
    const { delivered, model } = centre();
    delivered.next(note('h', 1, { target: { workspaceId: 'W', tabId: 'T1' } }));
    delivered.next(note('h', 2, { target: { workspaceId: 'W', tabId: 'T2' } }));
    expect(model.notifications()).toHaveLength(2);
  });

  it('keeps at most max_items, dropping the oldest', () => {
    const { delivered, model } = centre(2);
    for (const [i, h] of ['a', 'b', 'c'].entries()) delivered.next(note(h, i));
    expect(model.notifications().map((e) => e.header)).toEqual(['c', 'b']);
  });

  it('stop empties the list and stops collecting', () => {
    const { delivered, model } = centre();
    delivered.next(note('a', 1));
    model.stop();
    delivered.next(note('b', 2));
    expect(model.notifications()).toEqual([]);
    expect(model.unread()).toBe(false);
  });

  it.each([
    { age: 59_000, text: 'just now' },
    { age: 60_000, text: '1m ago' },
    { age: 3_599_000, text: '59m ago' },
    { age: 7_200_000, text: '2h ago' },
    { age: 3 * 86_400_000 + 5, text: '3d ago' },
  ])('an entry $age ms old reads "$text"', ({ age, text }) => {
    expect(ageText(1_000_000_000 - age, 1_000_000_000)).toBe(text);
  });
});

describe('terminal notification source', () => {
  const settings = settingsWith({});
  const target = { workspaceId: 'WS1', tabId: 'TB1', terminalId: 'TE1' };

  it.each([
    { name: '9.5 s under the minimum of 10 raises nothing', durationMs: 9500, returnCode: 0, header: undefined, type: undefined },
    { name: '10 s with return code 1 is a warning', durationMs: 10_000, returnCode: 1, header: 'Command finished after 10s', type: 'warning' },
    { name: 'a long success is info', durationMs: 3_723_004, returnCode: 0, header: 'Command finished after ~ 1h 2m', type: 'info' },
    { name: 'an unknown duration raises nothing', durationMs: undefined, returnCode: 0, header: undefined, type: undefined },
  ])('a finished command: $name', ({ durationMs, returnCode, header, type }) => {
    const n = terminalNotification('TE1', { kind: 'commandCompleted', command: ' make ', durationMs, returnCode }, settings, target, 5);
    expect(n?.header).toBe(header);
    expect(n?.type).toBe(type);
    if (n) {
      expect(n.body).toBe(`make\nDuration: ${timespanText(durationMs!)} | Exit code: ${returnCode}`);
      expect(n.event).toEqual({ source: 'terminal', id: 'long_running_command' });
      expect(n.target).toEqual(target);
    }
  });

  it('a program message carries its title, terminal and target under the osc9 switch', () => {
    const n = terminalNotification('TE1', { kind: 'notificationRequested', message: 'done' }, settings, target, 5);
    expect(n).toEqual({
      terminalId: 'TE1',
      target,
      timestamp: 5,
      event: { source: 'terminal', id: 'osc9' },
      header: 'Terminal Notification',
      body: 'done',
      type: 'info',
    });
  });

  it('a copied link goes to neither the desktop nor the badge and names no terminal', () => {
    const n = terminalNotification('TE1', { kind: 'linkCopied', text: 'https://x' }, settings, target, 5);
    expect(n).toEqual({ header: 'Copied to clipboard', body: 'https://x', type: 'info', timestamp: 5, channels: { os: false, badge: false } });
  });

  it('with default settings a program message reaches no channel; switched on it shows and marks the terminal', async () => {
    for (const [enabled, expected] of [
      [false, []],
      [true, ['TE1']],
    ] as const) {
      const tree = settingsWith({ 'notification.source.terminal.osc9.enabled': enabled });
      const bus = new AppBus();
      const dispatch = new NotificationDispatch({ bus, settings: () => tree, settings$: NEVER, reporter: { reportException: vi.fn() } });
      const marked: string[] = [];
      const shown: string[] = [];
      dispatch.register(recordingChannel('app', shown));
      dispatch.register(new BadgeChannel({ mark: (id) => marked.push(id) }));
      bus.publish({
        type: 'Notification',
        payload: terminalNotification('TE1', { kind: 'notificationRequested', title: 'Build', message: 'ok' }, tree, target, 1),
      });
      await flush();
      expect(marked).toEqual(expected);
      expect(shown).toEqual(enabled ? ['app:Build'] : []);
    }
  });
});

describe('desktop notifications', () => {
  function sender(webPermission: string, answers: Record<string, unknown>) {
    const calls: [string, unknown][] = [];
    const log = { info: vi.fn(), warn: vi.fn(), error: vi.fn() };
    const s = new OsNotificationSender({
      call: async (command, args) => {
        calls.push([command, args]);
        const answer = answers[command];
        if (answer instanceof Error) throw answer;
        return answer;
      },
      webPermission: () => webPermission,
      log,
    });
    return { s, calls, log };
  }

  it.each([
    { name: 'granted by the web view', web: 'granted', answers: {}, status: 'sent' },
    { name: 'denied by the web view', web: 'denied', answers: {}, status: 'skipped' },
    { name: 'granted by the plugin', web: 'default', answers: { 'plugin:notification|is_permission_granted': true }, status: 'sent' },
    {
      name: 'granted on request',
      web: 'default',
      answers: { 'plugin:notification|is_permission_granted': false, 'plugin:notification|request_permission': 'granted' },
      status: 'sent',
    },
    {
      name: 'refused on request',
      web: 'default',
      answers: { 'plugin:notification|is_permission_granted': false, 'plugin:notification|request_permission': 'denied' },
      status: 'skipped',
    },
    { name: 'a failing check counts as refused', web: 'default', answers: { 'plugin:notification|is_permission_granted': new Error('no') }, status: 'skipped' },
    { name: 'a failing send', web: 'granted', answers: { send_os_notification: new Error('bus') }, status: 'failed' },
  ])('permission $name', async ({ web, answers, status }) => {
    const { s } = sender(web, answers);
    expect((await s.send('Title', ' body ')).status).toBe(status);
  });

  it('sends trimmed texts with the target, leaves an empty body out, and skips a blank title', async () => {
    const { s, calls } = sender('granted', {});
    await s.send(' T ', '  ', { workspaceId: 'W', tabId: 'T' });
    expect(calls).toEqual([['send_os_notification', { title: 'T', target: { workspaceId: 'W', tabId: 'T' } }]]);
    expect(await s.send('  ')).toEqual({ status: 'skipped', reason: 'missing-title' });
  });

  it('a refused permission tells the window once, never the desktop; a click opens its target', async () => {
    const bus = new AppBus();
    const published: BusMessage[] = [];
    bus.listen(['Notification', 'OpenNotificationTarget'], (m) => published.push(m));
    const clicks = new Subject<unknown>();
    const channel = new OsNotificationChannel({ send: async () => ({ status: 'skipped', reason: 'permission-denied' }) }, bus, clicks);
    await channel.dispatch({ notification: { header: 'x', type: 'info', timestamp: 0 } });
    expect(published).toHaveLength(1);
    expect(published[0].payload).toMatchObject({ header: 'OS notifications disabled', channels: { app: true, os: false } });
    channel.startReceivingReplies();
    clicks.next({ workspaceId: 'W', tabId: 'T', terminalId: 'TE' });
    clicks.next({ workspaceId: 'W' });
    expect(published.slice(1).map((m) => [m.type, m.payload])).toEqual([['OpenNotificationTarget', { workspaceId: 'W', tabId: 'T', terminalId: 'TE' }]]);
  });
});

describe('reading a notification', () => {
  it('keeps the fields of the right kind and defaults the type', () => {
    expect(parseNotification({ header: 'h', type: 'loud', body: 4, target: { workspaceId: 'W' }, channels: { os: 'yes', app: false } }, () => 9)).toEqual({
      header: 'h',
      type: 'info',
      timestamp: 9,
      channels: { app: false },
    });
  });
});
