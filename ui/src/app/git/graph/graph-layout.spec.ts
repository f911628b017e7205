import { Worktree } from '../parsers/git-records';
import { commitTimeText, graphColumnWidth, initialsOf, laneX, linkPath, ownWipText, segmentPath } from './graph-drawing';
import { GraphRow, GraphSegment, graphItems, layoutGraph, layoutWip, nearestFreeLane } from './graph-layout';

// Commits as "sha:parent parent".
function history(...lines: string[]) {
  return lines.map((line) => {
    const [sha, parents = ''] = line.split(':');
    return { sha, parents: parents.split(' ').filter((parent) => parent !== ''), author: '', email: '', timestamp: 0, subject: sha };
  });
}

const top = (from: number, to: number, color: number): GraphSegment => ({ half: 'top', from, to, color });
const bottom = (from: number, to: number, color: number): GraphSegment => ({ half: 'bottom', from, to, color });

describe('lane layout', () => {
  it('draws a linear history on the checked-out branch in lane 0 with width 1', () => {
    const rows = layoutGraph(history('c:b', 'b:a', 'a'), 'c');
    expect(rows.map((row) => [row.lane, row.width])).toEqual([
      [0, 1],
      [0, 1],
      [0, 1],
    ]);
    expect(rows[0].segments).toEqual([bottom(0, 0, 0)]);
    expect(rows[1].segments).toEqual([top(0, 0, 0), bottom(0, 0, 0)]);
    expect(rows[2].segments).toEqual([top(0, 0, 0)]);
  });

  it('keeps lane 0 empty above the head: a newer branch forking from it runs in lane 1', () => {
    const rows = layoutGraph(history('f2:f1', 'f1:h', 'h:a', 'a'), 'h');
    expect(rows.map((row) => row.lane)).toEqual([1, 1, 0, 0]);
    expect(rows[0].segments).toEqual([bottom(1, 1, 1)]);
    expect(rows[1].segments).toEqual([top(1, 1, 1), bottom(1, 1, 1)]);
    // The branch's lane curves into lane 0, which begins at the head commit.
    expect(rows[2].segments).toEqual([top(1, 0, 1), bottom(0, 0, 0)]);
    expect(rows[2].width).toBe(2);
    expect(rows[3].width).toBe(1);
  });

  it('opens a new lane with a new colour for a merge parent that is not waited for; the parent joins it', () => {
    const rows = layoutGraph(history('m:a b', 'b:a', 'a'), 'm');
    expect(rows[0]).toEqual({ lane: 0, color: 0, segments: [bottom(0, 0, 0), bottom(0, 1, 1)], width: 2 });
    expect(rows[1]).toEqual({ lane: 1, color: 1, segments: [top(0, 0, 0), top(1, 1, 1), bottom(1, 1, 1), bottom(0, 0, 0)], width: 2 });
    // Two lanes wait for a: the second curves into the first and becomes free.
    expect(rows[2]).toEqual({ lane: 0, color: 0, segments: [top(0, 0, 0), top(1, 0, 1)], width: 2 });
  });

  it('draws both the curve and the own line of a lane that already waited for a merge parent', () => {
    // x waits for p in lane 1; the merge m also has p as second parent.
    const rows = layoutGraph(history('x:p', 'm:q p', 'q:p', 'p'), undefined);
    const merge = rows[1];
    expect(merge.lane).toBe(1);
    expect(rows[0].lane).toBe(0);
    expect(merge.segments.filter((segment) => segment.half === 'bottom')).toEqual([bottom(1, 1, 1), bottom(1, 0, 0), bottom(0, 0, 0)]);
  });

  it('keeps the checked-out line leftmost when a merge names the head as its second parent', () => {
    const rows = layoutGraph(history('m:a h', 'h:a', 'a'), 'h');
    expect(rows[0].lane).toBe(1);
    expect(rows[0].segments).toEqual([bottom(1, 1, 1), bottom(1, 0, 0)]);
    expect(rows[1].lane).toBe(0);
  });

  it('reuses a lane that became free, and drops empty lanes at the end', () => {
    const rows = layoutGraph(history('a:r', 'b', 'c:r', 'r'), undefined);
    expect(rows.map((row) => row.lane)).toEqual([0, 1, 1, 0]);
    expect(rows[1].segments).toEqual([top(0, 0, 0), bottom(0, 0, 0)]);
  });

  it('widens the graph column to the widest row, within 3 and 12 lanes', () => {
    const parents = Array.from({ length: 15 }, (_, i) => `p${i}`).join(' ');
    const rows = layoutGraph(history(`octopus:${parents}`), undefined);
    expect(rows[0].width).toBe(15);
    expect(graphColumnWidth(rows[0].width)).toBe(12 * 22 + 11);
    expect(graphColumnWidth(1)).toBe(3 * 22 + 11);
  });
});

