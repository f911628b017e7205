// The panes of one workspace: every tab's split tree, the active tab and the maximised pane, with the
// operations on them (split, close, move, swap, focus, maximise). Pure: each operation returns the new state
// and the effects the caller carries out (bus messages, deferred focus, ending sessions), so a store can keep
// the state and tests can check both halves. Free of any framework.

import { DEFAULT_RATIO, LeafData, Side, SplitDirection, SplitNode, SplitTree } from './split-tree';

export interface TabGrid {
  readonly tabId: string;
  readonly tree: SplitTree;
}

export interface WorkspaceGrids {
  // Tab id → grid, in the order the tabs were added.
  readonly grids: Readonly<Record<string, TabGrid>>;
  readonly activeTabId?: string;
  readonly maximizedTerminalId?: string;
}

export type GridEffect =
  | { readonly kind: 'blur'; readonly terminalId: string }
  // Focus the terminal on the next frame, once the layout has settled.
  | { readonly kind: 'focus'; readonly terminalId: string }
  // The tab follows this pane's title.
  | { readonly kind: 'titleTab'; readonly tabId: string; readonly terminalId: string }
  | { readonly kind: 'removeTab'; readonly tabId: string }
  | { readonly kind: 'createTab'; readonly tabId: string; readonly terminalId: string; readonly isActive: boolean }
  | { readonly kind: 'endSession'; readonly terminalId: string };

export interface GridChange {
  readonly state: WorkspaceGrids;
  readonly effects: readonly GridEffect[];
}

// Where a moved pane goes: beside a pane, or beside the whole tree of a tab (on its right).
export type PlaceSide = 'left' | 'right' | 'top' | 'bottom';
export type MoveTarget = { readonly terminalId: string; readonly side: PlaceSide } | { readonly tabId: string };

const PLACE: Record<PlaceSide, { direction: SplitDirection; side: Side }> = {
  left: { direction: 'vertical', side: 'l' },
  right: { direction: 'vertical', side: 'r' },
  top: { direction: 'horizontal', side: 'l' },
  bottom: { direction: 'horizontal', side: 'r' },
};

export function emptyGrids(): WorkspaceGrids {
  return { grids: {} };
}

const unchanged = (state: WorkspaceGrids): GridChange => ({ state, effects: [] });

function withGrid(state: WorkspaceGrids, tabId: string, tree: SplitTree): WorkspaceGrids {
  return { ...state, grids: { ...state.grids, [tabId]: { tabId, tree } } };
}

function withoutGrid(state: WorkspaceGrids, tabId: string): WorkspaceGrids {
  const grids = { ...state.grids };
  delete grids[tabId];
  return { ...state, grids };
}

function unmaximised(state: WorkspaceGrids): WorkspaceGrids {
  if (state.maximizedTerminalId === undefined) return state;
  const { maximizedTerminalId: _, ...next } = state;
  return next;
}

function withFocusOn(tree: SplitTree, terminalId: string | undefined): SplitTree {
  return tree.updateLeaves((data) => {
    const focused = terminalId !== undefined && data.terminalId === terminalId;
    if ((data.isFocused === true) === focused) return data;
    const next = { ...data };
    if (focused) next.isFocused = true;
    else delete next.isFocused;
    return next;
  });
}

export function tabOfTerminal(state: WorkspaceGrids, terminalId: string): TabGrid | undefined {
  return Object.values(state.grids).find((grid) => grid.tree.leafOf(terminalId) !== undefined);
}

export function terminalIdsOf(state: WorkspaceGrids): string[] {
  return Object.values(state.grids).flatMap((grid) => grid.tree.terminalIds());
}

export function activeGrid(state: WorkspaceGrids): TabGrid | undefined {
  return state.activeTabId === undefined ? undefined : state.grids[state.activeTabId];
}

// The focused pane of the active tab.
export function focusedTerminalId(state: WorkspaceGrids): string | undefined {
  return activeGrid(state)?.tree.focusedLeaf()?.node.data.terminalId;
}

