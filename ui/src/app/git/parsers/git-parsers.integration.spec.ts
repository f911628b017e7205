// The queries and parsers against the machine's own git: a scratch repository with a clone, a worktree, a
// stash, tags, a rename, untracked folders, a merge with conflicts and a commit with odd characters.
// Skipped when the test runtime has no git.

import {
  parseDetail,
  parseLog,
  parseNameStatus,
  parseRefs,
  parseRootQuery,
  parseStages,
  parseStashes,
  parseStatus,
  parseWorktrees,
  UNIT_SEPARATOR,
} from './git-parsers';
import { isSafeRevision, queries } from './git-queries';
import { builtin, Spawned } from '../runs/testing/real-git';

const ENV = {
  PATH: '/usr/bin:/bin:/usr/local/bin',
  HOME: '/nonexistent',
  GIT_CONFIG_NOSYSTEM: '1',
  GIT_CONFIG_GLOBAL: '/dev/null',
  GIT_AUTHOR_NAME: "Zoë O'Brien <x>",
  GIT_AUTHOR_EMAIL: 'zoe@example.com',
  GIT_COMMITTER_NAME: 'Committer',
  GIT_COMMITTER_EMAIL: 'c@example.com',
  LANG: 'C',
};

function gitAvailable(): boolean {
  const spawned = builtin('child_process')?.spawnSync('git', ['--version'], { encoding: 'utf8', env: ENV, timeout: 10000 });
  return spawned !== undefined && spawned.status === 0;
}

const available = gitAvailable();

