import { bannerText, canCommit, commitButtonLabel, CommitFacts, wipHeader } from './wip-texts';

const FACTS: CommitFacts = { amending: false, operation: null, conflicted: 0, staged: 0, statusCut: false, summary: 'fix', running: false };

describe('commit form', () => {
  it.each<[Partial<CommitFacts>, string, boolean]>([
    [{}, 'Stage Changes to Commit', false],
    [{ staged: 1 }, 'Commit Changes to 1 File', true],
    [{ staged: 3, summary: '  ' }, 'Commit Changes to 3 Files', false],
    [{ operation: 'merge', conflicted: 2 }, 'Resolve Conflicts First', false],
    [{ operation: 'merge' }, 'Commit and Merge', true],
    [{ statusCut: true }, 'Commit Staged Changes', true],
    [{ amending: true }, 'Amend Previous Commit', true],
    [{ staged: 1, running: true }, ' Committing… ', false],
  ])('%j reads %j, can commit: %s', (over, label, possible) => {
    const facts = { ...FACTS, ...over };
    expect(commitButtonLabel(facts)).toBe(label);
    expect(canCommit(facts)).toBe(possible);
  });
});

describe('operation texts', () => {
  it.each([
    ['merge', 1, 'Merge in progress - 1 conflicted file to resolve'],
    ['cherry-pick', 3, 'Cherry pick in progress - 3 conflicted files to resolve'],
    ['rebase', 0, 'Rebase in progress - resolved, ready to continue'],
  ] as const)('%s with %d conflicts', (operation, count, text) => {
    expect(bannerText(operation, count)).toBe(text);
  });

  it('names what a merge brings into which branch', () => {
    expect(
      wipHeader({
        operation: 'merge',
        conflicted: 1,
        changes: 1,
        headBranch: 'main',
        headName: 'main',
        compact: false,
        incoming: { sha: 'abcdef123', name: 'topic' },
      }),
    ).toBe('Merge conflicts detected  Merging topic into main');
    expect(wipHeader({ operation: null, conflicted: 0, changes: 2, headName: 'HEAD abc', compact: false })).toBe('2 file changes on detached HEAD');
  });
});
