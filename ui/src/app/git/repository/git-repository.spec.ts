import { Observable, Subject } from 'rxjs';
import { FakeGitTerminal, FakeSessions, GitAnswer, ran } from '../runs/testing/fake-git';
import { GitAvailability } from './git-availability';
import { GitRepositoryModel, watchedGitDirectories } from './git-repository';

const US = '\x1f';
const RS = '\x1e';

// A small repository at /r: one branch, one commit, a modified file.
function repositoryScript(overrides: Record<string, GitAnswer | (() => GitAnswer | Promise<GitAnswer>)> = {}) {
  return async (args: string[]): Promise<GitAnswer> => {
    const rest = args[0] === '-C' ? args.slice(2) : args;
    const name = rest.slice(0, 2).join(' ');
    for (const [key, answer] of Object.entries(overrides)) {
      if (name.startsWith(key) || rest[0] === key) return typeof answer === 'function' ? answer() : answer;
    }
    switch (rest[0]) {
      case 'rev-parse':
        if (rest[1] === '--show-toplevel') return ran('/r\n/r/.git\n.git\n');
        return ran('c1\n');
      case 'symbolic-ref':
        return ran('main\n');
      case 'status':
        return ran(' M a.txt\0');
      case 'for-each-ref':
        return ran(['refs/heads/main', 'c1', '', '', '', '1', '', '1'].join(US) + '\n');
      case 'log':
        return ran(`c1${US}${US}A${US}a@x${US}1${US}first${RS}\n`);
      case 'worktree':
        return ran('worktree /r\0HEAD c1\0branch refs/heads/main\0\0');
      default:
        return ran('');
    }
  };
}

function fixture() {
  const sessions = new FakeSessions();
  const files = {
    contents: new Map<string, string>(),
    watched: [] as string[],
    changes: new Subject<void>(),
    unwatched: 0,
    readTextFile: async (_terminal: string, path: string) => {
      const content = files.contents.get(path);
      if (content === undefined) throw new Error('no such file');
      return { content, truncated: false };
    },
    watchChanges$: (_terminal: string, path: string) => {
      files.watched.push(path);
      return new Observable<void>((subscriber) => {
        const inner = files.changes.subscribe(() => subscriber.next());
        return () => {
          files.unwatched++;
          inner.unsubscribe();
        };
      });
    },
  };
  const cwd = new Subject<{ terminalId: string }>();
  const activity = new Subject<{ terminalId: string; isBusy: boolean }>();
  const focus = new Subject<void>();
  const availability = new GitAvailability();
  const repository = new GitRepositoryModel({
    sessions,
    files,
    cwdReports$: cwd,
    activity$: activity,
    focus$: focus,
    availability,
  });
  const terminal = new FakeGitTerminal('T1');
  terminal.script = repositoryScript();
  return { sessions, files, cwd, activity, focus, availability, repository, terminal };
}

