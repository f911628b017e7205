import {
  annotateWorktrees,
  changeCounts,
  classifyRootFailure,
  cutAtLast,
  incomingMergeName,
  parseDetail,
  parseLog,
  parseNameStatus,
  parseRefs,
  parseRootQuery,
  parseStages,
  parseStashes,
  parseStatus,
  parseWorktrees,
  pushWasRejected,
  repositoryNameOf,
} from './git-parsers';
import { FileChange, StatusLists } from './git-records';

const US = '\x1f';
const RS = '\x1e';
const Z = '\0';

const change = (path: string, status: FileChange['status'], extra: Partial<FileChange> = {}): FileChange => ({
  path,
  status,
  isDirectory: false,
  ...extra,
});

describe('status parser', () => {
  // Shapes as git 2.39 prints them for "status --porcelain=v1 -z".
  const cases: { name: string; output: string; expected: Partial<StatusLists> }[] = [
    {
      name: 'staged and unstaged change of one file, a deletion, a rename and untracked entries',
      output: `MM b.txt${Z} D c.txt${Z}R  renamed.txt${Z}a.txt${Z}?? newdir/${Z}?? sp ace.txt${Z}`,
      expected: {
        staged: [change('b.txt', 'M'), change('renamed.txt', 'R', { oldPath: 'a.txt' })],
        unstaged: [change('b.txt', 'M'), change('c.txt', 'D')],
        untracked: [change('newdir', '?', { isDirectory: true }), change('sp ace.txt', '?')],
        conflicted: [],
      },
    },
    {
      name: 'conflicts, "AA" among them, are never staged',
      output: `UD g${Z}AA n${Z}UU both.c${Z}DD gone${Z}`,
      expected: {
        staged: [],
        unstaged: [],
        conflicted: [change('g', 'U'), change('n', 'U'), change('both.c', 'U'), change('gone', 'U')],
      },
    },
    {
      name: 'a rename whose original path is short is consumed, not read as an entry',
      output: `RM new${Z}old${Z}A  x.y${Z}`,
      expected: {
        staged: [change('new', 'R', { oldPath: 'old' }), change('x.y', 'A')],
        unstaged: [change('new', 'M')],
      },
    },
    {
      name: 'a copy, a type change and an added file with working-tree edits',
      output: `C  copy${Z}orig${Z}T  link${Z}AM fresh${Z}`,
      expected: {
        staged: [change('copy', 'C', { oldPath: 'orig' }), change('link', 'M'), change('fresh', 'A')],
        unstaged: [change('fresh', 'M')],
      },
    },
    { name: 'nothing', output: '', expected: { staged: [], unstaged: [], untracked: [], conflicted: [] } },
    {
      name: 'a path with a newline and odd characters is kept whole',
      output: ` M line\nbreak "q"${Z}?? ünïcode ✓${Z}`,
      expected: { unstaged: [change('line\nbreak "q"', 'M')], untracked: [change('ünïcode ✓', '?')] },
    },
  ];

  it.each(cases)('$name', ({ output, expected }) => {
    const status = parseStatus(output);
    for (const [key, value] of Object.entries(expected)) expect(status[key as keyof StatusLists]).toEqual(value);
  });

  it('counts each path once: deleted stays deleted, added never becomes modified', () => {
    const counts = changeCounts({
      staged: [change('a', 'A'), change('d', 'D'), change('m', 'M')],
      unstaged: [change('a', 'M'), change('d', 'M'), change('m', 'D'), change('u', 'M')],
      untracked: [change('new', '?')],
      conflicted: [change('c', 'U'), change('a', 'U')],
    });
    expect(counts).toEqual({ added: 2, modified: 2, deleted: 2 });
  });
});