describe('work-in-progress rows', () => {
  const worktree = (path: string): Worktree => ({ path, isMain: false, isCurrent: false, locked: false, prunable: false });
  const rows: GraphRow[] = layoutGraph(history('f:h', 'h:a', 'a'), 'h');

  it('links the own row down to the head commit through every row above it', () => {
    const layout = layoutWip(rows, 1, []);
    expect(layout.own).toEqual({ lane: 0, through: [], passing: [], linked: true });
    expect(layout.inCommitRows.get(0)).toEqual([{ from: 0, to: 0, end: false }]);
    expect(layout.inCommitRows.get(1)).toEqual([{ from: 0, to: 0, end: true }]);
    expect(layout.inCommitRows.get(2)).toBeUndefined();
    expect(layoutWip(rows, null, []).own).toEqual({ lane: 0, through: [], passing: [], linked: false });
  });

  it('puts a worktree whose head is not loaded above all commits, unlinked, beside the own link', () => {
    const layout = layoutWip(rows, 1, [{ worktree: worktree('/far'), count: 2, index: null }]);
    expect(layout.top).toEqual([{ wip: { worktree: worktree('/far'), count: 2, index: null }, slot: { lane: 1, through: [], passing: [0], linked: false } }]);
    expect(layout.width).toBe(2);
  });

  it('places worktrees above their commit, clear of crossing lines and earlier worktree rows', () => {
    const layout = layoutWip(rows, 1, [
      { worktree: worktree('/w1'), count: 1, index: 1 },
      { worktree: worktree('/w2'), count: 3, index: 1 },
    ]);
    const placed = layout.above.get(1)!;
    // Row h is crossed by lane 1 (f's line curving in); the own link passes in lane 0.
    expect(placed[0].slot).toEqual({ lane: 2, through: [{ lane: 1, color: 1 }], passing: [0], linked: true });
    expect(placed[1].slot).toEqual({ lane: 3, through: [{ lane: 1, color: 1 }], passing: [0, 2], linked: true });
    expect(layout.inCommitRows.get(1)).toEqual([
      { from: 0, to: 0, end: true },
      { from: 2, to: 0, end: true },
      { from: 3, to: 0, end: true },
    ]);
    expect(layout.width).toBe(4);

    const items = graphItems(history('f:h', 'h:a', 'a'), rows, layout, true, () => []);
    expect(items.map((item) => item.key)).toEqual(['wip', 'f', 'wip:/w1', 'wip:/w2', 'h', 'a']);
  });

  it('finds the nearest free lane on both sides', () => {
    expect(nearestFreeLane(2, new Set([2, 3]))).toBe(1);
    expect(nearestFreeLane(0, new Set([0, 1]))).toBe(2);
    expect(nearestFreeLane(1, new Set([0, 1, 2]))).toBe(3);
  });
});

describe('drawing', () => {
  it('draws straight lines and curves within their half', () => {
    expect(laneX(0)).toBe(13);
    expect(segmentPath({ half: 'top', from: 1, to: 1 })).toBe('M 35 0 L 35 14');
    expect(segmentPath({ half: 'bottom', from: 0, to: 1 })).toBe('M 13 14 C 13 21 35 21 35 28');
    expect(linkPath({ from: 2, to: 2, end: false })).toBe('M 57 0 L 57 28');
  });

  it.each([
    ["Zoë O'Brien", 'ZO'],
    ['  ada  ', 'A'],
    ['jean luc picard', 'JP'],
    ['', '?'],
  ])('initials of %j are %j', (name, initials) => {
    expect(initialsOf(name)).toBe(initials);
  });

  it('writes today, yesterday and other days', () => {
    const now = new Date(2026, 11, 31, 15, 0);
    const at = (day: number, hour: number, minute: number) => new Date(2026, 11, day, hour, minute).getTime() / 1000;
    expect(commitTimeText(at(31, 9, 5), now)).toBe('today 09:05');
    expect(commitTimeText(at(30, 23, 59), now)).toBe('yesterday 23:59');
    expect(commitTimeText(at(2, 7, 0), now)).toBe('2026-12-02 07:00');
  });

  it.each([
    [{ count: 1, conflicts: 0, operation: null, headBranch: 'main' }, 'Work in progress 1 uncommitted change'],
    [{ count: 0, conflicts: 0, operation: null, headBranch: 'main' }, 'Work in progress nothing to commit'],
    [{ count: 3, conflicts: 1, operation: 'merge', headBranch: 'main' }, '1 file conflict was found when attempting to merge into main'],
    [{ count: 3, conflicts: 2, operation: 'cherry-pick', headBranch: 'main' }, '2 file conflicts were found during the cherry pick'],
  ])('own row text %j', (options, text) => {
    expect(ownWipText(options)).toBe(text);
  });
});
