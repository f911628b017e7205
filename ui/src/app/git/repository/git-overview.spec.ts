import { Subject } from 'rxjs';
import { TerminalPlacement } from '../../window/terminal-services';
import { FakeGitTerminal, FakeSessions, ran } from '../runs/testing/fake-git';
import { GitAvailability } from './git-availability';
import { GitOverviewModel, groupTiles, RepositoryTile } from './git-overview';

const place = (workspaceId: string, tabIndex: number): TerminalPlacement => ({
  workspaceId,
  workspaceName: workspaceId,
  workspaceColor: 'green',
  workspacePosition: 0,
  tabTitle: `tab ${tabIndex}`,
  tabIndex,
});

function repoAt(root: string) {
  return (args: string[]) => {
    if (args[0] === 'rev-parse' && args[1] === '--show-toplevel') return ran(`${root}\n`);
    if (args.includes('symbolic-ref')) return ran('main\n');
    if (args.includes('--verify')) return ran('c1\n');
    if (args.includes('status')) return ran(' M a\0?? b\0 D c\0');
    return undefined;
  };
}

function fixture() {
  const sessions = new FakeSessions();
  const placements = new Map<string, TerminalPlacement>();
  const availability = new GitAvailability();
  const subjects = {
    cwd: new Subject<{ terminalId: string }>(),
    activity: new Subject<{ terminalId: string; isBusy: boolean }>(),
    focus: new Subject<void>(),
    explicit: new Subject<void>(),
    placementChanges: new Subject<void>(),
    heads: new Subject<{ root: string }>(),
  };
  const overview = new GitOverviewModel({
    sessions,
    cwdReports$: subjects.cwd,
    activity$: subjects.activity,
    focus$: subjects.focus,
    explicitRefreshes$: subjects.explicit,
    headChanges$: subjects.heads,
    placements: { getPlacement: (id) => placements.get(id), changes$: subjects.placementChanges },
    availability,
  });
  return { sessions, placements, availability, overview, ...subjects };
}

