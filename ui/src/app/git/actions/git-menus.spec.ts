import type { LocalBranch, Refs, RemoteBranch } from '../parsers/git-records';
import type { ContextMenuItem } from '../../shared/context-menu';
import { commitItems, pullOptionsMenu, SEPARATOR, tidyMenu, workingFileMenu } from './git-menus';
import { discardHunkMessage, groupByRemote, keptReason, markersLeftMessage, remotesGoingWith, unmergedMessage } from './git-actions';
import { commitMessage, GitCommitDraftModel, splitMessage } from './git-commit-draft';

const labels = (items: readonly ContextMenuItem[]) =>
  items.map((item) => (item.kind === 'separator' ? '--' : 'label' in item ? item.label + ('disabled' in item && item.disabled ? ' (off)' : '') : '?'));
const noop = () => undefined;

describe('git menus', () => {
  it('tidies separators at the start, doubled and at the end', () => {
    const a: ContextMenuItem = { label: 'a', action: noop };
    const b: ContextMenuItem = { label: 'b', action: noop };
    expect(labels(tidyMenu([SEPARATOR, a, SEPARATOR, SEPARATOR, b, SEPARATOR]))).toEqual(['a', '--', 'b']);
    expect(tidyMenu([SEPARATOR, SEPARATOR])).toEqual([]);
  });

  it.each<[string, Parameters<typeof workingFileMenu>[0], string[]]>([
    [
      'conflicted',
      { group: 'conflicted', deleted: false, remote: false },
      ['Take current (ours)', 'Take incoming (theirs)', 'Mark resolved', '--', 'Open file', 'Copy file path'],
    ],
    ['staged on another machine', { group: 'staged', deleted: false, remote: true }, ['Unstage', '--', 'Open file (off)', 'Copy file path']],
    ['a deleted unstaged file', { group: 'unstaged', deleted: true, remote: false }, ['Stage', 'Discard changes', '--', 'Open file (off)', 'Copy file path']],
  ])('the file menu of a %s file', (_, facts, expected) => {
    const act = { takeOurs: noop, takeTheirs: noop, markResolved: noop, stage: noop, unstage: noop, discard: noop, open: noop, copyPath: noop };
    expect(labels(workingFileMenu(facts, act))).toEqual(expected);
  });

  it('offers the resets only for a commit other than HEAD, and no cherry pick of HEAD', () => {
    const act = { cherryPick: noop, revert: noop, reset: noop };
    expect(labels(commitItems({ sha: 'h', isHead: true, isMerge: false, headSha: 'h', headBranch: 'main' }, act))).toEqual([
      'Cherry pick commit (off)',
      'Revert commit',
    ]);
    expect(labels(commitItems({ sha: 'c', isHead: false, isMerge: false, headSha: 'h' }, act))).toEqual([
      'Cherry pick commit',
      'Revert commit',
      'Reset HEAD to this commit',
      'Soft - keep all changes',
      'Mixed - keep working copy but reset index',
      'Hard - discard all changes',
    ]);
  });

  it('checks the current pull mode', () => {
    const items = pullOptionsMenu('rebase', noop) as { label: string; checked?: boolean }[];
    expect(items.filter((item) => item.checked).map((item) => item.label)).toEqual(['Pull (rebase)']);
  });
});

describe('git confirmations', () => {
  it.each([
    [0, 'Discard the changes in this hunk? They are not recoverable.'],
    [3, 'Discard the changes in these 3 lines? They are not recoverable.'],
  ])('discarding %d chosen lines', (count, text) => {
    expect(discardHunkMessage(count)).toBe(text);
  });

  it('names files that keep their markers', () => {
    expect(markersLeftMessage(['a.c'])).toBe('a.c still contains conflict markers. Mark it resolved anyway?');
    expect(markersLeftMessage(['a', 'b'])).toBe('2 files still contain conflict markers. Mark them resolved anyway?');
  });

  it('tells which branches have commits nowhere else', () => {
    expect(unmergedMessage(['topic'], 'main', 'Delete it anyway?')).toBe(
      'topic has commits that are neither in main nor in its upstream. Delete it anyway? Commits no other branch has are lost.',
    );
    expect(unmergedMessage(['a', 'b'], undefined, 'X')).toBe(
      'a, b have commits that are neither in HEAD nor in their upstream. X Commits no other branch has are lost.',
    );
  });
});