describe.skipIf(!available)('parsers on real git output', () => {
  let scratch = '';
  const fs = () => builtin('fs')!;
  const git = (cwd: string, args: string[], input?: string): Spawned => {
    const spawned = builtin('child_process')!.spawnSync('git', args, { cwd, encoding: 'utf8', env: ENV, input, timeout: 20000 });
    if (spawned.error) throw spawned.error;
    return spawned;
  };
  const ok = (cwd: string, args: string[], input?: string): string => {
    const spawned = git(cwd, args, input);
    if (spawned.status !== 0) throw new Error(`git ${args.join(' ')}: ${spawned.stderr}`);
    return spawned.stdout;
  };
  const write = (path: string, text: string) => fs().writeFileSync(path, text);

  let origin = '';
  let repo = '';
  let tree = '';

  beforeAll(() => {
    scratch = fs().mkdtempSync(`${builtin('os')!.tmpdir()}/velto-git-`);
    origin = `${scratch}/origin`;
    repo = `${scratch}/repo`;
    tree = `${scratch}/tree with space`;
    fs().mkdirSync(origin, {});
    ok(origin, ['init', '-q', '-b', 'main']);
    write(`${origin}/a.txt`, 'a\n');
    write(`${origin}/conflict.txt`, 'base\n');
    ok(origin, ['add', '.']);
    ok(origin, ['commit', '-q', '-m', 'first | "quoted" & <odd> ✓']);
    ok(scratch, ['clone', '-q', origin, repo]);
    ok(repo, ['tag', '-a', 'v1', '-m', 'annotated']);
    ok(repo, ['tag', 'light']);
    ok(repo, ['switch', '-q', '-c', 'side']);
    write(`${repo}/conflict.txt`, 'side\n');
    ok(repo, ['commit', '-q', '-am', 'side change']);
    ok(repo, ['switch', '-q', 'main']);
    write(`${repo}/conflict.txt`, 'main\n');
    ok(repo, ['commit', '-q', '-am', 'main change']);
    ok(repo, ['worktree', 'add', '-q', '-b', 'wt-branch', '--', tree, 'main']);
    write(`${repo}/stashed.txt`, 'stash me\n');
    ok(repo, ['stash', 'push', '--include-untracked', '-m', 'saved work']);
  });

  afterAll(() => {
    if (scratch) fs().rmSync(scratch, { recursive: true, force: true });
  });

  it('reads the root query of a repository and of a linked worktree', () => {
    expect(parseRootQuery(ok(repo, queries.root()))).toEqual({ root: repo, gitDir: `${repo}/.git`, commonDir: '.git' });
    const linked = parseRootQuery(ok(tree, queries.root()));
    expect(linked?.root).toBe(tree);
    expect(linked?.gitDir.startsWith(`${repo}/.git/worktrees/`)).toBe(true);
    const outside = git(scratch, queries.root());
    expect(outside.status).toBe(128);
    expect(outside.stderr).toMatch(/not a git repository/i);
  });

  it('reads references, remote default branches and peeled tags', () => {
    const refs = parseRefs(ok(repo, queries.refs()));
    expect(refs.branches.map((branch) => [branch.name, branch.upstream, branch.ahead, branch.behind])).toEqual([
      ['main', 'origin/main', 1, 0],
      ['side', undefined, 0, 0],
      ['wt-branch', undefined, 0, 0],
    ]);
    expect(refs.remoteBranches.map((branch) => branch.name)).toEqual(['origin/main']);
    expect(refs.defaultBranches).toEqual(['main']);
    const first = ok(repo, ['rev-parse', 'HEAD~1']).trim();
    expect(refs.tags).toEqual([
      { name: 'light', sha: first },
      { name: 'v1', sha: first },
    ]);
  });

  it('reads the worktree list and the stash list', () => {
    const worktrees = parseWorktrees(ok(repo, queries.worktrees()), repo);
    expect(worktrees.map((worktree) => [worktree.path, worktree.branch, worktree.isMain, worktree.isCurrent])).toEqual([
      [repo, 'main', true, true],
      [tree, 'wt-branch', false, false],
    ]);
    const stashes = parseStashes(ok(repo, queries.stashes()));
    expect(stashes).toHaveLength(1);
    expect(stashes[0]).toMatchObject({ index: 0, ref: 'stash@{0}', message: 'On main: saved work' });
  });

  it('reads the history with odd characters and a commit detail with its files', () => {
    const commits = parseLog(ok(repo, queries.history(1000, true)));
    expect(commits.map((commit) => commit.subject)).toContain('first | "quoted" & <odd> ✓');
    const root = commits[commits.length - 1];
    expect(root.parents).toEqual([]);
    expect(root.author).toBe("Zoë O'Brien x");
    const detail = parseDetail(ok(repo, queries.commitDetail(root.sha)));
    expect(detail?.message).toBe('first | "quoted" & <odd> ✓');
    expect(parseNameStatus(ok(repo, queries.rootCommitFiles(root.sha))).map((file) => file.path)).toEqual(['a.txt', 'conflict.txt']);
    const head = commits.find((commit) => commit.subject === 'main change')!;
    expect(parseNameStatus(ok(repo, queries.commitFiles(head.parents[0], head.sha)))).toEqual([{ path: 'conflict.txt', status: 'M', isDirectory: false }]);
    expect(ok(repo, queries.commitMessage(head.sha)).trimEnd()).toBe('main change');
  });

  it('reads a status with a rename, an untracked folder, and then a conflicted merge with its stages', () => {
    ok(tree, ['mv', 'a.txt', 'renamed.txt']);
    fs().mkdirSync(`${tree}/new dir`, {});
    write(`${tree}/new dir/f`, 'x\n');
    const status = parseStatus(ok(tree, queries.status()));
    expect(status.staged).toEqual([{ path: 'renamed.txt', status: 'R', oldPath: 'a.txt', isDirectory: false }]);
    expect(status.untracked).toEqual([{ path: 'new dir', status: '?', isDirectory: true }]);
    expect(parseStatus(ok(repo, queries.worktreeStatus(tree))).staged).toHaveLength(1);

    expect(git(repo, ['merge', '--no-edit', 'side']).status).not.toBe(0);
    const merged = parseStatus(ok(repo, queries.status()));
    expect(merged.conflicted).toEqual([{ path: 'conflict.txt', status: 'U', isDirectory: false }]);
    const stages = parseStages(ok(repo, queries.conflictStages('conflict.txt')));
    expect(Object.keys(stages)).toEqual(['1', '2', '3']);
    expect(stages[2]?.mode).toBe('100644');
  });

  it('takes hostile names as values, never as options', () => {
    // A file called "-f" looked up for its conflict stages, an origin that looks like an option.
    write(`${repo}/-f`, 'x\n');
    expect(git(repo, queries.conflictStages('-f')).status).toBe(0);
    expect(git(repo, queries.credentialHelpers('https://example.com')).status).toBe(1);
    const optionLike = git(repo, queries.credentialHelpers('--global'));
    expect(optionLike.status).toBe(128);
    expect(optionLike.stderr).toMatch(/URL/);
    expect(git(repo, queries.remoteUrl('origin')).stdout.trim()).toBe(origin);
    expect(git(repo, queries.remoteUrl('-v')).status).not.toBe(0);
    const head = ok(repo, ['rev-parse', 'HEAD']).trim();
    expect(git(repo, queries.isAncestor('side', head)).status).toBe(1);
    expect(git(repo, queries.isAncestor('main', head)).status).toBe(0);
    expect(ok(repo, queries.hashObject('dir/-x'), 'text\n').trim()).toMatch(/^[0-9a-f]{40}$/);
    expect(isSafeRevision('-d')).toBe(false);
    expect(isSafeRevision(head)).toBe(true);
    expect(UNIT_SEPARATOR).toBe('\x1f');
  });
});