async function settle(repository: GitRepositoryModel) {
  for (let i = 0; i < 5; i++) {
    await repository.whenIdle();
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
}

describe('GitRepository', () => {
  it("reads the bound terminal's repository once started, and nothing before", async () => {
    const { repository, sessions, terminal, cwd } = fixture();
    sessions.bind(terminal.terminal);
    cwd.next({ terminalId: 'T1' });
    await settle(repository);
    expect(terminal.calls).toEqual([]);

    repository.start();
    await settle(repository);
    expect(repository.shown()).toEqual({ root: '/r', machine: '["",""]' });
    expect(repository.head()).toEqual({ sha: 'c1', branch: 'main' });
    expect(repository.status().unstaged.map((change) => change.path)).toEqual(['a.txt']);
    expect(repository.commits().map((commit) => commit.sha)).toEqual(['c1']);
    expect(repository.labels().get('c1')).toEqual([{ kind: 'branch', name: 'main', isHead: true, remotes: [] }]);
    expect(repository.readOnce()).toBe(true);
    expect(repository.error()).toBeNull();
    // Every repository read runs with "-C" and the root.
    expect(
      terminal
        .gitArgs()
        .slice(1)
        .every((args) => args[0] === '-C' && args[1] === '/r'),
    ).toBe(true);
  });

  it('shows a new repository without commits or references with no history and no log error', async () => {
    const { repository, sessions, terminal } = fixture();
    terminal.script = repositoryScript({
      'rev-parse -q': ran('', 1),
      'symbolic-ref': ran('main\n'),
      'for-each-ref': ran(''),
    });
    sessions.bind(terminal.terminal);
    repository.start();
    await settle(repository);
    expect(repository.head()).toEqual({ branch: 'main' });
    expect(repository.commits()).toEqual([]);
    expect(repository.logError()).toBeNull();
    expect(terminal.gitArgs().some((args) => args.includes('log'))).toBe(false);
  });

  it.each([
    ['outside any repository', ran('', 128, 'fatal: not a git repository (or any of the parent directories): .git'), 'no_repo', null],
    ['a repository git refuses', ran('', 128, 'fatal: detected dubious ownership\n'), 'repo_unreadable', 'fatal: detected dubious ownership'],
    ['a machine without git', ran('', 127, 'git: not found'), 'not_installed', 'git: not found'],
    ['a root query that ends silent', ran('', 124, ''), 'timed_out', null],
  ] as const)('clears the panel for %s', async (_name, answer, error, detail) => {
    const { repository, sessions, terminal, cwd } = fixture();
    sessions.bind(terminal.terminal);
    repository.start();
    await settle(repository);
    terminal.script = repositoryScript({ 'rev-parse --show-toplevel': answer });
    cwd.next({ terminalId: 'T1' });
    await settle(repository);
    expect(repository.shown()).toBeNull();
    expect(repository.commits()).toEqual([]);
    expect(repository.error()).toBe(error);
    expect(repository.errorDetail()).toBe(detail);
  });

  it('asks a machine without git once per opening; an explicit refresh asks again', async () => {
    const { repository, sessions, terminal, cwd, focus } = fixture();
    terminal.script = repositoryScript({ 'rev-parse --show-toplevel': ran('', 127, 'no git') });
    sessions.bind(terminal.terminal);
    repository.start();
    await settle(repository);
    cwd.next({ terminalId: 'T1' });
    focus.next();
    await settle(repository);
    expect(terminal.calls).toHaveLength(1);
    expect(repository.error()).toBe('not_installed');

    repository.refresh();
    await settle(repository);
    expect(terminal.calls).toHaveLength(2);
  });

  it.each([
    ['unknown-context', { isContextKnown: false }, 'unavailable'],
    ['starting', { cwd: '' }, null],
  ] as const)('a root query refused as %s clears with error %s', async (_reason, state, error) => {
    const { repository, sessions, terminal } = fixture();
    terminal.state = { ...terminal.state, ...state };
    sessions.bind(terminal.terminal);
    repository.start();
    await settle(repository);
    expect(repository.error()).toBe(error);
    expect(repository.shown()).toBeNull();
  });

  it('runs one more refresh after a slow one, with a context change if any request had one', async () => {
    const { repository, sessions, terminal, focus, cwd } = fixture();
    sessions.bind(terminal.terminal);
    repository.start();
    await settle(repository);
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    terminal.script = repositoryScript({ status: async () => (await gate, ran(' M a.txt\0')) });
    terminal.calls.length = 0;
    focus.next();
    await new Promise((resolve) => setTimeout(resolve, 0));
    focus.next();
    cwd.next({ terminalId: 'T1' });
    focus.next();
    release();
    await settle(repository);
    const roots = terminal.gitArgs().filter((args) => args[0] === 'rev-parse' && args[1] === '--show-toplevel');
    const statuses = terminal.gitArgs().filter((args) => args[2] === 'status');
    expect(statuses).toHaveLength(2);
    expect(roots).toHaveLength(1);
  });

  it('refreshes when a watched git directory changes, and stops watching when stopped', async () => {
    const { repository, sessions, terminal, files } = fixture();
    sessions.bind(terminal.terminal);
    repository.start();
    await settle(repository);
    expect(files.watched).toEqual(['/r/.git']);
    const before = terminal.calls.length;
    files.changes.next();
    await settle(repository);
    expect(terminal.calls.length).toBeGreaterThan(before);

    repository.stop();
    expect(files.unwatched).toBe(1);
    const stopped = terminal.calls.length;
    files.changes.next();
    await settle(repository);
    expect(terminal.calls.length).toBe(stopped);
  });

  it('refreshes when the bound terminal goes idle, not for another terminal', async () => {
    const { repository, sessions, terminal, activity } = fixture();
    sessions.bind(terminal.terminal);
    repository.start();
    await settle(repository);
    const before = terminal.calls.length;
    activity.next({ terminalId: 'T2', isBusy: false });
    activity.next({ terminalId: 'T1', isBusy: true });
    await settle(repository);
    expect(terminal.calls.length).toBe(before);
    activity.next({ terminalId: 'T1', isBusy: false });
    await settle(repository);
    expect(terminal.calls.length).toBeGreaterThan(before);
  });

  it('clears the panel before resolving when a terminal of another machine is focused', async () => {
    const { repository, sessions, terminal } = fixture();
    sessions.bind(terminal.terminal);
    repository.start();
    await settle(repository);
    expect(repository.shown()).not.toBeNull();
    const remote = new FakeGitTerminal('T2', { shellType: 'Bash', backendOs: 'linux', host: 'M1' });
    let shownWhileResolving: unknown = 'not asked';
    remote.script = (args) => {
      if (args[0] === 'rev-parse' && args[1] === '--show-toplevel') shownWhileResolving = repository.shown();
      return ran('', 128, 'fatal: not a git repository');
    };
    sessions.bind(remote.terminal);
    await settle(repository);
    expect(shownWhileResolving).toBeNull();
    expect(repository.error()).toBe('no_repo');
  });

  it('drops a slow answer for a terminal that is no longer bound', async () => {
    const { repository, sessions, terminal } = fixture();
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    terminal.script = repositoryScript({ status: async () => (await gate, ran(' M a.txt\0')) });
    sessions.bind(terminal.terminal);
    repository.start();
    await new Promise((resolve) => setTimeout(resolve, 0));
    const other = new FakeGitTerminal('T2');
    other.script = repositoryScript({ 'rev-parse --show-toplevel': ran('/other\n/other/.git\n.git\n'), status: ran('') });
    sessions.bind(other.terminal);
    release();
    await settle(repository);
    expect(repository.shown()?.root).toBe('/other');
    expect(repository.status().unstaged).toEqual([]);
  });

  it('reads a stopped operation from the git directory: rebase wins over a merge', async () => {
    const { repository, sessions, terminal, files } = fixture();
    files.contents.set('/r/.git/MERGE_HEAD', 'abc123\n');
    files.contents.set('/r/.git/MERGE_MSG', "Merge branch 'side'\n\n# Conflicts:\n#\tg\n");
    sessions.bind(terminal.terminal);
    repository.start();
    await settle(repository);
    expect(repository.stopped()).toEqual({
      operation: 'merge',
      incoming: { sha: 'abc123', message: "Merge branch 'side'", name: 'side' },
    });

    files.contents.set('/r/.git/rebase-merge/head-name', 'refs/heads/feature\n');
    repository.refresh();
    await settle(repository);
    expect(repository.stopped()).toEqual({ operation: 'rebase', rebasing: 'feature' });
    expect(repository.headName()).toBe('main');
  });

  it('keeps the old history when the log fails and stops loading more after a cut log', async () => {
    const { repository, sessions, terminal } = fixture();
    sessions.bind(terminal.terminal);
    repository.start();
    await settle(repository);
    terminal.script = repositoryScript({ log: ran('', 128, 'fatal: bad object\n') });
    repository.refresh();
    await settle(repository);
    expect(repository.commits()).toHaveLength(1);
    expect(repository.logError()).toBe('fatal: bad object');

    terminal.script = repositoryScript({
      log: { stdout: `c1${US}${US}A${US}a@x${US}1${US}first${RS}\nc0${US}${US}A${US}a`, truncated: true },
    });
    repository.loadMoreCommits();
    await settle(repository);
    expect(repository.historyLimit()).toBe(2000);
    expect(repository.commits().map((commit) => commit.sha)).toEqual(['c1']);
    expect(repository.hasMoreCommits()).toBe(false);
    expect(repository.logError()).toBeNull();
  });

  it('counts the changes of other worktrees, leaving out clean and prunable ones', async () => {
    const { repository, sessions, terminal } = fixture();
    terminal.script = repositoryScript({
      worktree: ran(
        'worktree /r\0HEAD c1\0branch refs/heads/main\0\0' +
          'worktree /w1\0HEAD c1\0branch refs/heads/a\0\0' +
          'worktree /w2\0HEAD c1\0branch refs/heads/b\0\0' +
          'worktree /w3\0HEAD c1\0prunable gone\0\0',
      ),
      '--no-optional-locks': () => ran(''),
    });
    const base = terminal.script;
    terminal.script = (args, request) => (args[0] === '--no-optional-locks' && args[2] === '/w1' ? ran(' M x\0?? y\0') : base(args, request));
    sessions.bind(terminal.terminal);
    repository.start();
    await settle(repository);
    expect([...repository.worktreeChanges()]).toEqual([['/w1', 2]]);
    expect(terminal.gitArgs().some((args) => args.includes('/w3'))).toBe(false);
    expect(repository.refs().branches[0].worktree).toBeUndefined();
  });

  it('reads a commit detail with the files of its first parent, or the files error', async () => {
    const { repository, sessions, terminal } = fixture();
    sessions.bind(terminal.terminal);
    repository.start();
    await settle(repository);
    terminal.script = repositoryScript({
      show: ran(`c2${US}p1 p2${US}A${US}a@x${US}1${US}C${US}2${US}Merge it\n`),
      'diff-tree': ran('', 128, 'fatal: bad tree\n'),
    });
    const detail = await repository.loadCommitDetail('c2');
    expect(detail?.message).toBe('Merge it');
    expect(detail?.filesError).toBe('fatal: bad tree');
    const filesRun = terminal.gitArgs().find((args) => args[2] === 'diff-tree');
    expect(filesRun).toContain('p1');
    expect(filesRun).not.toContain('p2');
  });
});

describe('watched git directories', () => {
  it.each([
    ['/r/.git', '.git', ['/r/.git']],
    ['/r/.git', '/r/.git/', ['/r/.git']],
    ['/r/.git/worktrees/wt', '/r/.git', ['/r/.git']],
    ['/w/.git', '/elsewhere/common', ['/w/.git', '/elsewhere/common']],
  ])('git directory %s with common directory %s watches %j', (gitDir, commonDir, expected) => {
    expect(watchedGitDirectories(gitDir, commonDir)).toEqual(expected);
  });
});
