import { Notice } from '../../core/notices';
import { emptyRefs, LocalBranch, Refs, RemoteBranch } from '../parsers/git-records';
import { GitPlace } from '../repository/git-repository';
import { gitRun, machineKeyOf } from '../runs/git-run';
import { FakeGitTerminal, GitAnswer, GitScript, ran } from '../runs/testing/fake-git';
import { GitOperationSet, GitOperationsModel, WENT_SILENT } from './git-operations';
import { GitPrompts, GitRunAnswers } from './git-prompts';

const ROOT = '/r';

function placeOf(terminal: FakeGitTerminal, extra: { refs?: Refs; branch?: string; shown?: () => boolean } = {}): GitPlace {
  const machine = machineKeyOf(terminal.state.shellContext);
  return {
    key: `${machine}\0${ROOT}`,
    root: ROOT,
    machine,
    terminalId: terminal.terminalId,
    shellContext: terminal.state.shellContext,
    refs: extra.refs ?? emptyRefs(),
    head: { sha: 'c1', branch: extra.branch ?? 'main' },
    remotes: [],
    isRemote: terminal.state.shellContext?.host !== undefined,
    run: (args, options) => gitRun(terminal.terminal, ['-C', ROOT, ...args], options),
    runInWorkingDirectory: (args, options) => gitRun(terminal.terminal, args, options),
    isShown: extra.shown ?? (() => true),
  };
}

// Scripted answers facts per run: each run takes the next entry (the last one repeats).
function scriptedPrompts(facts: Partial<GitRunAnswers>[] = [{}]) {
  const calls: (string | null)[] = [];
  const access: string[] = [];
  const prompts: GitPrompts = {
    answersFor: (_place, rejectedOrigin) => {
      calls.push(rejectedOrigin);
      const fact = facts[Math.min(calls.length - 1, facts.length - 1)];
      return { handlers: {}, refused: false, asked: false, rejectedOrigin: null, ...fact };
    },
    openRejectedAccess: (_place, origin) => access.push(origin),
  };
  return { prompts, calls, access };
}

function fixture(script: GitScript = () => undefined, options: { prompts?: GitPrompts; host?: string; machineName?: string } = {}) {
  const terminal = new FakeGitTerminal('T1', options.host ? { shellType: 'Bash', backendOs: 'linux', host: options.host } : undefined);
  terminal.script = script;
  const notices: Notice[] = [];
  let reloads = 0;
  const model = new GitOperationsModel({
    repository: { here: () => null, reload: () => reloads++, key: (() => null) as never },
    prompts: options.prompts ?? scriptedPrompts().prompts,
    notices: { publish: (notice) => notices.push(notice) },
    machineName: () => options.machineName,
    now: () => 5,
  });
  const ops = (extra?: Parameters<typeof placeOf>[1]): GitOperationSet => model.at(placeOf(terminal, extra));
  // The git arguments of each run, without the repository prefix.
  const args = () => terminal.gitArgs().map((list) => (list[0] === '-C' && list[1] === ROOT ? list.slice(2) : list));
  return { terminal, notices, model, ops, args, reloads: () => reloads };
}

const branch = (name: string, extra: Partial<LocalBranch> = {}): LocalBranch => ({
  name,
  sha: `sha-${name}`,
  ahead: 0,
  behind: 0,
  upstreamGone: false,
  lastCommitAt: 0,
  tipIsMerge: false,
  ...extra,
});

