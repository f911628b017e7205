import { defaultSettings, SettingsTree } from '../core/settings';
import { RecentCommand, RecentRequest, RecentScope } from '../history/command-history-repository';
import { DropdownCoordinator } from '../completion/dropdown-coordinator';
import { LocalChoice } from '../completion/local-choice';
import { FakeCompletionTerminal, key, memoryStorage } from '../completion/testing-terminal';
import { HistoryPanelService, SCOPES, timeAgo } from './history-panel-service';

const NOW = 1_800_000_000_000;

// The rows a store would answer for each scope: everywhere, in /src, in this terminal.
const ROWS: Record<string, RecentCommand[]> = {
  global: [
    { command: 'git push', executedAt: NOW - 1000, isCurrentSession: 1, isCurrentCwd: 1 },
    { command: 'make', executedAt: NOW - 2000, isCurrentSession: 0, isCurrentCwd: 1 },
    { command: 'git status', executedAt: NOW - 3000, isCurrentSession: 0, isCurrentCwd: 0 },
  ],
  cwd: [
    { command: 'git push', executedAt: NOW - 1000, isCurrentSession: 1, isCurrentCwd: 1 },
    { command: 'make', executedAt: NOW - 2000, isCurrentSession: 0, isCurrentCwd: 1 },
  ],
  session: [{ command: 'git push', executedAt: NOW - 1000, isCurrentSession: 1, isCurrentCwd: 1 }],
};

function setup(
  settings: (tree: SettingsTree) => void = () => undefined,
  rows: (request: Omit<RecentRequest, 'groupId'>) => RecentCommand[] = (r) => ROWS[r.scope] ?? [],
) {
  const terminal = new FakeCompletionTerminal();
  const storage = memoryStorage();
  const scope = new LocalChoice<RecentScope>('terminal.history.scope', SCOPES, 'global', () => storage);
  const requests: Omit<RecentRequest, 'groupId'>[] = [];
  const marks: string[] = [];
  const tree = defaultSettings();
  settings(tree);
  const make = () =>
    new HistoryPanelService({
      terminal,
      log: () => ({
        getRecentCommands: async (request) => {
          requests.push(request);
          return rows(request);
        },
        markCommandSelected: (command, dir) => void marks.push(`${command} in ${dir}`),
      }),
      coordinator: new DropdownCoordinator(),
      scope,
      settings: () => tree,
      quietPeriodMs: 1,
    });
  const service = make();
  service.start();
  const commands = () => service.viewState.entries.map((entry) => entry.command);
  const settle = () => new Promise((resolve) => setTimeout(resolve, 20));
  return { terminal, service, make, scope, storage, requests, marks, commands, settle };
}

