import { signal } from '@angular/core';
import { migrationList } from '../store/migration-entry';
import { SqliteStore, sqliteStoreAvailable } from '../store/testing/sqlite-store';
import { PendingSnapshots } from '../terminal/pending-snapshots';
import { WORKSPACE_MIGRATIONS } from './workspace-migrations';
import { DEFAULT_WORKSPACE_ID, WorkspaceConfig, WorkspaceGridConfig, WorkspaceStackConfig, WorkspaceTabConfig } from './workspace-config';
import { SessionPersistence } from './session-persistence';
import { WorkspaceHost, WorkspaceHostDeps } from './workspace-host';
import { WorkspaceRepository } from './workspace-repository';
import { isSplitConfig, LeafConfig, PaneConfig } from '../panes/split-tree';

class FakeRuntimes {
  readonly tabs = new Map<string, WorkspaceTabConfig[]>();
  readonly stacks = new Map<string, WorkspaceStackConfig[]>();
  readonly grids = new Map<string, WorkspaceGridConfig[]>();
  readonly log: string[] = [];
  active = DEFAULT_WORKSPACE_ID;

  readonly tabPort = {
    restoreTabs: (tabs: readonly WorkspaceTabConfig[], stacks: readonly WorkspaceStackConfig[], id: string) => {
      this.log.push(`restore ${id}`);
      this.tabs.set(id, [...tabs]);
      this.stacks.set(id, [...stacks]);
    },
    activateWorkspace: (id: string) => void (this.active = id),
    removeWorkspaceRuntime: (id: string) => {
      this.log.push(`remove ${id}`);
      this.tabs.delete(id);
    },
    getTabConfigs: (id: string) => this.tabs.get(id) ?? [],
    getTabStackConfigs: (id: string) => this.stacks.get(id) ?? [],
    selectTab: (tabId: string) => void this.log.push(`select ${tabId}`),
  };

  readonly gridPort = {
    restoreGridsForWorkspace: (grids: readonly WorkspaceGridConfig[], id: string) => void this.grids.set(id, [...grids]),
    activateWorkspace: () => undefined,
    removeWorkspaceRuntime: (id: string) => void this.grids.delete(id),
    getGridConfigs: (id: string) => this.grids.get(id) ?? [],
  };
}

function terminalsOf(pane: PaneConfig): string[] {
  if (isSplitConfig(pane)) return [...terminalsOf(pane.leftChild), ...terminalsOf(pane.rightChild)];
  const id = (pane as LeafConfig).terminalId;
  return id ? [id] : [];
}

function workspace(id: string, tabs: [string, PaneConfig][], extra: Partial<WorkspaceConfig> = {}): WorkspaceConfig {
  return {
    id,
    name: id,
    tabs: tabs.map(([tabId], index) => ({ tabId, isActive: index === 0 })),
    stacks: [],
    grids: tabs.map(([tabId, pane]) => ({ tabId, pane })),
    ...extra,
  };
}

function setup(
  repository: WorkspaceHostDeps['repository'],
  options: { label?: string; claims?: Partial<Record<string, string | null | Error>>; marker?: WorkspaceHostDeps['marker'] } = {},
) {
  const runtimes = new FakeRuntimes();
  const reports: { source: string; context: Record<string, unknown>; notify: boolean }[] = [];
  const claimed: string[] = [];
  let counter = 0;
  const host = new WorkspaceHost({
    repository,
    persistence: {
      loadPendingSnapshots: async () => undefined,
      persistWorkspace: async () => undefined,
      forgetPendingSnapshots: () => undefined,
      recordAbortedCommands: async () => undefined,
    },
    claims: {
      claim: async (id) => {
        claimed.push(id);
        const answer = options.claims?.[id] ?? null;
        if (answer instanceof Error) throw answer;
        return answer;
      },
      release: async () => undefined,
    },
    tabs: runtimes.tabPort,
    grids: runtimes.gridPort,
    settings: { enabled: () => true, scrollback: () => true, maxLines: () => 1000 },
    marker: options.marker ?? { isSet: () => false, set: () => undefined, clear: () => undefined },
    reporter: { report: (_e, source, context, notify) => void reports.push({ source, context, notify }), notify: () => undefined },
    windowLabel: options.label ?? 'main',
    findShells: async () => undefined,
    newId: (prefix) => `${prefix}-new${++counter}`,
    runtimeChanges: signal(0),
  });
  return { host, runtimes, reports, claimed };
}

