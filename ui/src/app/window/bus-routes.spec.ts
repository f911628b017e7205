import { signal } from '@angular/core';
import { describe, expect, it, vi } from 'vitest';
import { AppBus, BusMessage } from '../core/app-bus';
import { settle } from '../testing/fake-core';
import { AutocompleteFailures, navigateNotificationTargets, PROVIDER_ISSUE_INTERVAL_MS, routeTerminalEvents, TerminalView } from './bus-routes';
import { groupByWorkspace, Navigation, placementOf } from './terminal-services';
import { ReportedFact, routeFact } from './terminal-fact-follower';
import { TerminalLocation, WorkspaceEntry } from './window-ports';

function views(ids: string[]) {
  const log: string[] = [];
  const made = new Map<string, TerminalView>(
    ids.map((id) => [
      id,
      {
        focus: () => log.push(`focus ${id}`),
        blur: () => log.push(`blur ${id}`),
        setVisible: (visible) => log.push(`${id} ${visible ? 'visible' : 'hidden'}`),
        search: (request) => log.push(`search ${id} ${(request as { query: string }).query}`),
        reveal: () => log.push(`reveal ${id}`),
      },
    ]),
  );
  return { log, views: { get: (id: string) => made.get(id), all: () => [...made].map(([terminalId, view]) => ({ terminalId, view })) } };
}

describe('terminal event router', () => {
  it.each([
    {
      name: 'focus takes one view and blurs the others',
      message: { type: 'FocusTerminal', payload: 'B' },
      held: false,
      expected: ['blur A', 'blur C', 'focus B'],
    },
    { name: 'focus while a side panel holds the keyboard moves nothing', message: { type: 'FocusTerminal', payload: 'B' }, held: true, expected: [] },
    { name: 'focus of an unknown terminal blurs nothing', message: { type: 'FocusTerminal', payload: 'X' }, held: false, expected: [] },
    { name: 'blur blurs that view', message: { type: 'BlurTerminal', payload: 'C' }, held: false, expected: ['blur C'] },
    {
      name: 'the visible ones are told so, the others hidden',
      message: { type: 'VisibleTerminalsChanged', payload: { terminalIds: ['A', 'C'] } },
      held: false,
      expected: ['A visible', 'B hidden', 'C visible'],
    },
    { name: 'without a payload all are visible', message: { type: 'VisibleTerminalsChanged' }, held: false, expected: ['A visible', 'B visible', 'C visible'] },
    {
      name: 'a search for one terminal runs there',
      message: { type: 'TerminalSearchRequested', payload: { terminalId: 'B', query: 'x' } },
      held: false,
      expected: ['search B x'],
    },
    {
      name: 'a search for none runs everywhere',
      message: { type: 'TerminalSearchRequested', payload: { query: '' } },
      held: false,
      expected: ['search A ', 'search B ', 'search C '],
    },
    { name: 'a search without payload does nothing', message: { type: 'TerminalSearchRequested' }, held: false, expected: [] },
    {
      name: 'a reveal goes to its terminal',
      message: { type: 'TerminalSearchRevealRequested', payload: { terminalId: 'A', line: 3 } },
      held: false,
      expected: ['reveal A'],
    },
  ])('$name', ({ message, held, expected }) => {
    const bus = new AppBus();
    const { log, views: all } = views(['A', 'B', 'C']);
    routeTerminalEvents(bus, all, { held: () => held });
    bus.publish(message as BusMessage);
    expect(log).toEqual(expected);
  });
});

describe('notification targets', () => {
  function setUp(located: string[], tabs: string[]) {
    const bus = new AppBus();
    const published: [string, unknown][] = [];
    bus.listen(['Notification', 'SelectTab'], (m) => published.push([m.type, m.payload]));
    const restored: string[] = [];
    const navigated: string[] = [];
    navigateNotificationTargets({
      bus,
      workspaces: {
        locate: (id) => (located.includes(id) ? { workspaceId: 'W', tabId: 'T', tabIndex: 0, tabTitle: '' } : undefined),
        restoreWorkspace: async (id) => void restored.push(id),
        hasTab: (_, tabId) => tabs.includes(tabId),
      },
      navigateToTerminal: async (id) => void navigated.push(id),
      now: () => 42,
    });
    return { bus, published, restored, navigated };
  }
  const unavailable = [
    'Notification',
    { header: 'Notification target unavailable', body: 'The terminal no longer exists.', type: 'warning', channels: { app: true, os: false }, timestamp: 42 },
  ];

  it.each([
    { name: 'a live terminal is navigated to', payload: { workspaceId: 'W', tabId: 'T', terminalId: 'TE1' }, navigated: ['TE1'], restored: [], published: [] },
    {
      name: 'a closed terminal is told as unavailable, in the window only',
      payload: { workspaceId: 'W', tabId: 'T', terminalId: 'TE9' },
      navigated: [],
      restored: [],
      published: [unavailable],
    },
    {
      name: 'a tab restores its workspace and is selected',
      payload: { workspaceId: 'W', tabId: 'T' },
      navigated: [],
      restored: ['W'],
      published: [['SelectTab', 'T']],
    },
    {
      name: 'a tab that is gone is told as unavailable',
      payload: { workspaceId: 'W', tabId: 'GONE' },
      navigated: [],
      restored: ['W'],
      published: [unavailable],
    },
    { name: 'no payload does nothing', payload: undefined, navigated: [], restored: [], published: [] },
  ])('$name', async ({ payload, navigated, restored, published }) => {
    const s = setUp(['TE1'], ['T']);
    s.bus.publish({ type: 'OpenNotificationTarget', payload });
    await settle();
    expect([s.navigated, s.restored, s.published]).toEqual([navigated, restored, published]);
  });
});

