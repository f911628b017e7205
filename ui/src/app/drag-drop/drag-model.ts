// What is dragged, where a drag aims, and the rules that decide it: landing on a pane and on which side,
// placing tabs and stacks along the tab bar, aiming a pane at the bar, and the layout a drop onto a pane
// would make. Plain data and pure functions, so that the pointer handling only measures and asks.

import { isLeaf, leaf, SplitNode, SplitTree } from '../panes/split-tree';

export type Dragged =
  { kind: 'pane'; terminalId: string; title: string } | { kind: 'tab'; tabId: string } | { kind: 'stack'; stackId: string } | { kind: 'panel'; label: string };

export type PaneSide = 'left' | 'right' | 'top' | 'bottom' | 'swap';
export type Side = 'before' | 'after';

export type GapPlace = { kind: 'slot'; id: string; side: Side } | { kind: 'segment'; id: string; stackId: string; side: Side };

export type DropTarget =
  | { kind: 'pane'; terminalId: string; side: PaneSide }
  | { kind: 'slot'; id: string }
  | { kind: 'gap'; place?: GapPlace }
  | { kind: 'panel'; label: string; side: Side };

export function sameTarget(a: DropTarget | undefined, b: DropTarget | undefined): boolean {
  return JSON.stringify(a ?? null) === JSON.stringify(b ?? null);
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

// The share of the target's width left of the pointer; 0.5 for a target without width.
export function shareOf(pointerX: number, left: number, width: number): number {
  return width > 0 ? (pointerX - left) / width : 0.5;
}

// ---- Landing on a pane ----

export interface PaneSpot {
  terminalId: string;
  tabId: string;
}

export interface Landing {
  maySwap: boolean;
}

// Whether the dragged thing may land on the pane, and whether it may swap with it. `tabOfPane` names the tab
// that holds a dragged pane.
export function landingFor(dragged: Dragged, pane: PaneSpot, tabOfPane: (terminalId: string) => string | undefined): Landing | undefined {
  switch (dragged.kind) {
    case 'tab':
      return dragged.tabId === pane.tabId ? undefined : { maySwap: false };
    case 'pane':
      if (dragged.terminalId === pane.terminalId) return undefined;
      return { maySwap: tabOfPane(dragged.terminalId) === pane.tabId };
    default:
      return undefined;
  }
}

// The side of a pane that a pointer at (x, y), as fractions of the pane's box, aims at.
export function dropSideAt(x: number, y: number, maySwap: boolean): PaneSide {
  const fx = Number.isFinite(x) ? x : 0.5;
  const fy = Number.isFinite(y) ? y : 0.5;
  if (maySwap && fx >= 0.25 && fx <= 0.75 && fy >= 0.25 && fy <= 0.75) return 'swap';
  if (Math.min(fx, 1 - fx) <= Math.min(fy, 1 - fy)) return fx < 0.5 ? 'left' : 'right';
  return fy < 0.5 ? 'top' : 'bottom';
}

// The fractions of the pointer within a box; 0.5 on an axis without size.
export function fractionsIn(rect: Rect, pointerX: number, pointerY: number): { x: number; y: number } {
  return {
    x: rect.width > 0 ? (pointerX - rect.x) / rect.width : 0.5,
    y: rect.height > 0 ? (pointerY - rect.y) / rect.height : 0.5,
  };
}

// ---- The tab bar ----

// What the pointer rests on in the bar: a slot, or a member of an expanded stack.
export type BarSpot = { kind: 'slot'; id: string; isExpandedStack: boolean } | { kind: 'segment'; id: string; stackId: string };

export type BarPlacement =
  | { kind: 'place'; id: string; targetId: string; side: Side }
  | { kind: 'placeInStack'; tabId: string; stackId: string; memberId: string; side: Side }
  | { kind: 'join'; tabId: string; slotId: string };

// Where a dragged tab or stack goes in the bar; `stackOfTab` names the stack a dragged tab belongs to.
export function barPlacement(dragged: Dragged, spot: BarSpot, share: number, stackOfTab: (tabId: string) => string | undefined): BarPlacement | undefined {
  const side: Side = share < 0.5 ? 'before' : 'after';
  if (spot.kind === 'segment') {
    if (dragged.kind !== 'tab' || dragged.tabId === spot.id) return undefined;
    return { kind: 'placeInStack', tabId: dragged.tabId, stackId: spot.stackId, memberId: spot.id, side };
  }
  if (dragged.kind === 'stack') {
    return dragged.stackId === spot.id ? undefined : { kind: 'place', id: dragged.stackId, targetId: spot.id, side };
  }
  if (dragged.kind !== 'tab' || dragged.tabId === spot.id) return undefined;
  if (share < 0.25) return { kind: 'place', id: dragged.tabId, targetId: spot.id, side: 'before' };
  if (share > 0.75) return { kind: 'place', id: dragged.tabId, targetId: spot.id, side: 'after' };
  if (stackOfTab(dragged.tabId) === spot.id) return undefined;
  return { kind: 'join', tabId: dragged.tabId, slotId: spot.id };
}

// Where a dragged pane aims in the bar. `nextSlotId` names the slot after a slot (none at the end); no spot is
// the bar's empty space.
export function paneBarTarget(spot: BarSpot | undefined, share: number, nextSlotId: (id: string) => string | undefined): DropTarget {
  if (!spot) return { kind: 'gap' };
  if (spot.kind === 'segment') {
    return { kind: 'gap', place: { kind: 'segment', id: spot.id, stackId: spot.stackId, side: share < 0.5 ? 'before' : 'after' } };
  }
  if (share < 0.25) return { kind: 'gap', place: { kind: 'slot', id: spot.id, side: 'before' } };
  if (share > 0.75 && !spot.isExpandedStack) {
    const next = nextSlotId(spot.id);
    return next === undefined ? { kind: 'gap' } : { kind: 'gap', place: { kind: 'slot', id: next, side: 'before' } };
  }
  return { kind: 'slot', id: spot.id };
}

// ---- The layout a drop onto a pane makes ----

const PLACE: Record<Exclude<PaneSide, 'swap'>, { direction: 'vertical' | 'horizontal'; first: boolean }> = {
  left: { direction: 'vertical', first: true },
  right: { direction: 'vertical', first: false },
  top: { direction: 'horizontal', first: true },
  bottom: { direction: 'horizontal', first: false },
};

// The active tab's tree after the drop: a swap exchanges the two terminals; otherwise the dragged leaf leaves
// its place (its sibling takes its parent's) and the dragged tree goes beside the target in a new half split.
export function planDrop(
  tree: SplitTree,
  dragged: SplitNode,
  draggedTerminalId: string | undefined,
  target: { terminalId: string; side: PaneSide },
): SplitTree {
  if (target.side === 'swap') {
    if (!draggedTerminalId) return tree;
    return tree.updateLeaves((data) => {
      if (data.terminalId === draggedTerminalId) return { ...data, terminalId: target.terminalId };
      if (data.terminalId === target.terminalId) return { ...data, terminalId: draggedTerminalId };
      return data;
    });
  }
  let next = tree;
  const own = draggedTerminalId ? next.leafOf(draggedTerminalId) : undefined;
  if (own && own.key !== '') next = next.remove(own.key);
  const at = next.leafOf(target.terminalId);
  if (!at) return tree;
  const { direction, first } = PLACE[target.side];
  return next.insert(at.key, first ? 'l' : 'r', dragged, { splitDirection: direction, ratio: 0.5 });
}

export function leafNodeOf(terminalId: string): SplitNode {
  return leaf({ terminalId });
}

// The boxes of the tree's panes by terminal id: a leaf fills its box; a split gives its first child
// (size - gap) × ratio of the split axis and the second the rest after the gap.
export function layoutRectangles(root: SplitNode, box: Rect, gap: number): Map<string, Rect> {
  const out = new Map<string, Rect>();
  const walk = (node: SplitNode, rect: Rect) => {
    if (isLeaf(node)) {
      if (node.data.terminalId) out.set(node.data.terminalId, rect);
      return;
    }
    const ratio = node.data.ratio;
    if (node.data.splitDirection === 'vertical') {
      const first = (rect.width - gap) * ratio;
      walk(node.left, { ...rect, width: first });
      walk(node.right, { ...rect, x: rect.x + first + gap, width: rect.width - first - gap });
    } else {
      const first = (rect.height - gap) * ratio;
      walk(node.left, { ...rect, height: first });
      walk(node.right, { ...rect, y: rect.y + first + gap, height: rect.height - first - gap });
    }
  };
  walk(root, box);
  return out;
}