describe('reference parser', () => {
  const line = (...fields: string[]) => fields.join(US);
  const output = [
    line('refs/heads/feat', 'aaa1', '', 'origin/main', 'ahead 1', '1798729245', '', '1'),
    line('refs/heads/main', 'bbb2', '', 'origin/side', 'ahead 2, behind 3', '1798729245', '', '2'),
    line('refs/heads/old', 'ccc3', '', 'origin/old', 'gone', 'x', '', '1'),
    line('refs/heads/solo', 'ddd4', '', '', '', '1798729000', '', '0'),
    line('refs/remotes/origin/HEAD', 'bbb2', '', '', '', '1798729245', 'refs/remotes/origin/main', '1'),
    line('refs/remotes/origin/main', 'bbb2', '', '', '', '1798729245', '', '1'),
    line('refs/remotes/origin/feature/deep', 'eee5', '', '', '', '17', '', '1'),
    line('refs/remotes/stray', 'fff6', '', '', '', '1', '', '1'),
    '',
    line('refs/tags/light', 'bbb2', '', '', '', '1798729245', '', '1'),
    line('refs/tags/v1', 'tag9', 'bbb2', '', '', '', '', ''),
  ].join('\n');

  it('reads branches with upstream ahead/behind, remote branches, default branches and peeled tags', () => {
    const refs = parseRefs(output);
    expect(refs.branches).toEqual([
      { name: 'feat', sha: 'aaa1', upstream: 'origin/main', ahead: 1, behind: 0, upstreamGone: false, lastCommitAt: 1798729245, tipIsMerge: false },
      { name: 'main', sha: 'bbb2', upstream: 'origin/side', ahead: 2, behind: 3, upstreamGone: false, lastCommitAt: 1798729245, tipIsMerge: true },
      { name: 'old', sha: 'ccc3', upstream: 'origin/old', ahead: 0, behind: 0, upstreamGone: true, lastCommitAt: 0, tipIsMerge: false },
      { name: 'solo', sha: 'ddd4', ahead: 0, behind: 0, upstreamGone: false, lastCommitAt: 1798729000, tipIsMerge: false },
    ]);
    expect(refs.remoteBranches).toEqual([
      { name: 'origin/main', remote: 'origin', shortName: 'main', sha: 'bbb2', lastCommitAt: 1798729245 },
      { name: 'origin/feature/deep', remote: 'origin', shortName: 'feature/deep', sha: 'eee5', lastCommitAt: 17 },
    ]);
    expect(refs.defaultBranches).toEqual(['main']);
    expect(refs.tags).toEqual([
      { name: 'light', sha: 'bbb2' },
      { name: 'v1', sha: 'bbb2' },
    ]);
  });

  it('marks branches checked out in other worktrees, but not the head branch or a prunable worktree', () => {
    const refs = parseRefs(output);
    const annotated = annotateWorktrees(
      refs,
      [
        { path: '/r', branch: 'main', isMain: true, isCurrent: true, locked: false, prunable: false },
        { path: '/w/feat', branch: 'feat', isMain: false, isCurrent: false, locked: false, prunable: false },
        { path: '/w/old', branch: 'old', isMain: false, isCurrent: false, locked: false, prunable: true },
        { path: '/w/solo', branch: 'solo', isMain: false, isCurrent: false, locked: false, prunable: false },
      ],
      'solo',
    );
    expect(annotated.branches.map((branch) => [branch.name, branch.worktree])).toEqual([
      ['feat', '/w/feat'],
      ['main', undefined],
      ['old', undefined],
      ['solo', undefined],
    ]);
  });
});

describe('log, detail and file parsers', () => {
  it('reads records with odd characters, merges and root commits, skipping empty ones', () => {
    const output =
      `a1${US}b2 c3${US}Zoë O'Brien${US}z@x${US}1700000000${US}Merge 'x' | <y> & "z" ${RS}\n` +
      `b2${US}${US}Root${US}r@x${US}1699999999${US}tab\there${RS}\n\n${RS}` +
      `${US}${US}nobody${US}${US}0${US}skipped${RS}\n`;
    expect(parseLog(output)).toEqual([
      { sha: 'a1', parents: ['b2', 'c3'], author: "Zoë O'Brien", email: 'z@x', timestamp: 1700000000, subject: `Merge 'x' | <y> & "z" ` },
      { sha: 'b2', parents: [], author: 'Root', email: 'r@x', timestamp: 1699999999, subject: 'tab\there' },
    ]);
  });

  it('keeps only the whole records of a cut log', () => {
    const output = `a1${US}${US}A${US}a@x${US}1${US}one${RS}\nb2${US}a1${US}B${US}b@x${US}2${US}tw`;
    expect(parseLog(cutAtLast(output, RS)).map((commit) => commit.sha)).toEqual(['a1']);
    expect(cutAtLast('no separator', RS)).toBe('');
  });

  it('reads a detail whose message holds unit separators and trailing blank lines', () => {
    const detail = parseDetail(`s1${US}p1 p2${US}A${US}a@x${US}10${US}C${US}20${US}Subject\n\nbody${US}more\n\n`);
    expect(detail).toEqual({
      sha: 's1',
      parents: ['p1', 'p2'],
      author: 'A',
      email: 'a@x',
      authorTime: 10,
      committer: 'C',
      commitTime: 20,
      message: `Subject\n\nbody${US}more`,
    });
    expect(parseDetail(`s1${US}p1${US}A`)).toBeUndefined();
  });

  it('reads name-status pieces with renames, copies and type changes', () => {
    const output = `M${Z}src/a.ts${Z}R087${Z}old name${Z}new name${Z}C100${Z}orig${Z}copy${Z}T${Z}link${Z}A${Z}${Z}D${Z}gone${Z}`;
    expect(parseNameStatus(output)).toEqual([
      change('src/a.ts', 'M'),
      change('new name', 'R', { oldPath: 'old name' }),
      change('copy', 'C', { oldPath: 'orig' }),
      change('link', 'M'),
      change('gone', 'D'),
    ]);
  });
});

