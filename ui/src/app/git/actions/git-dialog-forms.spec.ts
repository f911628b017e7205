import { allState, branchAge, canConfirm, deleteLabel, initialChoice, proposedWorktreeFolder, repositoryNameOf, trimmedValues } from './git-dialog-forms';

describe('prompt dialog validation', () => {
  const fields = [
    { key: 'name', label: 'New name', required: true },
    { key: 'message', label: 'Message (makes an annotated tag)' },
  ];

  it.each([
    [{ name: 'feature/x', message: '' }, false, true],
    [{ name: '   ', message: 'text' }, false, false],
    [{ name: '', message: '' }, false, false],
    [{ name: 'x', message: '' }, true, false],
  ])('values %j while running %s can confirm: %s', (values, running, expected) => {
    expect(canConfirm(fields, values, running)).toBe(expected);
  });

  it('gives trimmed values', () => {
    expect(trimmedValues({ name: '  topic  ', message: ' m ' })).toEqual({ name: 'topic', message: 'm' });
  });
});

describe('delete-branches dialog', () => {
  const items = [{ name: 'main', keptReason: 'checked out' }, { name: 'old', detail: 'gone  ·  3 mo' }, { name: 'topic' }];

  it('starts with every choosable item chosen; the kept head branch is not counted', () => {
    const chosen = initialChoice(items);
    expect([...chosen]).toEqual(['old', 'topic']);
    expect(allState(items, chosen)).toEqual({ checked: true, indeterminate: false, label: '2 / 2' });
    expect(allState(items, new Set(['old']))).toEqual({ checked: false, indeterminate: true, label: '1 / 2' });
  });

  it.each([
    [1, 'Delete 1 branch'],
    [3, 'Delete 3 branches'],
  ])('label for %d', (count, label) => {
    expect(deleteLabel(count)).toBe(label);
  });
});

describe('branch texts', () => {
  const day = 86_400;
  it.each([
    [0, '0 d'],
    [29 * day, '29 d'],
    [30 * day, '1 mo'],
    [364 * day, '12 mo'],
    [365 * day, '1 y'],
    [-5 * day, '0 d'],
  ])('age of a branch %d seconds older than the newest', (older, text) => {
    expect(branchAge(1_000_000_000 - older, 1_000_000_000)).toBe(text);
  });

  it('proposes a worktree folder beside the repository', () => {
    expect(proposedWorktreeFolder('/src/app', 'feature/x y')).toBe('../app-feature-x-y');
    expect(proposedWorktreeFolder('C:\\src\\app\\', 'a\\\\b')).toBe('../app-a-b');
  });

  it.each([
    ['https://github.com/me/repo.git/', 'repo'],
    ['git@host:me/tool.git', 'tool'],
    ['host:solo', 'solo'],
  ])('repository name of %s', (remote, name) => {
    expect(repositoryNameOf(remote)).toBe(name);
  });
});