describe('operation argument vectors', () => {
  // Hostile names: options of git, blanks, a leading dash.
  const cases: { name: string; run: (ops: GitOperationSet) => Promise<unknown>; expected: string[] }[] = [
    { name: 'stage', run: (o) => o.stage(['-f', 'a b']), expected: ['add', '-A', '--', '-f', 'a b'] },
    { name: 'unstage', run: (o) => o.unstage(['--hard']), expected: ['reset', '-q', '--', '--hard'] },
    { name: 'check out a branch called -d', run: (o) => o.checkout('-d'), expected: ['switch', '--', '-d'] },
    { name: 'create a branch with blanks', run: (o) => o.createBranch('my branch', '-x'), expected: ['switch', '-c', 'my branch', '--', '-x'] },
    { name: 'rename', run: (o) => o.renameBranch('-d', '--force'), expected: ['branch', '-m', '--', '-d', '--force'] },
    { name: 'merge', run: (o) => o.merge('--abort'), expected: ['merge', '--no-edit', '--', '--abort'] },
    { name: 'rebase', run: (o) => o.rebase('-i'), expected: ['-c', 'core.editor=true', 'rebase', '--', '-i'] },
    { name: 'commit with an option-like summary', run: (o) => o.commit('--amend', ''), expected: ['commit', '-m', '--amend'] },
    { name: 'cherry-pick a merge', run: (o) => o.cherryPick('abc', true), expected: ['cherry-pick', '-m', '1', '--', 'abc'] },
    { name: 'revert', run: (o) => o.revert('abc', false), expected: ['revert', '--no-edit', '--', 'abc'] },
    { name: 'reset', run: (o) => o.reset('abc', 'hard'), expected: ['reset', '--hard', 'abc', '--'] },
    { name: 'restore a file', run: (o) => o.restoreFile('abc', '-p'), expected: ['checkout', 'abc', '--', '-p'] },
    { name: 'annotated tag', run: (o) => o.createTag('-d', 'abc', '  note  '), expected: ['tag', '-a', '-m', 'note', '--', '-d', 'abc'] },
    { name: 'light tag', run: (o) => o.createTag('v1', 'abc', '   '), expected: ['tag', '--', 'v1', 'abc'] },
    { name: 'delete tag', run: (o) => o.deleteTag('-l'), expected: ['tag', '-d', '--', '-l'] },
    { name: 'add worktree', run: (o) => o.addWorktree('-f', 'main', '-b'), expected: ['worktree', 'add', '-b', '-b', '--', '-f', 'main'] },
    { name: 'remove worktree with changes', run: (o) => o.removeWorktree('/w', true), expected: ['worktree', 'remove', '--force', '--', '/w'] },
    { name: 'stash with a name', run: (o) => o.stash('  -m  '), expected: ['stash', 'push', '--include-untracked', '-m', '-m'] },
    { name: 'drop stash', run: (o) => o.dropStash('stash@{1}'), expected: ['stash', 'drop', '--', 'stash@{1}'] },
    { name: 'fetch a remote called -all', run: (o) => o.fetch('--all'), expected: ['fetch', '--progress', '--prune', '--', '--all'] },
    { name: 'fetch all', run: (o) => o.fetch(), expected: ['fetch', '--progress', '--prune', '--all'] },
    {
      name: 'pull with rebase',
      run: (o) => o.pull('rebase'),
      expected: ['-c', 'core.editor=true', 'pull', '--progress', '--prune', '--rebase'],
    },
    {
      name: 'pull another branch',
      run: (o) => o.pullBranch('origin', 'dev', 'local-dev'),
      expected: ['fetch', '--progress', '--', 'origin', 'refs/heads/dev:refs/heads/local-dev'],
    },
    {
      name: 'forced push with upstream',
      run: (o) => o.pushBranch({ remote: '-o', local: 'a', remoteBranch: 'b', force: true, setUpstream: true }),
      expected: ['push', '--progress', '--porcelain', '--force-with-lease', '-u', '--', '-o', 'refs/heads/a:refs/heads/b'],
    },
    {
      name: 'set upstream',
      run: (o) => o.setUpstream('-d', 'origin/x'),
      expected: ['branch', '--set-upstream-to=origin/x', '--', '-d'],
    },
    { name: 'add remote', run: (o) => o.addRemote('-v', 'https://x/y.git'), expected: ['remote', 'add', '--', '-v', 'https://x/y.git'] },
    {
      name: 'delete remote branches',
      run: (o) => o.deleteRemoteBranches('origin', ['a', 'b']),
      expected: ['push', '--progress', '--delete', '--', 'origin', 'a', 'b'],
    },
    { name: 'continue a cherry-pick', run: (o) => o.continueOperation('cherry-pick'), expected: ['-c', 'core.editor=true', 'cherry-pick', '--continue'] },
  ];

  it.each(cases)('$name', async ({ run, expected }) => {
    const { ops, args } = fixture();
    await run(ops());
    expect(args()[0]).toEqual(expected);
  });

  it('refuses a revision that git would read as an option where it must stand before "--"', async () => {
    const { ops, args, notices } = fixture();
    expect(await ops().reset('--hard', 'soft')).toBe('failed');
    expect(await ops().restoreFile('-p', 'file')).toBe('failed');
    expect(args()).toEqual([]);
    expect(notices.map((notice) => notice.header)).toEqual(['Reset failed', 'Restore failed']);
  });

  it('clones into the parent folder from the working directory, and inits there', async () => {
    const { ops, terminal } = fixture();
    await ops().clone(' https://x/-y.git ', ' /src ', ' -name ');
    await ops().clone('u', '', '  ');
    await ops().init();
    expect(terminal.gitArgs()).toEqual([
      ['-C', '/src', 'clone', '--progress', '--', ' https://x/-y.git ', '-name'],
      ['clone', '--progress', '--', 'u'],
      ['init'],
    ]);
  });

  it('commits the trimmed summary, a blank line and the trimmed description', async () => {
    const { ops, args, notices } = fixture(() => ran('[main 123] Fix\n 1 file changed\n'));
    await ops().commit('Fix', '   details here  \n');
    expect(args()[0]).toEqual(['commit', '-m', 'Fix\n\ndetails here']);
    expect(notices).toEqual([{ header: 'Committed', body: '[main 123] Fix', type: 'success', source: 'git', timestamp: 5 }]);
  });
});