describe('command history panel', () => {
  it.each([
    { scope: 'global' as const, commands: ['git push', 'make', 'git status'] },
    { scope: 'cwd' as const, commands: ['git push', 'make'] },
    { scope: 'session' as const, commands: ['git push'] },
  ])('lists the $scope scope newest first with the newest selected', async ({ scope: chosen, commands: expected }) => {
    const { service, scope, requests, commands } = setup();
    scope.set(chosen);
    expect(await service.triggerCommandHistory()).toBe(true);
    expect(requests.at(-1)).toEqual({ scope: chosen, cwdRaw: '/src' });
    expect(commands()).toEqual(expected);
    expect(service.viewState.selectedIndex).toBe(0);
    expect(service.viewState.entries[0].origin).toBe('session');
  });

  it('says there are no entries when the scope has none, and selects nothing', async () => {
    const { service, scope } = setup(undefined, () => []);
    scope.set('session');
    expect(await service.triggerCommandHistory()).toBe(true);
    expect(service.viewState).toMatchObject({ visible: true, entries: [], selectedIndex: undefined });
  });

  it('narrows the list as the line is typed and selects the newest match', async () => {
    const { terminal, service, commands, settle } = setup();
    await service.triggerCommandHistory();
    service.setSelectedIndex(1);
    terminal.type('GIT');
    await settle();
    expect(commands()).toEqual(['git push', 'git status']);
    expect(service.viewState.selectedIndex).toBe(0);
    terminal.type('svn');
    await settle();
    expect(service.viewState).toMatchObject({ visible: true, entries: [], selectedIndex: undefined });
  });

  it('moves to older entries with ArrowUp, wrapping, and to newer ones with ArrowDown', async () => {
    const { service } = setup();
    await service.triggerCommandHistory();
    const moves = ['ArrowUp', 'ArrowUp', 'ArrowUp', 'ArrowDown', 'ArrowDown'].map((name) => {
      service.dispatchKeydown(key(name));
      return service.viewState.selectedIndex;
    });
    expect(moves).toEqual([1, 2, 0, 2, 1]);
    expect(service.dispatchKeydown(key('x'))).toBe(false);
    expect(service.dispatchKeydown(key('Escape'))).toBe(true);
    expect(service.viewState.visible).toBe(false);
  });

  it.each([
    { autoExecute: false, replaced: [['git status', 10, false]] },
    { autoExecute: true, replaced: [['git status', 10, true]] },
  ])('puts the picked entry on the line (auto_execute $autoExecute)', async ({ autoExecute, replaced }) => {
    const { terminal, service, marks } = setup((tree) => ((tree['terminal'] as SettingsTree)['history'] = { auto_execute: autoExecute }));
    await service.triggerCommandHistory();
    service.dispatchKeydown(key('ArrowUp'));
    service.dispatchKeydown(key('ArrowUp'));
    expect(service.dispatchKeydown(key('Enter'))).toBe(true);
    expect(terminal.replaced).toEqual(replaced);
    expect(marks).toEqual(['git status in /src']);
    expect(service.viewState.visible).toBe(false);
  });

  it('cycles the page-wide scope while visible and reloads every visible panel of the page', async () => {
    const { service, make, storage, commands, settle } = setup();
    const other = make();
    other.start();
    expect(service.cycleTab()).toBe(false);
    await service.triggerCommandHistory();
    expect(service.cycleTab()).toBe(true);
    await settle();
    expect(storage.items.get('terminal.history.scope')).toBe('cwd');
    expect(commands()).toEqual(['git push', 'make']);
    expect(service.viewState.scope).toBe('cwd');
    expect(other.viewState).toMatchObject({ visible: false, scope: 'cwd' });
  });

  it('drops the answer of an older load', async () => {
    const terminal = new FakeCompletionTerminal();
    const scope = new LocalChoice<RecentScope>('terminal.history.scope', SCOPES, 'global', () => memoryStorage());
    let releaseGlobal!: () => void;
    const service = new HistoryPanelService({
      terminal,
      log: () => ({
        getRecentCommands: async (request) => {
          if (request.scope === 'global') await new Promise<void>((resolve) => (releaseGlobal = resolve));
          return ROWS[request.scope];
        },
        markCommandSelected: () => undefined,
      }),
      coordinator: new DropdownCoordinator(),
      scope,
      settings: () => defaultSettings(),
      quietPeriodMs: 1,
    });
    service.start();
    const first = service.triggerCommandHistory();
    scope.set('session');
    const second = service.triggerCommandHistory();
    await second;
    releaseGlobal();
    await first;
    expect(service.viewState).toMatchObject({ visible: true, scope: 'session' });
    expect(service.viewState.entries.map((entry) => entry.command)).toEqual(['git push']);
  });

  // A slow store: the list's keys pressed before its entries arrive belong to the list, not to the shell.
  function slowLoad(coordinator = new DropdownCoordinator()) {
    const terminal = new FakeCompletionTerminal();
    const scope = new LocalChoice<RecentScope>('terminal.history.scope', SCOPES, 'global', () => memoryStorage());
    let release!: () => void;
    const service = new HistoryPanelService({
      terminal,
      log: () => ({
        getRecentCommands: async (request) => {
          await new Promise<void>((resolve) => (release = resolve));
          return ROWS[request.scope];
        },
        markCommandSelected: () => undefined,
      }),
      coordinator,
      scope,
      settings: () => defaultSettings(),
      quietPeriodMs: 1,
    });
    service.start();
    return { terminal, service, coordinator, release: () => release() };
  }

  it.each([
    { name: 'Enter picks the newest', keys: ['Enter'], replaced: [['git push', 8, false]], visible: false },
    { name: 'ArrowUp, Enter picks the next older', keys: ['ArrowUp', 'Enter'], replaced: [['make', 4, false]], visible: false },
    { name: 'ArrowDown wraps to the oldest', keys: ['ArrowDown'], replaced: [], visible: true, selected: 2 },
    { name: 'Escape closes it before it shows', keys: ['Escape'], replaced: [], visible: false },
  ])('takes the keys pressed while it loads: $name', async ({ keys, replaced, visible, selected }) => {
    const { terminal, service, coordinator, release } = slowLoad();
    const shown = service.triggerCommandHistory();
    for (const name of keys) {
      const event = key(name, { cancelable: true });
      coordinator.handleKeydown(event);
      expect(event.defaultPrevented, name).toBe(true);
    }
    const typed = key('g', { cancelable: true });
    coordinator.handleKeydown(typed);
    expect(typed.defaultPrevented).toBe(false);
    release();
    await shown;
    expect(terminal.replaced).toEqual(replaced);
    expect(service.viewState.visible).toBe(visible);
    if (selected !== undefined) expect(service.viewState.selectedIndex).toBe(selected);
  });

  it('neither shows nor picks when a command started while it loaded', async () => {
    const { terminal, service, coordinator, release } = slowLoad();
    const shown = service.triggerCommandHistory();
    coordinator.handleKeydown(key('Enter'));
    terminal.set({ isCommandRunning: true });
    release();
    await shown;
    expect(service.viewState.visible).toBe(false);
    expect(terminal.replaced).toEqual([]);
    expect(coordinator.current).toBeUndefined();
  });

  it('types nothing into a running command', async () => {
    const { terminal, service } = setup();
    await service.triggerCommandHistory();
    terminal.set({ isCommandRunning: true });
    service.selectEntry(0);
    expect(terminal.replaced).toEqual([]);
    expect(service.viewState.visible).toBe(false);
  });

  it('hides when the terminal loses focus or a command starts', async () => {
    const { terminal, service, settle } = setup();
    await service.triggerCommandHistory();
    terminal.set({ isCommandRunning: true });
    await settle();
    expect(service.viewState.visible).toBe(false);
    terminal.set({ isCommandRunning: false });
    terminal.focused = false;
    expect(await service.triggerCommandHistory()).toBe(false);
  });

  it('reads an unknown stored scope as global', () => {
    const storage = memoryStorage();
    storage.items.set('terminal.history.scope', 'bogus');
    expect(new LocalChoice<RecentScope>('terminal.history.scope', SCOPES, 'global', () => storage).value).toBe('global');
  });

  it.each([
    [59_999, 'now'],
    [60_000, '1 minute ago'],
    [150_000, '3 minutes ago'],
    [90 * 60_000, '2 hours ago'],
    [36 * 3_600_000, '2 days ago'],
    [45 * 86_400_000, '1 month ago'],
    [800 * 86_400_000, '2 years ago'],
    [Number.NaN, ''],
  ])('an entry %s ms ago says "%s"', (ago, text) => expect(timeAgo(NOW - ago, NOW)).toBe(text));
});