export function isPaneInActiveTab(state: WorkspaceGrids, terminalId: string): boolean {
  return activeGrid(state)?.tree.leafOf(terminalId) !== undefined;
}

export function addTab(state: WorkspaceGrids, tabId: string, tree: SplitTree, isActive: boolean): WorkspaceGrids {
  const next = withGrid(state, tabId, tree);
  return isActive ? { ...next, activeTabId: tabId } : next;
}

// A new pane beside `terminalId` (or the focused pane) of the active tab, on the given side.
export function splitPane(state: WorkspaceGrids, terminalId: string | undefined, direction: SplitDirection, side: Side, newLeaf: LeafData): GridChange {
  const grid = activeGrid(state);
  if (!grid) throw new Error('No active tab id found.');
  const target = terminalId === undefined ? grid.tree.focusedLeaf() : grid.tree.leafOf(terminalId);
  if (!target) throw new Error('No focused pane found.');
  const oldId = target.node.data.terminalId;
  if (!oldId) throw new Error('Focused pane does not contain a terminal id.');
  if (!newLeaf.terminalId) throw new Error('A new pane needs a terminal id.');
  const tree = grid.tree.add(target.key, side, { splitDirection: direction, ratio: DEFAULT_RATIO }, newLeaf);
  return {
    state: withGrid(state, grid.tabId, tree),
    effects: [
      { kind: 'blur', terminalId: oldId },
      { kind: 'focus', terminalId: newLeaf.terminalId },
    ],
  };
}

// Closes a pane of any tab. The only pane of a tab asks for its tab to close; the tab bar then removes the
// grid with `removeTabGrid`.
export function removePane(state: WorkspaceGrids, terminalId: string): GridChange {
  const grid = tabOfTerminal(state, terminalId);
  if (!grid) return unchanged(state);
  let next = state.maximizedTerminalId === terminalId ? unmaximised(state) : state;
  const found = grid.tree.leafOf(terminalId)!;
  if (found.key === '') {
    return { state: next, effects: [{ kind: 'removeTab', tabId: grid.tabId }] };
  }
  let tree = grid.tree.remove(found.key);
  const effects: GridEffect[] = [];
  // The keyboard stays in the place of the closed pane: with the node that took it, or its first pane when
  // that node is a split.
  const heir = new SplitTree(tree.getNode(found.key.slice(0, -1))!).leaves()[0]?.node.data.terminalId;
  if (found.node.data.isFocused && heir) {
    tree = withFocusOn(tree, heir);
    effects.push({ kind: 'focus', terminalId: heir });
  }
  next = withGrid(next, grid.tabId, tree);
  effects.push({ kind: 'endSession', terminalId });
  return { state: next, effects };
}

// Drops a closed tab's grid. Its terminals that no other workspace of the window lays out end.
export function removeTabGrid(state: WorkspaceGrids, tabId: string, laidOutElsewhere: (terminalId: string) => boolean = () => false): GridChange {
  const grid = state.grids[tabId];
  if (!grid) return unchanged(state);
  let next = withoutGrid(state, tabId);
  if (next.activeTabId === tabId) {
    const { activeTabId: _, ...rest } = next;
    next = rest;
  }
  const maximised = state.maximizedTerminalId;
  if (maximised !== undefined && grid.tree.leafOf(maximised)) next = unmaximised(next);
  const effects: GridEffect[] = grid.tree
    .terminalIds()
    .filter((id) => !laidOutElsewhere(id))
    .map((terminalId) => ({ kind: 'endSession', terminalId }));
  return { state: next, effects };
}

interface Place {
  readonly tabId: string;
  readonly key: string;
  readonly side: PlaceSide;
}

function placeOf(state: WorkspaceGrids, target: MoveTarget): Place | undefined {
  if ('tabId' in target) {
    return state.grids[target.tabId] ? { tabId: target.tabId, key: '', side: 'right' } : undefined;
  }
  const grid = tabOfTerminal(state, target.terminalId);
  const found = grid?.tree.leafOf(target.terminalId);
  return grid && found ? { tabId: grid.tabId, key: found.key, side: target.side } : undefined;
}