describe('autocomplete failures', () => {
  it('tells a suggestor issue with its three lines', () => {
    const publish = vi.fn();
    new AutocompleteFailures({ publish }, () => 5).reportSuggestorIssue({ suggestorId: 'git', input: 'git ch', message: 'boom', terminalId: 'TE1' });
    expect(publish).toHaveBeenCalledWith({
      type: 'Notification',
      payload: {
        header: 'Autocomplete provider failed',
        body: 'Provider: git\nInput: git ch\nboom',
        source: 'autocomplete',
        terminalId: 'TE1',
        type: 'error',
        timestamp: 5,
      },
    });
  });

  it('tells a provider failing on every key once per ten seconds per distinct message', () => {
    let now = 0;
    const publish = vi.fn();
    const failures = new AutocompleteFailures({ publish }, () => now);
    for (let at = 0; at <= 2 * PROVIDER_ISSUE_INTERVAL_MS; at += 500) {
      now = at;
      failures.reportProviderIssue({ suggestorId: 's', providerId: 'p', command: 'ls', message: 'down' });
      failures.reportProviderIssue({ providerId: 'p', message: 'other' });
    }
    const bodies = publish.mock.calls.map(([m]) => m.payload.body);
    expect(bodies).toEqual([
      'Provider: s/p\nCommand: ls\ndown',
      'Provider: p\nother',
      'Provider: s/p\nCommand: ls\ndown',
      'Provider: p\nother',
      'Provider: s/p\nCommand: ls\ndown',
      'Provider: p\nother',
    ]);
  });
});

describe('terminal placement and navigation', () => {
  const entries = signal<readonly WorkspaceEntry[]>([
    { id: 'D', name: 'Default', isDefault: true, isActive: false, isOpen: true, isDirty: false, autosaveFailed: false },
    { id: 'W', name: 'Work', color: 'blue', isDefault: false, isActive: true, isOpen: true, isDirty: false, autosaveFailed: false },
  ]);
  const local: Record<string, TerminalLocation> = { L: { workspaceId: 'W', tabId: 'T2', tabIndex: 1, tabTitle: 'build', tabColor: 'red', shellName: 'bash' } };
  const remote = {
    find: (id: string) =>
      id === 'R'
        ? { machineId: 'M', machineLabel: 'laptop', workspace: { id: 'RW', name: 'Docs', position: 2 }, tab: { position: 3 }, title: 'vim', cwd: '/srv' }
        : id === 'R0'
          ? { machineId: 'M', machineLabel: 'laptop' }
          : undefined,
  };
  const workspaces = { entries, locate: (id: string) => local[id] };

  it.each([
    {
      id: 'L',
      placement: { workspaceId: 'W', workspaceName: 'Work', workspaceColor: 'blue', workspacePosition: 1, tabTitle: 'build', tabColor: 'red', tabIndex: 1 },
    },
    {
      id: 'R',
      placement: {
        workspaceId: 'M:RW',
        workspaceName: 'laptop: Docs',
        workspaceColor: 'green',
        workspacePosition: 1_000_002,
        tabTitle: 'vim',
        tabIndex: 3,
        machine: 'laptop',
      },
    },
    {
      id: 'R0',
      placement: {
        workspaceId: 'M:',
        workspaceName: 'laptop',
        workspaceColor: 'green',
        workspacePosition: 2_000_000,
        tabTitle: '',
        tabIndex: 0,
        machine: 'laptop',
      },
    },
    { id: 'X', placement: undefined },
  ])('the placement of $id', ({ id, placement }) => {
    expect(placementOf(id, workspaces, remote)).toEqual(placement);
  });

  it('groups by workspace position and tab index, unknown last', () => {
    const item = (name: string, workspaceId?: string, workspacePosition?: number, tabIndex?: number) => ({
      name,
      placement: workspaceId === undefined ? undefined : { workspaceId, workspacePosition: workspacePosition!, tabIndex: tabIndex! },
    });
    const groups = groupByWorkspace([item('r', 'M:RW', 1_000_002, 0), item('none'), item('w2', 'W', 1, 2), item('d', 'D', 0, 0), item('w1', 'W', 1, 1)]);
    expect(groups.map((g) => g.items.map((i) => i.name))).toEqual([['d'], ['w1', 'w2'], ['r'], ['none']]);
  });

  function navigation() {
    const bus = new AppBus();
    const published: [string, unknown][] = [];
    bus.listen(['SelectTab', 'FocusTerminal', 'CreateTab'], (m) => published.push([m.type, m.payload]));
    const restored: string[] = [];
    const holds: string[] = [];
    const deferred: (() => void)[] = [];
    const nav = new Navigation({
      bus,
      workspaces: { locate: (id) => local[id], restoreWorkspace: async (id) => void restored.push(id) },
      remote,
      keyboard: { hold: () => (holds.push('hold'), () => holds.push('release')) },
      defer: (step) => deferred.push(step),
    });
    return { nav, published, restored, holds, runDeferred: () => deferred.splice(0).forEach((step) => step()) };
  }

  it('navigates: restores the workspace, selects the tab, then focuses the pane', async () => {
    const n = navigation();
    await n.nav.navigateToTerminal('L');
    expect(n.published).toEqual([['SelectTab', 'T2']]);
    n.runDeferred();
    expect([n.restored, n.published, n.holds]).toEqual([
      ['W'],
      [
        ['SelectTab', 'T2'],
        ['FocusTerminal', 'L'],
      ],
      [],
    ]);
  });

  it('shows a terminal with the keyboard kept in the side panel until after the focus', async () => {
    const n = navigation();
    await n.nav.showTerminal('L');
    expect(n.holds).toEqual(['hold']);
    n.runDeferred();
    expect(n.holds).toEqual(['hold', 'release']);
  });

  it('opens a tab in a folder beside a local terminal, and refuses one of another machine', async () => {
    const n = navigation();
    await n.nav.openTabAt('/src', 'L');
    n.runDeferred();
    const [type, payload] = n.published[0] as [string, { tabId: string; pane: unknown; isActive: boolean }];
    expect([type, payload.pane, payload.isActive, payload.tabId.startsWith('TB')]).toEqual([
      'CreateTab',
      { shellName: 'bash', workingDir: '/src' },
      true,
      true,
    ]);
    expect(n.holds).toEqual(['hold', 'release']);
    await expect(n.nav.openTabAt('/srv', 'R')).rejects.toThrow('The folder is on another machine');
  });
});