describe.skipIf(!sqliteStoreAvailable())('workspace restore from the store', { timeout: 30000 }, () => {
  let store: SqliteStore;
  let repository: WorkspaceRepository;

  beforeEach(async () => {
    store = new SqliteStore();
    await store.open(false, migrationList(WORKSPACE_MIGRATIONS));
    repository = new WorkspaceRepository(store, () => 5000);
  });
  afterEach(() => store.dispose());

  const snapshot = (text: string) => JSON.stringify({ version: 3, scrollback: text, commands: [] });

  it('gives repeated tab and terminal ids new ones, rewrites the store and drops the repeated snapshot rows', async () => {
    const split: PaneConfig = {
      splitDirection: 'vertical',
      ratio: 0.3,
      leftChild: { terminalId: 'TE1', workingDir: '/a' },
      rightChild: { terminalId: 'TE2', shellName: 'zsh', workingDir: '/b', host: 'peer' },
    };
    await repository.upsertWorkspace(workspace('WS1', [['TB1', split]], { position: 0 }));
    await repository.upsertWorkspace(
      workspace(
        'WS2',
        [
          ['TB1', { terminalId: 'TE2', shellName: 'zsh', workingDir: '/b', host: 'peer' }],
          ['TB2', { terminalId: 'TE3' }],
        ],
        { position: 1 },
      ),
    );
    // An older build stored the snapshot of TE2 under both workspaces.
    await store.execute({ sql: "INSERT INTO terminal_session VALUES ('TE3', 'WS2', ?, 1)", params: [snapshot('x')] });
    await repository.saveTerminalSessions('WS1', [{ terminalId: 'TE2', sessionData: snapshot('first') }]);

    const { host } = setup(repository);
    await host.start();

    const stored = await repository.getAllWorkspaces();
    const second = stored.find((config) => config.id === 'WS2')!;
    expect(second.tabs.map((tab) => tab.tabId)).toEqual(['TB-new1', 'TB2']);
    expect(second.grids.map((grid) => [grid.tabId, grid.pane])).toEqual([
      ['TB-new1', { terminalId: 'TE-new2', shellName: 'zsh' }],
      ['TB2', { terminalId: 'TE3' }],
    ]);
    expect(stored.flatMap((config) => config.grids.flatMap((grid) => terminalsOf(grid.pane)))).toEqual(['TE1', 'TE2', 'TE-new2', 'TE3']);
    expect(await store.select({ sql: 'SELECT terminal_id, workspace_id FROM terminal_session ORDER BY terminal_id' })).toEqual([
      { terminal_id: 'TE2', workspace_id: 'WS1' },
      { terminal_id: 'TE3', workspace_id: 'WS2' },
    ]);
    expect(host.workspaceList().map((entry) => entry.id)).toEqual([DEFAULT_WORKSPACE_ID, 'WS1', 'WS2']);
  });

  it('moves a snapshot row that another workspace still holds instead of failing the save', async () => {
    await repository.upsertWorkspace(workspace('WS1', [['TB1', { terminalId: 'TE1' }]]));
    await repository.upsertWorkspace(workspace('WS2', [['TB2', { terminalId: 'TE1' }]]));
    await repository.saveTerminalSessions('WS1', [{ terminalId: 'TE1', sessionData: snapshot('one') }]);
    await repository.saveTerminalSessions('WS2', [
      { terminalId: 'TE1', sessionData: snapshot('two') },
      { terminalId: 'TE1', sessionData: snapshot('three') },
    ]);
    expect(await repository.getTerminalSessions('WS1')).toEqual([]);
    expect((await repository.getTerminalSessions('WS2')).map((row) => JSON.parse(row.sessionData).scrollback)).toEqual(['three']);
  });

  it('round-trips workspaces with stacks, colours and open state, and an unreadable grid as an empty pane', async () => {
    await repository.upsertWorkspace({
      id: 'WS1',
      name: 'Work',
      color: 'blue',
      tabs: [
        { tabId: 'TB1', isActive: false, stackId: 'TS1' },
        { tabId: 'TB2', isActive: true, stackId: 'TS1', userTitle: 'logs', color: 'red' },
        { tabId: 'TB3', isActive: false },
      ],
      stacks: [{ stackId: 'TS1', name: 'Stack 1', currentTabId: 'TB2', isExpanded: true }],
      grids: [{ tabId: 'TB1', pane: { terminalId: 'TE1' } }],
    });
    await repository.upsertWorkspace({ id: 'WS2', name: 'Other', tabs: [], stacks: [], grids: [] });
    await repository.saveOpenState(['WS2'], 'WS2');
    await store.execute({ sql: "INSERT INTO workspace_grid VALUES ('WS1', 'TB3', 'not json')" });
    expect(await repository.getAllWorkspaces()).toEqual([
      {
        id: 'WS1',
        name: 'Work',
        color: 'blue',
        position: 0,
        isOpen: false,
        isActive: false,
        tabs: [
          { tabId: 'TB1', isActive: false, stackId: 'TS1' },
          { tabId: 'TB2', isActive: true, color: 'red', userTitle: 'logs', stackId: 'TS1' },
          { tabId: 'TB3', isActive: false },
        ],
        stacks: [{ stackId: 'TS1', name: 'Stack 1', currentTabId: 'TB2', isExpanded: true }],
        grids: [
          { tabId: 'TB1', pane: { terminalId: 'TE1' } },
          { tabId: 'TB3', pane: {} },
        ],
      },
      { id: 'WS2', name: 'Other', position: 1, isOpen: true, isActive: true, tabs: [], stacks: [], grids: [] },
    ]);
    await repository.deleteWorkspace('WS1');
    expect(await store.select({ sql: 'SELECT COUNT(*) AS n FROM workspace_tab' })).toEqual([{ n: 0 }]);
  });

  it('loads only valid snapshots as pending', async () => {
    await repository.upsertWorkspace(workspace('WS1', [['TB1', { terminalId: 'TE1' }]]));
    await repository.saveTerminalSessions('WS1', [
      { terminalId: 'TE1', sessionData: snapshot('kept') },
      { terminalId: 'TE2', sessionData: '{' },
      { terminalId: 'TE3', sessionData: '{"version": 2}' },
    ]);
    const pending = new PendingSnapshots();
    const persistence = new SessionPersistence({
      repository,
      pending,
      terminalIdsOf: () => ['TE1', 'TE9'],
      live: { snapshotOf: (id) => (id === 'TE9' ? { version: 3, scrollback: 'live', commands: [] } : undefined), recordAbortedCommands: async () => undefined },
      settings: { enabled: () => true, scrollback: () => false, maxLines: () => 1000 },
    });
    await persistence.loadPendingSnapshots(['WS1']);
    expect([pending.peek('TE1')?.scrollback, pending.peek('TE2'), pending.peek('TE3')]).toEqual(['kept', undefined, undefined]);
    await persistence.persistWorkspace('WS1');
    expect((await repository.getTerminalSessions('WS1')).map((row) => [row.terminalId, JSON.parse(row.sessionData).scrollback])).toEqual([
      ['TE1', 'kept'],
      ['TE9', 'live'],
    ]);
  });

  it('loads the snapshots of every workspace it can read, and reports the one it cannot', async () => {
    await repository.upsertWorkspace(workspace('WS1', [['TB1', { terminalId: 'TE1' }]]));
    await repository.upsertWorkspace(workspace('WS3', [['TB3', { terminalId: 'TE3' }]]));
    await repository.saveTerminalSessions('WS1', [{ terminalId: 'TE1', sessionData: snapshot('one') }]);
    await repository.saveTerminalSessions('WS3', [{ terminalId: 'TE3', sessionData: snapshot('three') }]);
    const pending = new PendingSnapshots();
    const failing = {
      getTerminalSessions: (id: string) => (id === 'WS2' ? Promise.reject(new Error('locked')) : repository.getTerminalSessions(id)),
      saveTerminalSessions: repository.saveTerminalSessions.bind(repository),
    };
    const persistence = new SessionPersistence({
      repository: failing,
      pending,
      terminalIdsOf: () => [],
      live: { snapshotOf: () => undefined, recordAbortedCommands: async () => undefined },
      settings: { enabled: () => true, scrollback: () => true, maxLines: () => 1000 },
    });
    await expect(persistence.loadPendingSnapshots(['WS1', 'WS2', 'WS3'])).rejects.toThrow('locked');
    expect([pending.peek('TE1')?.scrollback, pending.peek('TE3')?.scrollback]).toEqual(['one', 'three']);
  });
});