describe('commit draft', () => {
  it('sends the trimmed summary, two newlines and the trimmed description', () => {
    expect(commitMessage({ summary: ' fix ', description: '  why  ' })).toBe('fix\n\nwhy');
    expect(commitMessage({ summary: 'fix', description: '   ' })).toBe('fix');
    expect(splitMessage('Merge x\n\n  body\n')).toEqual({ summary: 'Merge x', description: 'body' });
  });

  it('takes a prepared message only over an empty or still prepared form, and amending restores the form', () => {
    const draft = new GitCommitDraftModel();
    draft.follow('repo');
    draft.offerPrepared('Merge branch topic\n\nbody');
    expect(draft.summary()).toBe('Merge branch topic');
    draft.offerPrepared('Merge branch other');
    expect(draft.summary()).toBe('Merge branch other');
    draft.summary.set('mine');
    draft.offerPrepared('Merge branch third');
    expect(draft.summary()).toBe('mine');
    draft.startAmend('head message\n\nhead body');
    expect([draft.summary(), draft.description()]).toEqual(['head message', 'head body']);
    draft.stopAmend();
    expect(draft.summary()).toBe('mine');
    draft.follow('other repo');
    expect(draft.summary()).toBe('');
  });

  it('a commit uses up only the draft of its own repository', () => {
    const draft = new GitCommitDraftModel();
    draft.follow('a');
    draft.summary.set('text');
    draft.useUp('b');
    expect(draft.summary()).toBe('text');
    draft.useUp('a');
    expect(draft.summary()).toBe('');
  });
});

describe('deleting several branches', () => {
  const local = (name: string, upstream?: string, extra: Partial<LocalBranch> = {}): LocalBranch => ({
    name,
    sha: name,
    upstream,
    ahead: 0,
    behind: 0,
    upstreamGone: false,
    lastCommitAt: 0,
    tipIsMerge: false,
    ...extra,
  });
  const remote = (name: string): RemoteBranch => ({
    name,
    remote: name.split('/')[0],
    shortName: name.split('/').slice(1).join('/'),
    sha: name,
    lastCommitAt: 0,
  });
  const refs: Refs = {
    branches: [
      local('a', 'origin/shared'),
      local('b', 'origin/shared'),
      local('c', 'origin/c'),
      local('main', 'origin/main'),
      local('w', undefined, { worktree: '/src/app-w' }),
    ],
    remoteBranches: [remote('origin/shared'), remote('origin/c'), remote('origin/main'), remote('up/c')],
    tags: [],
    defaultBranches: [],
  };

  it('takes a remote branch along only when every branch tracking it is chosen, and never a default branch', () => {
    expect(remotesGoingWith(refs, ['a', 'c', 'main']).map((b) => b.name)).toEqual(['origin/c']);
    expect(remotesGoingWith(refs, ['a', 'b']).map((b) => b.name)).toEqual(['origin/shared']);
    expect([...groupByRemote([remote('origin/x'), remote('up/y'), remote('origin/z')]).keys()]).toEqual(['origin', 'up']);
  });

  it.each([
    ['main', 'main', 'checked out'],
    ['w', 'main', 'in worktree app-w'],
    ['main', 'topic', 'default branch'],
    ['c', 'main', undefined],
  ])('%s with head %s is kept for %s', (name, head, reason) => {
    expect(
      keptReason(
        refs.branches.find((b) => b.name === name)!,
        head,
        [],
      ),
    ).toBe(reason);
  });
});
