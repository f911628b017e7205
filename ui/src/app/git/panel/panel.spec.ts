import { clampPanelWidth } from './splitter';
import { markAfterClick, matchesFilter, nextSort, sortBranches, sortTooltip } from './refs-order';
import { FileChange } from '../parsers/git-records';
import { handleArrow, takesArrow } from './git-arrow-keys';
import { GitViewModel, ViewStorage } from './git-view';
import { pathRows, treeRows } from './file-tree';
import { filesSummary } from './commit-panel';
import { timeText } from './time-text';

const file = (path: string, status: FileChange['status'] = 'M'): FileChange => ({ path, status, isDirectory: false });
const memory = (): ViewStorage => ({ getItem: () => null, setItem: () => undefined });

describe('file lists', () => {
  it('splits paths into name and folder', () => {
    expect(pathRows([file('src/app/main.ts')])).toEqual([{ kind: 'file', file: file('src/app/main.ts'), folder: 'src/app', name: 'main.ts', depth: 0 }]);
  });

  it('builds a tree with merged single folders, folders first, natural order', () => {
    const rows = treeRows([file('z.txt'), file('a/b/c/x10.ts'), file('a/b/c/x9.ts'), file('d/e.ts'), file('d/f/g.ts')], new Set());
    expect(rows.map((row) => `${row.depth}:${row.kind === 'folder' ? row.name + '/' : row.name}`)).toEqual([
      '0:a/b/c/',
      '1:x9.ts',
      '1:x10.ts',
      '0:d/',
      '1:f/',
      '2:g.ts',
      '1:e.ts',
      '0:z.txt',
    ]);
    const closed = treeRows([file('d/e.ts'), file('d/f/g.ts')], new Set(['d']));
    expect(closed.map((row) => row.kind)).toEqual(['folder']);
    expect(closed[0].kind === 'folder' && closed[0].files.map((f) => f.path)).toEqual(['d/e.ts', 'd/f/g.ts']);
  });

  it('summarises the files of a commit', () => {
    expect(filesSummary({ files: [file('a'), file('b', 'A'), file('c', 'R'), file('d', 'M')] })).toBe('2 modified · 1 added · 1 renamed');
    expect(filesSummary({ files: [] })).toBe('No file changes');
    expect(filesSummary({ filesError: 'The files could not be read' })).toBe('The files could not be read');
  });
});

describe('arrow keys of the git panel', () => {
  const files = [file('a'), file('b')];
  const deps = (view: GitViewModel<{ path: string }>) => ({
    view,
    files: () => files,
    sourceOf: (f: FileChange) => ({ path: f.path }),
    same: (source: { path: string }, f: FileChange) => source.path === f.path,
  });

  it('steps through the files of an open diff, opens the first with Right and closes with Left', () => {
    const view = new GitViewModel<{ path: string }>(memory());
    expect(handleArrow('ArrowLeft', deps(view))).toBe(false);
    expect(handleArrow('ArrowRight', deps(view))).toBe(true);
    expect(view.diff()).toEqual({ path: 'a' });
    handleArrow('ArrowDown', deps(view));
    handleArrow('ArrowDown', deps(view));
    expect(view.diff()).toEqual({ path: 'b' });
    expect(handleArrow('ArrowRight', deps(view))).toBe(false);
    handleArrow('ArrowLeft', deps(view));
    expect(view.diff()).toBeUndefined();
  });

  it('takes no key with a modifier or in a text field', () => {
    const input = document.createElement('input');
    const div = document.createElement('div');
    const plain = { altKey: false, ctrlKey: false, metaKey: false, shiftKey: false };
    expect(takesArrow({ ...plain, target: div })).toBe(true);
    expect(takesArrow({ ...plain, target: input })).toBe(false);
    expect(takesArrow({ ...plain, shiftKey: true, target: div })).toBe(false);
  });
});

describe('time texts', () => {
  it('says today, yesterday, or the date', () => {
    const now = new Date(2026, 11, 31, 15, 0).getTime();
    expect(timeText(new Date(2026, 11, 31, 9, 5).getTime(), now)).toBe('today 09:05');
    expect(timeText(new Date(2026, 11, 30, 23, 59).getTime(), now)).toBe('yesterday 23:59');
    expect(timeText(new Date(2026, 0, 2, 7, 3).getTime(), now)).toBe('2026-01-02 07:03');
  });
});

describe('references panel order', () => {
  const branch = (name: string, lastCommitAt: number) => ({ name, lastCommitAt });

  it('places default branches first and sorts names naturally, 9 before 10', () => {
    const branches = [branch('feature10', 5), branch('main', 1), branch('feature9', 9)];
    const isDefault = (b: { name: string }) => b.name === 'main';
    expect(sortBranches(branches, 'az', isDefault).map((b) => b.name)).toEqual(['main', 'feature9', 'feature10']);
    expect(sortBranches(branches, 'newest', isDefault).map((b) => b.name)).toEqual(['main', 'feature9', 'feature10']);
    expect(sortBranches(branches, 'oldest', isDefault).map((b) => b.name)).toEqual(['main', 'feature10', 'feature9']);
  });

  it('cycles the sort with its tooltip', () => {
    expect(sortTooltip('za')).toBe('Name Z to A, click for newest commit first');
    expect(nextSort('za')).toBe('newest');
  });

  it('marks with Shift from the anchor, toggles with Ctrl, clears on a plain click', () => {
    const names = ['a', 'b', 'c', 'd'];
    let state = markAfterClick(names, new Set(), undefined, 'b', { shift: false, toggle: false });
    state = markAfterClick(names, state.marks, state.anchor, 'd', { shift: true, toggle: false });
    expect([...state.marks]).toEqual(['b', 'c', 'd']);
    state = markAfterClick(names, state.marks, state.anchor, 'c', { shift: false, toggle: true });
    expect([...state.marks].sort()).toEqual(['b', 'd']);
    expect(markAfterClick(names, state.marks, state.anchor, 'a', { shift: false, toggle: false }).marks.size).toBe(0);
  });

  it('filters on the lower-case trimmed text', () => {
    expect(matchesFilter(' FEAT ', 'Feature/x')).toBe(true);
    expect(matchesFilter('zz', 'main', undefined)).toBe(false);
  });
});

describe('panel widths', () => {
  it.each([
    [100, 1000, 300, 160],
    [400, 1000, 300, 400],
    [900, 1000, 300, 460],
    [300.6, 2000, 0, 301],
  ])('a dragged width %d in a body of %d with %d of other panels is %d', (width, body, others, expected) => {
    expect(clampPanelWidth(width, body, others)).toBe(expected);
  });
});