describe('operation wrapper', () => {
  it('discards tracked files with restore and untracked ones with clean, not cleaning after a failed restore', async () => {
    const good = fixture();
    await good.ops().discard(['a'], ['b']);
    expect(good.args()).toEqual([
      ['restore', '--worktree', '--', 'a'],
      ['clean', '-f', '-d', '--', 'b'],
    ]);
    const bad = fixture((args) => (args.includes('restore') ? ran('', 1, 'error: pathspec') : undefined));
    expect(await bad.ops().discard(['a'], ['b'])).toBe('failed');
    expect(bad.args()).toHaveLength(1);
    expect(bad.notices[0]).toMatchObject({ header: 'Discard failed', body: 'error: pathspec', type: 'error' });
  });

  it('reports a failure without progress lines, the silence sentence for 124, and a run that could not start', async () => {
    const noisy = fixture(() =>
      ran('', 1, 'Enumerating objects: 3, done.\rCounting objects: 100% (3/3)\nremote: Counting objects: 5\nfatal: unable to access\n'),
    );
    await noisy.ops().fetch('origin');
    expect(noisy.notices[0]).toMatchObject({ header: 'Fetching failed', body: 'fatal: unable to access' });

    const silent = fixture(() => ran('stuff', 124, 'Command showed no output for 300000ms and was ended'));
    await silent.ops().pull('merge');
    expect(silent.notices[0]).toMatchObject({ header: 'Pulling failed', body: WENT_SILENT });

    const gone = fixture();
    gone.terminal.state = { ...gone.terminal.state, cwd: '' };
    expect(await gone.ops().stageAll()).toBe('failed');
    expect(gone.notices[0]).toMatchObject({ header: 'Stage all failed', body: 'Git could not run in this terminal.' });
  });

  it('adds a notice naming the paired machine when a fetch there fails', async () => {
    const { ops, notices } = fixture(() => ran('', 128, 'fatal: Authentication failed'), { host: 'M1', machineName: 'studio' });
    await ops().fetch('origin');
    expect(notices.map((notice) => [notice.header, notice.body, notice.type])).toEqual([
      ['Fetching failed', 'fatal: Authentication failed', 'error'],
      ['Git ran on studio', 'If it needs a login, sign in on studio.', 'info'],
    ]);
  });

  it('returns "rejected" without a notice when the remote refuses an unforced push', async () => {
    const rejected: GitAnswer = ran('To origin\n!\trefs/heads/a:refs/heads/a\t[rejected] (fetch first)\nDone\n', 1, 'error: failed to push');
    const { ops, notices, model } = fixture(() => rejected);
    const busy: unknown[] = [];
    const pushing = ops().pushBranch({ remote: 'origin', local: 'a', remoteBranch: 'a' });
    busy.push(model.busy());
    expect(await pushing).toBe('rejected');
    expect(busy).toEqual([{ kind: 'push', label: 'Pushing a' }]);
    expect(model.busy()).toBeNull();
    expect(notices).toEqual([]);

    const forced = fixture(() => rejected);
    expect(await forced.ops().pushBranch({ remote: 'origin', local: 'a', remoteBranch: 'a', force: true })).toBe('failed');
    expect(forced.notices[0].header).toBe('Pushing failed');
  });

  it('runs again after a rejected credential: while the user is asked, and at most three times unasked', async () => {
    const failing = () => ran('', 128, 'fatal: Authentication failed');
    const unasked = scriptedPrompts([{ rejectedOrigin: 'https://host' }]);
    const first = fixture(failing, { prompts: unasked.prompts });
    expect(await first.ops().fetch('origin')).toBe('failed');
    expect(unasked.calls).toEqual([null, 'https://host', 'https://host']);
    expect(unasked.access).toEqual(['https://host']);
    expect(first.notices).toEqual([]);

    const asked = scriptedPrompts([{ rejectedOrigin: 'https://host', asked: true }, { rejectedOrigin: 'https://host', asked: true }, {}]);
    let runs = 0;
    const second = fixture(() => (++runs < 3 ? failing() : ran('')), { prompts: asked.prompts });
    expect(await second.ops().fetch('origin')).toBe('ok');
    expect(runs).toBe(3);
    expect(second.notices[0]).toMatchObject({ header: 'Fetched origin', type: 'success' });
  });

  it('ends silently when the user refused a question', async () => {
    const refused = scriptedPrompts([{ refused: true, rejectedOrigin: 'https://host' }]);
    const { ops, notices, reloads } = fixture(() => ran('', 128, 'fatal: could not read Username'), { prompts: refused.prompts });
    expect(await ops().pull('ff-only')).toBe('failed');
    expect(refused.calls).toHaveLength(1);
    expect(notices).toEqual([]);
    expect(reloads()).toBe(1);
  });

  it('reads the repository again only while the place is shown', async () => {
    const { ops, reloads } = fixture();
    await ops({ shown: () => false }).stageAll();
    expect(reloads()).toBe(0);
    await ops().stageAll();
    expect(reloads()).toBe(1);
  });
});

