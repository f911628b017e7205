import { GIT_VIEW_KEY, GitViewModel, layoutForWidth, readStoredView, ViewStorage } from './git-view';

class MemoryStorage implements ViewStorage {
  constructor(
    public items: Record<string, string> = {},
    private readonly failing = false,
  ) {}
  getItem(key: string): string | null {
    if (this.failing) throw new Error('denied');
    return this.items[key] ?? null;
  }
  setItem(key: string, value: string): void {
    if (this.failing) throw new Error('full');
    this.items[key] = value;
  }
}

describe('git view state', () => {
  it.each([
    [559, 'compact'],
    [560, 'narrow'],
    [759, 'narrow'],
    [760, 'full'],
  ])('a panel %d px wide is %s', (width, layout) => {
    expect(layoutForWidth(width)).toBe(layout);
  });

  it('keeps working with an unknown extra field and drops bad values field by field', () => {
    const stored = readStoredView(
      JSON.stringify({ diffMode: 'split', extra: 1, pullMode: 'yank', hiddenColumns: ['sha', 'nope', 'sha'], hosts: { 'h.org': 'gitlab', bad: 3 } }),
    );
    expect(stored).toMatchObject({ diffMode: 'split', pullMode: 'merge', hiddenColumns: ['sha'], hosts: { 'h.org': 'gitlab' } });
  });

  it.each(['[1,2]', '"text"', 'null', '{broken', ''])('a stored %j resets everything to defaults', (text) => {
    expect(readStoredView(text)).toEqual(readStoredView(null));
  });

  it('writes the lasting choices under its key, and a failing storage changes nothing else', () => {
    const storage = new MemoryStorage();
    const view = new GitViewModel(storage);
    view.toggleFileListMode();
    view.chooseProvider('git.corp', 'gitlab');
    expect(JSON.parse(storage.items[GIT_VIEW_KEY])).toMatchObject({ fileListMode: 'tree', hosts: { 'git.corp': 'gitlab' } });
    const failing = new GitViewModel(new MemoryStorage({}, true));
    failing.update({ diffMode: 'unified' });
    expect(failing.stored().diffMode).toBe('unified');
  });

  it('with no changes and a head commit, the working tree selection shows the head commit', () => {
    const view = new GitViewModel(new MemoryStorage());
    view.facts.set({ changeCount: 0, headSha: 'h1', commitShas: ['h1', 'c2'] });
    expect(view.selection()).toEqual({ kind: 'commit', sha: 'h1' });
    view.facts.set({ changeCount: 2, headSha: 'h1', commitShas: ['h1', 'c2'] });
    expect(view.selection()).toEqual({ kind: 'wip' });
    view.facts.set({ changeCount: 0, commitShas: [] });
    expect(view.selection()).toEqual({ kind: 'wip' });
  });

  it('steps through the working tree row and the commits without wrapping, and not in compact', () => {
    const view = new GitViewModel(new MemoryStorage());
    view.facts.set({ changeCount: 1, headSha: 'a', commitShas: ['a', 'b'] });
    view.step(-1);
    expect(view.selection()).toEqual({ kind: 'wip' });
    view.step(1);
    view.step(1);
    view.step(1);
    expect(view.selection()).toEqual({ kind: 'commit', sha: 'b' });
    view.select({ kind: 'commit', sha: 'gone' });
    view.step(-1);
    expect(view.selection()).toEqual({ kind: 'commit', sha: 'gone' });
    view.setLayout('compact');
    expect(view.chosen()).toEqual({ kind: 'wip' });
  });

  it('back clears a new branch, then the filter, then the marks, then the diff', () => {
    const view = new GitViewModel(new MemoryStorage());
    view.newBranchAt.set('a');
    view.refsFilter.set('fe');
    view.localMarks.set(new Set(['x']));
    view.openDiff({ path: 'f' });
    const steps: unknown[] = [];
    while (view.back()) steps.push([view.newBranchAt(), view.refsFilter(), view.localMarks().size, view.diff()]);
    expect(steps).toEqual([
      [undefined, 'fe', 1, { path: 'f' }],
      [undefined, '', 1, { path: 'f' }],
      [undefined, '', 0, { path: 'f' }],
      [undefined, '', 0, undefined],
    ]);
  });

  it('the references panel follows the wanted flag in full, the drawer in narrow, never in compact', () => {
    const view = new GitViewModel(new MemoryStorage());
    view.toggleRefs();
    expect(view.refsShown()).toBe(false);
    view.setLayout('narrow');
    expect(view.refsShown()).toBe(false);
    view.toggleRefs();
    expect(view.refsShown()).toBe(true);
    view.setLayout('compact');
    expect(view.refsShown()).toBe(false);
  });
});