describe('worktree, stash and stage parsers', () => {
  it('reads worktree blocks: main first, current by folder, locked and prunable, detached heads', () => {
    const output = [
      'worktree /home/me/repo',
      'HEAD 1111',
      'branch refs/heads/main',
      '',
      'worktree /home/me/wt-a/',
      'HEAD 2222',
      'branch refs/heads/feature',
      'locked',
      '',
      'worktree /home/me/wt-b',
      'HEAD 0000000000000000000000000000000000000000',
      'detached',
      'prunable gitdir file points to non-existent location',
      '',
      'HEAD 3333',
      'branch refs/heads/nopath',
      '',
      'worktree C:\\Work\\Repo',
      'HEAD 4444',
      'branch refs/notes/odd',
      'locked by me',
      '',
    ].join(Z);
    expect(parseWorktrees(output, '/home/me/wt-a')).toEqual([
      { path: '/home/me/repo', head: '1111', branch: 'main', isMain: true, isCurrent: false, locked: false, prunable: false },
      { path: '/home/me/wt-a/', head: '2222', branch: 'feature', isMain: false, isCurrent: true, locked: true, prunable: false },
      { path: '/home/me/wt-b', isMain: false, isCurrent: false, locked: false, prunable: true },
      { path: 'C:\\Work\\Repo', head: '4444', isMain: false, isCurrent: false, locked: true, prunable: false },
    ]);
    expect(parseWorktrees(`worktree C:\\Work\\Repo\\${Z}${Z}`, 'c:/work/repo')[0].isCurrent).toBe(true);
  });

  it('reads stashes with their index from the selector, else the position', () => {
    const output = `s0${US}stash@{0}${US}100${US}On main: wip${US}x\ns1${US}odd${US}x${US}WIP on feat\n`;
    expect(parseStashes(output)).toEqual([
      { index: 0, ref: 'stash@{0}', sha: 's0', message: `On main: wip${US}x`, timestamp: 100 },
      { index: 1, ref: 'odd', sha: 's1', message: 'WIP on feat', timestamp: 0 },
    ]);
  });

  it('reads the conflict stages of a path that the other side deleted', () => {
    const output = `100644 587be6b4 1\tg${Z}100755 975fbec8 2\tg${Z}garbage${Z}100644 ABC 3\tg${Z}`;
    expect(parseStages(output)).toEqual({ 1: { mode: '100644', blob: '587be6b4' }, 2: { mode: '100755', blob: '975fbec8' } });
  });
});

describe('small texts', () => {
  it.each([
    ["Merge branch 'side'\n\n# Conflicts:\n#\tg", 'side'],
    ["Merge branch 'feature' into main", 'feature'],
    ["Merge remote-tracking branch 'origin/x' into 'y'", 'origin/x'],
    ["Merge branches 'a' and 'b' into c", 'a, b'],
    ["Merge tag 'v1.0'", 'v1.0'],
    ['Merge commit 1234abc', undefined],
    ["Merging branch 'x'", undefined],
    ["Merge something 'x'", undefined],
  ])('incoming name of %j is %j', (message, expected) => {
    expect(incomingMergeName(message)).toBe(expected);
  });

  it.each([
    ['https://example.com/team/project.git', 'project'],
    ['git@example.com:team/project.git/', 'project'],
    ['  git@example.com:project  ', 'project'],
    ['C:\\repos\\thing\\', 'thing'],
    ['/srv/git/plain', 'plain'],
  ])('repository name of %j is %j', (url, name) => {
    expect(repositoryNameOf(url)).toBe(name);
  });

  it.each([
    [0, '', 'no_repo'],
    [124, 'whatever', 'timed_out'],
    [128, 'fatal: Not A Git Repository (or any of the parent directories): .git', 'no_repo'],
    [128, 'fatal: detected dubious ownership in repository', 'repo_unreadable'],
    [127, 'git: command not found', 'not_installed'],
    [1, '', 'not_installed'],
  ] as const)('root failure %d %j is %s', (code, stderr, expected) => {
    expect(classifyRootFailure(code, stderr)).toBe(expected);
  });

  it('reads the root query and refuses one without a root or git directory', () => {
    expect(parseRootQuery('/r\n/r/.git\n.git\n')).toEqual({ root: '/r', gitDir: '/r/.git', commonDir: '.git' });
    expect(parseRootQuery('\n/r/.git\n')).toBeUndefined();
    expect(parseRootQuery('/r\n')).toBeUndefined();
  });

  it('tells a rejected porcelain push from an accepted one', () => {
    expect(pushWasRejected('To origin\n!\trefs/heads/main:refs/heads/main\t[rejected] (fetch first)\nDone\n')).toBe(true);
    expect(pushWasRejected('To origin\n \trefs/heads/main:refs/heads/main\t1..2\nDone\n')).toBe(false);
    expect(pushWasRejected('!\trefs/heads/x:refs/heads/x\t[remote rejected] (hook)\n')).toBe(false);
  });
});
