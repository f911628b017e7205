// The context menus of the git panel as lists of items, and the tidying of their separators. The builders
// only arrange items; what an item does is handed in.

import type { ContextMenuItem } from '../../shared/context-menu';

export const SEPARATOR: ContextMenuItem = { kind: 'separator' };

// No separator at the start, none after another, none at the end.
export function tidyMenu(items: readonly ContextMenuItem[]): ContextMenuItem[] {
  const out: ContextMenuItem[] = [];
  for (const item of items) {
    if (item.kind === 'separator' && (out.length === 0 || out[out.length - 1].kind === 'separator')) continue;
    out.push(item);
  }
  while (out.length && out[out.length - 1].kind === 'separator') out.pop();
  return out;
}

export function item(label: string, action: () => void, disabled = false): ContextMenuItem {
  return { label, action, disabled };
}

export interface CommitMenuFacts {
  sha: string;
  isHead: boolean;
  isMerge: boolean;
  headSha?: string;
  headBranch?: string;
}

export interface CommitActions {
  cherryPick(): void;
  revert(): void;
  reset(mode: 'soft' | 'mixed' | 'hard'): void;
}

// The items that every commit-like menu shares: cherry pick, revert and the reset choices.
export function commitItems(facts: CommitMenuFacts, act: CommitActions): ContextMenuItem[] {
  const items: ContextMenuItem[] = [item('Cherry pick commit', () => act.cherryPick(), facts.isHead), item('Revert commit', () => act.revert())];
  if (facts.headSha && facts.headSha !== facts.sha) {
    items.push(
      { kind: 'header', label: `Reset ${facts.headBranch ?? 'HEAD'} to this commit` },
      item('Soft - keep all changes', () => act.reset('soft')),
      item('Mixed - keep working copy but reset index', () => act.reset('mixed')),
      item('Hard - discard all changes', () => act.reset('hard')),
    );
  }
  return items;
}

export interface FileMenuFacts {
  group: 'conflicted' | 'staged' | 'unstaged' | 'untracked';
  deleted: boolean;
  remote: boolean;
}

export interface FileActions {
  takeOurs(): void;
  takeTheirs(): void;
  markResolved(): void;
  stage(): void;
  unstage(): void;
  discard(): void;
  open(): void;
  copyPath(): void;
}

export function workingFileMenu(facts: FileMenuFacts, act: FileActions): ContextMenuItem[] {
  const items: ContextMenuItem[] = [];
  if (facts.group === 'conflicted') {
    items.push(
      item('Take current (ours)', () => act.takeOurs()),
      item('Take incoming (theirs)', () => act.takeTheirs()),
      item('Mark resolved', () => act.markResolved()),
    );
  } else if (facts.group === 'staged') {
    items.push(item('Unstage', () => act.unstage()));
  } else {
    items.push(
      item('Stage', () => act.stage()),
      item('Discard changes', () => act.discard()),
    );
  }
  items.push(
    SEPARATOR,
    item('Open file', () => act.open(), facts.deleted || facts.remote),
    item('Copy file path', () => act.copyPath()),
  );
  return tidyMenu(items);
}

export function commitFileMenu(facts: { deleted: boolean; remote: boolean }, act: { restore(): void; open(): void; copyPath(): void }): ContextMenuItem[] {
  return [
    item('Restore file from this commit', () => act.restore(), facts.deleted),
    item('Open file', () => act.open(), facts.remote),
    item('Copy file path', () => act.copyPath()),
  ];
}

export function stashMenu(act: { apply(): void; pop(): void; drop(): void }): ContextMenuItem[] {
  return [item('Apply Stash', () => act.apply()), item('Pop Stash', () => act.pop()), SEPARATOR, item('Delete Stash', () => act.drop())];
}

export type PullModeChoice = 'fetch' | 'merge' | 'ff-only' | 'rebase';

export const PULL_MODES: readonly [PullModeChoice, string][] = [
  ['fetch', 'Fetch All'],
  ['merge', 'Pull (fast-forward if possible)'],
  ['ff-only', 'Pull (fast-forward only)'],
  ['rebase', 'Pull (rebase)'],
];

export function pullOptionsMenu(current: PullModeChoice, choose: (mode: PullModeChoice) => void): ContextMenuItem[] {
  return PULL_MODES.map(([mode, label]) => ({ label, checked: mode === current, action: () => choose(mode) }));
}

export const COLUMNS: readonly [string, string][] = [
  ['refs', 'Branch / Tag'],
  ['graph', 'Graph'],
  ['author', 'Author'],
  ['date', 'Date / Time'],
  ['sha', 'SHA'],
];

export function columnsMenu(hidden: readonly string[], toggle: (column: string) => void): ContextMenuItem[] {
  return [
    { kind: 'header', label: 'Columns' },
    ...COLUMNS.map(([column, label]): ContextMenuItem => ({
      kind: 'toggle',
      label,
      toggled: !hidden.includes(column),
      closeOnSelect: false,
      action: () => toggle(column),
    })),
  ];
}