describe('terminal facts', () => {
  it.each([
    { fact: { kind: 'busyChanged', isBusy: true }, facts: [{ kind: 'busyChanged', isBusy: true }], notified: [], cleared: [] },
    { fact: { kind: 'cwdReported', cwd: '/src' }, facts: [{ kind: 'cwdReported', cwd: '/src' }], notified: [], cleared: [] },
    { fact: { kind: 'titleChanged', title: undefined }, facts: [{ kind: 'titleChanged', title: '' }], notified: [], cleared: [] },
    { fact: { kind: 'focusChanged', focused: true }, facts: [], notified: [], cleared: ['TE1'] },
    { fact: { kind: 'focusChanged', focused: false }, facts: [], notified: [], cleared: [] },
    {
      fact: { kind: 'notificationRequested', message: 'done', title: 'Build' },
      facts: [],
      notified: [{ kind: 'notificationRequested', message: 'done', title: 'Build' }],
      cleared: [],
    },
    {
      fact: { kind: 'commandCompleted', command: { command: 'make', duration: 12_000, directory: '/', returnCode: 2, commandExists: true } },
      facts: [],
      notified: [{ kind: 'commandCompleted', command: 'make', durationMs: 12_000, returnCode: 2 }],
      cleared: [],
    },
    { fact: { kind: 'linkCopied', target: 'https://x' }, facts: [], notified: [{ kind: 'linkCopied', text: 'https://x' }], cleared: [] },
    {
      fact: { kind: 'outputDegraded', reason: 'chunksLost', detail: 'gap' },
      facts: [],
      notified: [{ kind: 'outputDegraded', reason: 'chunksLost', detail: 'gap' }],
      cleared: [],
    },
    { fact: { kind: 'outputReceived' }, facts: [], notified: [], cleared: [] },
    // ArrowUp on the first row of the command line, taken from the shell by the line editor.
    { fact: { kind: 'commandHistoryRequested' }, facts: [], notified: [], cleared: [], opened: ['TE1'] },
  ])(
    '$fact.kind',
    ({ fact, facts, notified, cleared, opened = [] }: { fact: ReportedFact; facts: unknown[]; notified: unknown[]; cleared: string[]; opened?: string[] }) => {
      const seen = { facts: [] as unknown[], notified: [] as unknown[], cleared: [] as string[], opened: [] as string[] };
      routeFact('TE1', fact, {
        facts: { publish: (_id, f) => void seen.facts.push(f) },
        notify: (_id, f) => void seen.notified.push(f),
        clearMark: (id) => void seen.cleared.push(id),
        openHistory: (id) => void seen.opened.push(id),
      });
      expect(seen).toEqual({ facts, notified, cleared, opened });
    },
  );
});
