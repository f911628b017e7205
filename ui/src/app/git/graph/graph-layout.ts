// The lane layout of the history graph: one row per commit with the lane of its node, its colour and the line
// segments of the upper and lower half of the row, and the placement of the work-in-progress rows (the
// current working tree and other worktrees) above the commits they are based on.
//
// Pure functions of the commits; the graph view draws what they give.

import { Commit, Worktree } from '../parsers/git-records';

export interface GraphSegment {
  half: 'top' | 'bottom';
  // Lane at the upper end and at the lower end.
  from: number;
  to: number;
  color: number;
}

export interface GraphRow {
  lane: number;
  color: number;
  segments: GraphSegment[];
  width: number;
}

export const LANE_PALETTE = ['var(--color-blue)', 'var(--color-green)', 'var(--color-magenta)', 'var(--color-yellow)', 'var(--color-cyan)', 'var(--color-red)'];

export function laneColor(color: number): string {
  return LANE_PALETTE[((color % LANE_PALETTE.length) + LANE_PALETTE.length) % LANE_PALETTE.length];
}

// Lays out the lanes. The checked-out line always takes the leftmost lane: while the head commit is still to
// come, lane 0 waits for it, draws nothing and is handed to no other commit.
export function layoutGraph(commits: readonly Pick<Commit, 'sha' | 'parents'>[], headSha: string | undefined): GraphRow[] {
  const lanes: (string | null)[] = [];
  const colors: number[] = [];
  let nextColor = 0;
  let reserved = false;
  if (headSha !== undefined && commits.some((commit) => commit.sha === headSha)) {
    lanes.push(headSha);
    colors.push(nextColor++);
    reserved = true;
  }
  const isReserved = (lane: number) => reserved && lane === 0;
  const freeLane = () => {
    const empty = lanes.indexOf(null);
    if (empty >= 0) return empty;
    lanes.push(null);
    colors.push(0);
    return lanes.length - 1;
  };

  const rows: GraphRow[] = [];
  for (const commit of commits) {
    const segments: GraphSegment[] = [];
    let lane = lanes.indexOf(commit.sha);
    let opened = false;
    const wasReserved = isReserved(lane);
    if (lane < 0) {
      lane = freeLane();
      lanes[lane] = commit.sha;
      colors[lane] = nextColor++;
      opened = true;
    }

    for (let i = 0; i < lanes.length; i++) {
      if (lanes[i] === null || isReserved(i)) continue;
      if (lanes[i] === commit.sha) {
        if (i === lane) {
          if (!opened && !wasReserved) segments.push({ half: 'top', from: i, to: i, color: colors[i] });
        } else {
          segments.push({ half: 'top', from: i, to: lane, color: colors[i] });
          lanes[i] = null;
        }
      } else {
        segments.push({ half: 'top', from: i, to: i, color: colors[i] });
      }
    }

    if (lane === 0) reserved = false;
    const color = colors[lane];

    const [first, ...others] = commit.parents;
    const openedForMerge = new Set<number>();
    if (first === undefined) {
      lanes[lane] = null;
    } else {
      lanes[lane] = first;
      segments.push({ half: 'bottom', from: lane, to: lane, color });
    }
    for (const parent of others) {
      let target = lanes.findIndex((waiting, i) => waiting === parent && !isReserved(i));
      if (target < 0 && reserved && lanes[0] === parent) {
        target = 0;
        reserved = false;
        openedForMerge.add(0);
      } else if (target < 0) {
        target = freeLane();
        lanes[target] = parent;
        colors[target] = nextColor++;
        openedForMerge.add(target);
      }
      segments.push({ half: 'bottom', from: lane, to: target, color: colors[target] });
    }
    for (let i = 0; i < lanes.length; i++) {
      if (lanes[i] === null || i === lane || isReserved(i) || openedForMerge.has(i)) continue;
      segments.push({ half: 'bottom', from: i, to: i, color: colors[i] });
    }

    while (lanes.length > 0 && lanes[lanes.length - 1] === null) {
      lanes.pop();
      colors.pop();
    }
    let width = lane + 1;
    for (const segment of segments) width = Math.max(width, segment.from + 1, segment.to + 1);
    rows.push({ lane, color, segments, width });
  }
  return rows;
}

export interface WipSlot {
  lane: number;
  // Lines of other lanes that cross the row.
  through: { lane: number; color: number }[];
  // Lanes of work-in-progress links that cross the row.
  passing: number[];
  // The row is linked down to its commit.
  linked: boolean;
}