describe('branch and conflict operations', () => {
  it('returns the branches that still exist after deleting two', async () => {
    const { ops, args, notices } = fixture((list) =>
      list.includes('-D') ? ran('Deleted branch a\n', 1, "error: branch 'b' not found") : ran('refs/heads/b\n'),
    );
    expect(await ops().deleteBranches(['a', 'b'])).toEqual(['b']);
    expect(args()).toEqual([
      ['branch', '-D', '--', 'a', 'b'],
      ['for-each-ref', '--format=%(refname)', 'refs/heads/a', 'refs/heads/b'],
    ]);
    expect(notices[0].header).toBe('Delete branches failed');
  });

  it('counts every branch as not deleted when the listing fails', async () => {
    const { ops } = fixture((list) => (list.includes('-D') ? ran('') : ran('', 128)));
    expect(await ops().deleteBranches(['a'])).toEqual(['a']);
  });

  it('finds unmerged branches: merged or contained in a staying upstream are safe', async () => {
    const { ops } = fixture((list) => {
      if (list.includes('--merged=HEAD')) return ran('refs/heads/merged\n');
      if (list.includes('--is-ancestor')) return ran('', list.includes('refs/heads/contained') ? 0 : 1);
      return undefined;
    });
    const branches = [
      branch('merged'),
      branch('contained', { upstream: 'origin/contained' }),
      branch('ahead', { upstream: 'origin/ahead' }),
      branch('gone', { upstream: 'origin/gone', upstreamGone: true }),
      branch('leaving', { upstream: 'origin/leaving' }),
      branch('local'),
    ];
    expect(await ops().unmergedBranches(branches, ['origin/leaving'])).toEqual(['ahead', 'gone', 'leaving', 'local']);
  });

  it('checks out a remote branch: a new tracking branch, or the local one fast-forwarded when only behind', async () => {
    const remote: RemoteBranch = { name: 'origin/dev', remote: 'origin', shortName: 'dev', sha: 's', lastCommitAt: 0 };
    const fresh = fixture();
    await fresh.ops().checkoutRemote(remote);
    expect(fresh.args()).toEqual([['switch', '--track', '--', 'origin/dev']]);

    const refs = { ...emptyRefs(), branches: [branch('dev', { upstream: 'origin/dev', behind: 2 })] };
    const behind = fixture();
    expect(await behind.ops({ refs }).checkoutRemote(remote)).toBe('ok');
    expect(behind.args()).toEqual([
      ['switch', '--', 'dev'],
      ['merge', '--ff-only', '--', 'origin/dev'],
    ]);

    const onIt = fixture();
    const ahead = { ...emptyRefs(), branches: [branch('dev', { upstream: 'origin/dev', behind: 2, ahead: 1 })] };
    expect(await onIt.ops({ refs: ahead, branch: 'dev' }).checkoutRemote(remote)).toBe('ok');
    expect(onIt.args()).toEqual([]);
  });

  it('takes their side of a file they deleted by removing it, and our side by staging our blob', async () => {
    const stages = (list: string[]) => (list.includes('ls-files') ? ran('100644 aaa 1\tf\x00100755 bbb 2\tf\x00') : undefined);
    const theirs = fixture(stages);
    expect(await theirs.ops().takeConflictSide('f', 'theirs')).toBe('ok');
    expect(theirs.args().slice(1)).toEqual([['rm', '-q', '--', 'f']]);

    const ours = fixture(stages);
    await ours.ops().takeConflictSide('f', 'ours');
    expect(ours.args().slice(1)).toEqual([
      ['update-index', '--cacheinfo', '100755,bbb,f'],
      ['checkout', '--', 'f'],
    ]);
  });

  it('refuses to resolve a path that is no longer conflicted', async () => {
    const { ops, notices } = fixture(() => ran(''));
    expect(await ops().takeConflictSide('f', 'base')).toBe('failed');
    expect(notices[0]).toMatchObject({ header: 'Resolve failed', body: 'f is not conflicted (any more).' });
  });

  it('resolves with an edited text written to the object store with the mode of our side', async () => {
    const { ops, args, terminal } = fixture((list) => {
      if (list.includes('ls-files')) return ran('100644 aaa 1\tf\x00100755 bbb 2\tf\x00100644 ccc 3\tf\x00');
      if (list.includes('hash-object')) return ran('ddd\n');
      return undefined;
    });
    expect(await ops().resolveWithText('f', 'merged text\n')).toBe('ok');
    expect(terminal.calls.find((call) => call.args?.includes('hash-object'))?.stdin).toBe('merged text\n');
    expect(args().slice(2)).toEqual([
      ['update-index', '--cacheinfo', '100755,ddd,f'],
      ['checkout', '--', 'f'],
    ]);
  });
});