function insertAt(tree: SplitTree, key: string, side: PlaceSide, node: SplitNode): SplitTree {
  const { direction, side: order } = PLACE[side];
  return tree.insert(key, order, node, { splitDirection: direction, ratio: DEFAULT_RATIO });
}

// Moves a pane beside another pane (or beside a tab's tree) within the workspace. A tab's only pane moves
// its whole tab.
export function movePane(state: WorkspaceGrids, terminalId: string, target: MoveTarget): GridChange {
  const source = tabOfTerminal(state, terminalId);
  if (!source) return unchanged(state);
  const moved = source.tree.leafOf(terminalId)!;
  if (moved.key === '') return moveTab(state, source.tabId, target);
  if ('terminalId' in target && target.terminalId === terminalId) return unchanged(state);
  if (!placeOf(state, target)) return unchanged(state);

  let next = state.maximizedTerminalId === terminalId ? unmaximised(state) : state;
  const effects: GridEffect[] = [];
  let rest = source.tree.remove(moved.key);
  if (moved.node.data.isFocused) {
    const first = rest.leaves()[0]?.node.data.terminalId;
    rest = withFocusOn(rest, first);
    if (first) effects.push({ kind: 'titleTab', tabId: source.tabId, terminalId: first });
  }
  next = withGrid(next, source.tabId, rest);
  // The tree of the source tab changed, so the place is looked up again.
  const place = placeOf(next, target)!;
  const tree = withFocusOn(insertAt(next.grids[place.tabId].tree, place.key, place.side, { kind: 'leaf', data: moved.node.data }), terminalId);
  next = withGrid(next, place.tabId, tree);
  effects.push({ kind: 'titleTab', tabId: place.tabId, terminalId }, { kind: 'focus', terminalId });
  return { state: next, effects };
}

// Moves a whole tab's tree beside a pane or another tab's tree; the emptied tab closes without ending its
// terminals.
export function moveTab(state: WorkspaceGrids, tabId: string, target: MoveTarget): GridChange {
  const grid = state.grids[tabId];
  const place = placeOf(state, target);
  if (!grid || !place || place.tabId === tabId) return unchanged(state);
  let next = unmaximised(state);
  const focus = (grid.tree.focusedLeaf() ?? grid.tree.leaves()[0])?.node.data.terminalId;
  next = withoutGrid(next, tabId);
  if (next.activeTabId === tabId) next = { ...next, activeTabId: place.tabId };
  const tree = withFocusOn(insertAt(next.grids[place.tabId].tree, place.key, place.side, grid.tree.root), focus);
  next = withGrid(next, place.tabId, tree);
  const effects: GridEffect[] = [{ kind: 'removeTab', tabId }];
  if (focus) effects.push({ kind: 'titleTab', tabId: place.tabId, terminalId: focus }, { kind: 'focus', terminalId: focus });
  return { state: next, effects };
}

// Takes a pane out into a tab of its own. A tab's only pane stays where it is; the answer names the tab the
// pane is in afterwards.
export function movePaneToNewTab(state: WorkspaceGrids, terminalId: string, newTabId: string): GridChange & { readonly tabId?: string } {
  const source = tabOfTerminal(state, terminalId);
  if (!source) return unchanged(state);
  const moved = source.tree.leafOf(terminalId)!;
  if (moved.key === '') return { ...unchanged(state), tabId: source.tabId };
  let next = state.maximizedTerminalId === terminalId ? unmaximised(state) : state;
  const effects: GridEffect[] = [];
  let rest = source.tree.remove(moved.key);
  if (moved.node.data.isFocused) {
    const first = rest.leaves()[0]?.node.data.terminalId;
    rest = withFocusOn(rest, first);
    if (first) effects.push({ kind: 'titleTab', tabId: source.tabId, terminalId: first });
  }
  next = withGrid(next, source.tabId, rest);
  next = withGrid(next, newTabId, SplitTree.single({ ...moved.node.data, isFocused: true }));
  effects.push({ kind: 'createTab', tabId: newTabId, terminalId, isActive: true });
  return { state: next, effects, tabId: newTabId };
}