export interface LinkLine {
  from: number;
  to: number;
  // The line ends at this row's node (drawn over the upper half into the commit's lane).
  end: boolean;
}

export interface WorktreeWip {
  worktree: Worktree;
  count: number;
  // Index of the worktree's head commit in the loaded history, or none.
  index: number | null;
}

export interface WipLayout {
  own: WipSlot;
  top: { wip: WorktreeWip; slot: WipSlot }[];
  above: Map<number, { wip: WorktreeWip; slot: WipSlot }[]>;
  inCommitRows: Map<number, LinkLine[]>;
  width: number;
}

// X, X + 1, X − 1, X + 2, X − 2 ... : the first lane that is not taken.
export function nearestFreeLane(x: number, taken: ReadonlySet<number>): number {
  if (!taken.has(x)) return x;
  for (let step = 1; ; step++) {
    if (!taken.has(x + step)) return x + step;
    if (x - step >= 0 && !taken.has(x - step)) return x - step;
  }
}

export function layoutWip(rows: readonly GraphRow[], headIndex: number | null, worktrees: readonly WorktreeWip[]): WipLayout {
  const inCommitRows = new Map<number, LinkLine[]>();
  const link = (index: number, line: LinkLine) => {
    const list = inCommitRows.get(index);
    if (list) list.push(line);
    else inCommitRows.set(index, [line]);
  };
  const linked = headIndex !== null && headIndex >= 0 && headIndex < rows.length;
  const ownLane = linked ? rows[headIndex].lane : 0;
  if (linked) {
    for (let i = 0; i <= headIndex; i++) link(i, { from: ownLane, to: ownLane, end: i === headIndex });
  }
  const own: WipSlot = { lane: ownLane, through: [], passing: [], linked };
  let widest = ownLane;

  const top: WipLayout['top'] = [];
  const above: WipLayout['above'] = new Map();
  for (const wip of worktrees) {
    const index = wip.index;
    if (index === null || index < 0 || index >= rows.length) {
      const lane = nearestFreeLane(0, new Set(linked ? [ownLane] : []));
      top.push({ wip, slot: { lane, through: [], passing: linked ? [ownLane] : [], linked: false } });
      widest = Math.max(widest, lane);
      continue;
    }
    const row = rows[index];
    const placed = above.get(index) ?? [];
    const through = row.segments.filter((segment) => segment.half === 'top').map((segment) => ({ lane: segment.from, color: segment.color }));
    const passing = [...(linked && index <= (headIndex ?? -1) ? [ownLane] : []), ...placed.map((entry) => entry.slot.lane)];
    const lane = nearestFreeLane(row.lane, new Set([...through.map((line) => line.lane), ...passing]));
    placed.push({ wip, slot: { lane, through, passing, linked: true } });
    above.set(index, placed);
    link(index, { from: lane, to: row.lane, end: true });
    widest = Math.max(widest, lane, ...through.map((line) => line.lane), ...passing);
  }
  return { own, top, above, inCommitRows, width: widest + 1 };
}

export type GraphItem<L = unknown> =
  | { kind: 'wip'; key: 'wip'; slot: WipSlot }
  | { kind: 'worktree-wip'; key: string; wip: WorktreeWip; slot: WipSlot }
  | { kind: 'commit'; key: string; commit: Commit; row: GraphRow; labels: L[]; links: LinkLine[] };

// The list of the graph: the own row when shown, the worktrees outside the loaded history, then each commit
// under the worktree rows placed above it.
export function graphItems<L>(
  commits: readonly Commit[],
  rows: readonly GraphRow[],
  wip: WipLayout,
  showOwn: boolean,
  labelsOf: (sha: string) => L[],
): GraphItem<L>[] {
  const items: GraphItem<L>[] = [];
  if (showOwn) items.push({ kind: 'wip', key: 'wip', slot: wip.own });
  for (const entry of wip.top) items.push({ kind: 'worktree-wip', key: `wip:${entry.wip.worktree.path}`, wip: entry.wip, slot: entry.slot });
  commits.forEach((commit, index) => {
    for (const entry of wip.above.get(index) ?? []) {
      items.push({ kind: 'worktree-wip', key: `wip:${entry.wip.worktree.path}`, wip: entry.wip, slot: entry.slot });
    }
    items.push({
      kind: 'commit',
      key: commit.sha,
      commit,
      row: rows[index],
      labels: labelsOf(commit.sha),
      links: wip.inCommitRows.get(index) ?? [],
    });
  });
  return items;
}
