// The repository state and the operations against the machine's own git in a scratch repository: hostile
// names stay values, a merge that stops shows up as a stopped operation and is resolved by taking a side.
// Skipped when the test runtime has no git.

import { NEVER, Subject } from 'rxjs';
import { Notice } from '../../core/notices';
import { GitAvailability } from '../repository/git-availability';
import { GitRepositoryModel } from '../repository/git-repository';
import { FakeSessions } from '../runs/testing/fake-git';
import { gitAvailable, gitOk, localFiles, realGitTerminal, removeFolder, scratchFolder, writeFile } from '../runs/testing/real-git';
import { GitOperationsModel } from './git-operations';
import { TrackedAnswers } from './git-prompts';

async function settle(repository: GitRepositoryModel) {
  for (let i = 0; i < 4; i++) {
    await repository.whenIdle();
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
}

describe.skipIf(!gitAvailable())('git operations on a real repository', () => {
  let scratch = '';
  let root = '';
  let repository: GitRepositoryModel;
  let operations: GitOperationsModel;
  const notices: Notice[] = [];

  beforeAll(async () => {
    scratch = scratchFolder();
    root = `${scratch}/repo`;
    gitOk(scratch, ['init', '-q', '-b', 'main', root]);
    writeFile(`${root}/story.txt`, 'base\n');
    gitOk(root, ['add', '.']);
    gitOk(root, ['commit', '-q', '-m', 'base']);
    const sessions = new FakeSessions();
    sessions.bind(realGitTerminal(root).terminal);
    repository = new GitRepositoryModel({
      sessions,
      files: { ...localFiles, watchChanges$: () => NEVER },
      cwdReports$: new Subject(),
      activity$: new Subject(),
      focus$: new Subject(),
      availability: new GitAvailability(),
    });
    operations = new GitOperationsModel({
      repository,
      prompts: { answersFor: () => new TrackedAnswers() },
      notices: { publish: (notice) => notices.push(notice) },
      machineName: () => undefined,
    });
    repository.start();
    await settle(repository);
  });

  afterAll(() => {
    repository?.stop();
    if (scratch) removeFolder(scratch);
  });

  const here = () => operations.here()!;

  it('reads the repository', () => {
    expect(repository.shown()?.root).toBe(root);
    expect(repository.head().branch).toBe('main');
    expect(repository.commits().map((commit) => commit.subject)).toEqual(['base']);
    expect(repository.error()).toBeNull();
  });

  it('keeps hostile names as values', async () => {
    expect(await here().createBranch('-d', 'main')).toBe('failed');
    expect(notices.pop()).toMatchObject({ header: 'Create branch failed', body: "fatal: '-d' is not a valid branch name" });

    writeFile(`${root}/-f`, 'dash\n');
    expect(await here().stage(['-f'])).toBe('ok');
    await settle(repository);
    expect(repository.status().staged).toEqual([{ path: '-f', status: 'A', isDirectory: false }]);

    expect(await here().commit('--amend', '  -m body  ')).toBe('ok');
    await settle(repository);
    expect(repository.commits().map((commit) => commit.subject)).toEqual(['--amend', 'base']);
    expect(gitOk(root, ['log', '-1', '--format=%B']).trim()).toBe('--amend\n\n-m body');
    expect(repository.refs().branches.map((branch) => branch.name)).toEqual(['main']);
  });

  it('creates, renames and deletes branches and reports the ones git kept', async () => {
    expect(await here().createBranch('topic', 'main')).toBe('ok');
    expect(await here().renameBranch('topic', 'feature')).toBe('ok');
    await settle(repository);
    expect(repository.head().branch).toBe('feature');
    // The checked-out branch cannot go.
    expect(await here().deleteBranches(['feature'])).toEqual(['feature']);
    expect(await here().checkout('main')).toBe('ok');
    expect(await here().deleteBranches(['feature'])).toEqual([]);
    await settle(repository);
    expect(repository.refs().branches.map((branch) => branch.name)).toEqual(['main']);
  });

  it('shows a merge that stopped on a conflict and resolves it with their side', async () => {
    gitOk(root, ['switch', '-q', '-c', 'side']);
    writeFile(`${root}/story.txt`, 'side\n');
    gitOk(root, ['commit', '-q', '-am', 'side change']);
    gitOk(root, ['switch', '-q', 'main']);
    writeFile(`${root}/story.txt`, 'main\n');
    gitOk(root, ['commit', '-q', '-am', 'main change']);
    await settle(repository);

    expect(await here().merge('side')).toBe('failed');
    expect(notices.pop()?.header).toBe('Merge stopped');
    await settle(repository);
    expect(repository.stopped()).toMatchObject({ operation: 'merge', incoming: { name: 'side' } });
    expect(repository.status().conflicted.map((change) => change.path)).toEqual(['story.txt']);

    expect(await here().takeConflictSide('story.txt', 'theirs')).toBe('ok');
    expect(gitOk(root, ['show', ':story.txt'])).toBe('side\n');
    expect(await here().continueOperation('merge')).toBe('ok');
    await settle(repository);
    expect(repository.stopped()).toBeNull();
    expect(repository.commits()[0].parents).toHaveLength(2);
    expect(repository.graph()[0].segments.some((segment) => segment.from !== segment.to)).toBe(true);
  });
});