// Exchanges what two panes of one tab show; the focus mark stays where it was.
export function swapPanes(state: WorkspaceGrids, first: string, second: string): GridChange {
  const grid = tabOfTerminal(state, first);
  if (!grid || first === second || !grid.tree.leafOf(second)) return unchanged(state);
  const a = grid.tree.leafOf(first)!;
  const b = grid.tree.leafOf(second)!;
  const content = ({ shellName, workingDir, terminalId, host }: LeafData) => ({ shellName, workingDir, terminalId, host });
  const swapped = (data: LeafData, other: LeafData): LeafData => {
    const next: LeafData = { ...content(other), ...(data.isFocused ? { isFocused: true } : {}) };
    return Object.fromEntries(Object.entries(next).filter(([, v]) => v !== undefined));
  };
  const tree = grid.tree
    .update(a.key, () => ({ kind: 'leaf', data: swapped(a.node.data, b.node.data) }))
    .update(b.key, () => ({ kind: 'leaf', data: swapped(b.node.data, a.node.data) }));
  return { state: withGrid(state, grid.tabId, tree), effects: [] };
}

// The focus mark moves to a pane of the active tab; its tab follows its title.
export function applyPaneFocus(state: WorkspaceGrids, terminalId: string): GridChange {
  const grid = activeGrid(state);
  if (!grid) throw new Error('No active tab id found.');
  const found = grid.tree.leafOf(terminalId);
  if (!found || found.node.data.isFocused) return unchanged(state);
  return {
    state: withGrid(state, grid.tabId, withFocusOn(grid.tree, terminalId)),
    effects: [{ kind: 'titleTab', tabId: grid.tabId, terminalId }],
  };
}

// The next (+1) or previous (-1) pane of the active tab, in reading order and round.
export function focusAdjacentPane(state: WorkspaceGrids, terminalId: string, by: 1 | -1): GridChange {
  const grid = activeGrid(state);
  const found = grid?.tree.leafOf(terminalId);
  if (!grid || !found) return unchanged(state);
  const other = (by === 1 ? grid.tree.getNextLeaf(found.key) : grid.tree.getPreviousLeaf(found.key))?.node.data.terminalId;
  if (!other || other === terminalId) return unchanged(state);
  return { state, effects: [{ kind: 'focus', terminalId: other }] };
}

// Selecting a tab restores any maximised pane and focuses the tab's focused pane, else its first.
export function selectTab(state: WorkspaceGrids, tabId: string): GridChange {
  const grid = state.grids[tabId];
  const next: WorkspaceGrids = { ...unmaximised(state), activeTabId: tabId };
  if (!grid) return { state: next, effects: [] };
  const target = grid.tree.focusedLeaf() ?? grid.tree.leaves()[0];
  const terminalId = target?.node.data.terminalId;
  if (!terminalId) throw new Error('Leaf pane does not contain a terminal id.');
  return { state: next, effects: [{ kind: 'focus', terminalId }] };
}

export function togglePaneMaximize(state: WorkspaceGrids, terminalId: string): GridChange {
  const focused = isPaneInActiveTab(state, terminalId) ? applyPaneFocus(state, terminalId) : unchanged(state);
  if (focused.state.maximizedTerminalId === terminalId) {
    return { state: unmaximised(focused.state), effects: focused.effects };
  }
  return { state: { ...focused.state, maximizedTerminalId: terminalId }, effects: focused.effects };
}

export function setSplitRatio(state: WorkspaceGrids, tabId: string, key: string, ratio: number): WorkspaceGrids {
  const grid = state.grids[tabId];
  return grid ? withGrid(state, tabId, grid.tree.setRatio(key, ratio)) : state;
}