describe('workspace claims', () => {
  const memory = (configs: WorkspaceConfig[]): WorkspaceHostDeps['repository'] => ({
    getAllWorkspaces: async () => configs,
    upsertWorkspace: async () => undefined,
    saveOpenState: async () => undefined,
    clearRestoreData: async () => undefined,
    deleteWorkspace: async () => undefined,
    reorderWorkspaces: async () => undefined,
    deleteTerminalSession: async () => undefined,
  });
  const stored = () => [
    workspace('WS1', [['TB1', { terminalId: 'TE1' }]], { isOpen: true, isActive: true }),
    workspace('WS2', [['TB2', { terminalId: 'TE2' }]], { isOpen: true }),
    workspace('WS3', [['TB3', { terminalId: 'TE3' }]]),
  ];

  it.each([
    { name: 'every claim granted', claims: {}, open: ['WS-DEFAULT', 'WS1', 'WS2'], active: 'WS1', reported: [] },
    { name: 'another window holds a background workspace', claims: { WS2: 'window-2' }, open: ['WS1'], active: 'WS1', reported: [] },
    { name: 'another window holds the active workspace', claims: { WS1: 'window-2' }, open: ['WS2'], active: 'WS-DEFAULT', reported: [] },
    { name: 'the claim call is rejected', claims: { WS2: new Error('no window') }, open: ['WS1'], active: 'WS1', reported: ['claimWorkspace'] },
  ])('start-up: $name', async ({ claims, open, active, reported }) => {
    const { host, reports } = setup(memory(stored()), { claims });
    await host.start();
    const list = host.workspaceList();
    expect(list.filter((e) => e.isOpen && e.id !== 'WS-DEFAULT').map((e) => e.id)).toEqual(open.filter((id) => id !== 'WS-DEFAULT'));
    expect(list.find((e) => e.isActive)?.id).toBe(active);
    expect(reports.map((r) => r.context['operation'])).toEqual(reported);
    expect(reports.every((r) => r.notify && r.source === 'WorkspaceHost')).toBe(true);
  });

  it('a refused activation leaves the list, the tabs and the grids as they were; the default is never claimed', async () => {
    const { host, runtimes, claimed } = setup(memory(stored()), { claims: { WS3: 'window-2' } });
    await host.start();
    const before = host.workspaceList();
    runtimes.log.length = 0;
    expect(await host.restoreWorkspaceById('WS3')).toBe(false);
    expect(host.workspaceList()).toEqual(before);
    expect(runtimes.log).toEqual([]);
    expect(await host.activateWorkspaceById(DEFAULT_WORKSPACE_ID)).toBe(true);
    expect(claimed).not.toContain(DEFAULT_WORKSPACE_ID);
    expect(runtimes.active).toBe(DEFAULT_WORKSPACE_ID);
  });

  it('a second window starts with a fresh default workspace and claims nothing at start', async () => {
    const configs = [workspace(DEFAULT_WORKSPACE_ID, [['TB0', { terminalId: 'TE0' }]], { isActive: true, isOpen: true }), ...stored()];
    const { host, claimed } = setup(memory(configs), { label: 'window-2' });
    await host.start();
    const list = host.workspaceList();
    expect(list.map((e) => [e.id, e.isOpen, e.isActive])).toEqual([
      ['WS-DEFAULT', true, true],
      ['WS1', false, false],
      ['WS2', false, false],
      ['WS3', false, false],
    ]);
    expect(list[0].tabs[0].tabId).not.toBe('TB0');
    expect(claimed).toEqual([]);
  });
});