describe('GitOverview', () => {
  it('reads a tile per terminal with branch, head and change counts', async () => {
    const { sessions, overview, placements } = fixture();
    const terminal = new FakeGitTerminal('T1');
    terminal.script = repoAt('/r');
    placements.set('T1', place('WS1', 0));
    sessions.add(terminal.terminal);
    overview.start();
    await overview.refreshAll();
    expect(overview.tiles().get('T1')).toEqual({
      terminalId: 'T1',
      machine: '["",""]',
      root: '/r',
      branch: 'main',
      sha: 'c1',
      counts: { added: 1, modified: 1, deleted: 1 },
      placement: place('WS1', 0),
    });
    const inRepository = terminal.gitArgs().filter((args) => args[1] !== '--show-toplevel');
    expect(inRepository.length).toBeGreaterThan(0);
    expect(inRepository.every((args) => args[0] === '-C' && args[1] === '/r')).toBe(true);
  });

  it('reads the tiles of a repository again when its shown head moves, and only those', async () => {
    const { sessions, overview, heads } = fixture();
    let branch = 'main';
    const here = new FakeGitTerminal('T1');
    const other = new FakeGitTerminal('T2');
    here.script = (args) => (args.includes('symbolic-ref') ? ran(`${branch}\n`) : repoAt('/r')(args));
    other.script = repoAt('/elsewhere');
    sessions.add(here.terminal);
    sessions.add(other.terminal);
    overview.start();
    await overview.refreshAll();
    const asked = other.gitArgs().length;
    // A checkout from the panel: the repository's head moves, no terminal reports anything.
    branch = 'feature';
    heads.next({ root: '/r' });
    for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0));
    expect(overview.tiles().get('T1')?.branch).toBe('feature');
    expect(other.gitArgs().length).toBe(asked);
  });

  it('finds a machine without git with its first terminal before the others ask, until an explicit refresh', async () => {
    const { sessions, overview, availability } = fixture();
    const terminals = ['T1', 'T2', 'T3'].map((id) => {
      const terminal = new FakeGitTerminal(id, { shellType: 'Bash', backendOs: 'linux', host: 'M1' });
      terminal.script = () => ran('', 127, 'sh: git: not found');
      return terminal;
    });
    overview.start();
    for (const terminal of terminals) sessions.add(terminal.terminal);
    await overview.refreshAll();
    expect(terminals.map((terminal) => terminal.calls.length)).toEqual([1, 0, 0]);
    expect(availability.has('["M1",""]')).toBe(true);

    await overview.refreshAll(true);
    expect(terminals[1].calls.length + terminals[2].calls.length).toBeGreaterThan(0);
  });

  it('runs one read per terminal at a time; a second request runs it once more after', async () => {
    const { sessions, overview } = fixture();
    const terminal = new FakeGitTerminal('T1');
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const base = repoAt('/r');
    let first = true;
    terminal.script = async (args) => {
      if (first && args[1] === '--show-toplevel') {
        first = false;
        await gate;
      }
      return base(args);
    };
    overview.start();
    sessions.add(terminal.terminal);
    const a = overview.refreshTerminal('T1');
    const b = overview.refreshTerminal('T1');
    const c = overview.refreshTerminal('T1');
    release();
    await Promise.all([a, b, c]);
    const roots = terminal.gitArgs().filter((args) => args[1] === '--show-toplevel');
    expect(roots).toHaveLength(2);
  });

  it('drops the tile of a terminal that left the repository or the window', async () => {
    const { sessions, overview, cwd } = fixture();
    const terminal = new FakeGitTerminal('T1');
    terminal.script = repoAt('/r');
    overview.start();
    sessions.add(terminal.terminal);
    await overview.refreshAll();
    expect(overview.tiles().size).toBe(1);
    terminal.script = () => ran('', 128, 'fatal: not a git repository');
    cwd.next({ terminalId: 'T1' });
    await overview.refreshTerminal('T1');
    expect(overview.tiles().size).toBe(0);

    terminal.script = repoAt('/r');
    await overview.refreshTerminal('T1');
    sessions.remove('T1');
    expect(overview.tiles().size).toBe(0);
  });

  it("picks the terminal of a folder on the same machine, in the asking terminal's workspace first", async () => {
    const { sessions, overview, placements } = fixture();
    const make = (id: string, root: string, workspace: string, host?: string) => {
      const terminal = new FakeGitTerminal(id, host ? { shellType: 'Bash', backendOs: 'linux', host } : undefined);
      terminal.script = repoAt(root);
      placements.set(id, place(workspace, 0));
      sessions.add(terminal.terminal);
    };
    make('A', '/w/feature', 'WS1');
    make('B', '/w/feature/', 'WS2');
    make('R', '/w/feature', 'WS2', 'M1');
    make('ASK', '/r', 'WS2');
    overview.start();
    await overview.refreshAll();
    expect(await overview.terminalInFolder('/w/feature', 'ASK')).toBe('B');
    expect(await overview.terminalInFolder('/w/other', 'ASK')).toBeUndefined();
  });
});

describe('repository groups', () => {
  const tile = (terminalId: string, root: string, placement?: TerminalPlacement): RepositoryTile => ({
    terminalId,
    machine: '["",""]',
    root,
    counts: { added: 0, modified: 0, deleted: 0 },
    ...(placement ? { placement } : {}),
  });

  it('groups by workspace, machine and root, with one entry per tab in tab order and unplaced tiles last', () => {
    const groups = groupTiles([
      tile('T3', '/r'),
      tile('T2', '/r', place('WS1', 2)),
      tile('T1', '/r', place('WS1', 1)),
      tile('T4', '/r', place('WS1', 1)),
      tile('T5', '/r', place('WS2', 0)),
    ]);
    expect(groups.map((group) => [group.terminalId, group.terminalIds, group.tabs.map((tab) => [tab.tabIndex, tab.terminalIds])])).toEqual([
      ['T5', ['T5'], [[0, ['T5']]]],
      [
        'T1',
        ['T1', 'T4', 'T2'],
        [
          [1, ['T1', 'T4']],
          [2, ['T2']],
        ],
      ],
      ['T3', ['T3'], []],
    ]);
  });
});