describe('the workspaces read as the store opens', () => {
  function logged(list: WorkspaceConfig[], log: string[]): WorkspaceHostDeps['repository'] {
    return {
      getAllWorkspaces: async () => {
        log.push('read');
        return list;
      },
      clearRestoreData: async () => void log.push('clear'),
      upsertWorkspace: async () => undefined,
      saveOpenState: async () => undefined,
      deleteWorkspace: async () => undefined,
      reorderWorkspaces: async () => undefined,
      deleteTerminalSession: async () => undefined,
    };
  }
  const stored = [workspace(DEFAULT_WORKSPACE_ID, [['TB1', { terminalId: 'TE1' }]], { isOpen: true, isActive: true })];

  it('starts from the read made before it, made once', async () => {
    const log: string[] = [];
    const { host, runtimes } = setup(logged(stored, log));
    host.readAhead();
    host.readAhead();
    expect(log).toEqual(['read']);
    await host.start();
    expect(log).toEqual(['read']);
    expect(runtimes.tabs.get(DEFAULT_WORKSPACE_ID)?.map((tab) => tab.tabId)).toEqual(['TB1']);
  });

  it('reads only after clearing a last session that the main window discards', async () => {
    const log: string[] = [];
    let discard = true;
    const marker = { isSet: () => discard, set: () => undefined, clear: () => void (discard = false) };
    const { host } = setup(logged(stored, log), { marker });
    host.readAhead();
    expect(log).toEqual([]);
    await host.start();
    expect(log).toEqual(['clear', 'read']);
  });

  it('reports a read ahead that failed as a failed load, once the start takes it', async () => {
    const repository = { ...logged(stored, []), getAllWorkspaces: () => Promise.reject(new Error('locked')) };
    const { host, reports } = setup(repository);
    host.readAhead();
    await host.start();
    expect(reports.map((report) => [report.source, report.context['operation']])).toContainEqual(['WorkspaceHost', 'load']);
  });
});
