// `GitView`: what the user chose to see in the git panel: the selection, the layout for the panel's width,
// the open diff, the modes, column and panel widths, closed sections and the provider chosen per host. The
// lasting choices are one JSON object under "velto.git.view" in the web view's local storage.
//
// Page thread; one per window.

import { computed, Injectable, signal } from '@angular/core';
import type { DiffSource } from '../diffs/git-diffs';

export type GitLayout = 'full' | 'narrow' | 'compact';
export type DiffMode = 'hunks' | 'split' | 'unified';
export type FileListMode = 'path' | 'tree';
export type PullMode = 'fetch' | 'merge' | 'ff-only' | 'rebase';
export type HistoryColumn = 'refs' | 'graph' | 'author' | 'date' | 'sha';
export type RefsSection = 'local' | 'remote' | 'worktrees' | 'stashes' | 'tags';
export type WipGroup = 'conflicted' | 'unstaged' | 'staged';
export type PanelName = 'refs' | 'detail' | 'repositories';

export type GitSelection = { kind: 'wip' } | { kind: 'commit'; sha: string } | { kind: 'stash'; sha: string; ref: string };

export interface StoredGitView {
  diffMode: DiffMode;
  fileListMode: FileListMode;
  refsVisible: boolean;
  pullMode: PullMode;
  columnWidths: Record<string, number>;
  hiddenColumns: HistoryColumn[];
  closedSections: RefsSection[];
  closedWipGroups: WipGroup[];
  panelWidths: Partial<Record<PanelName, number>>;
  hosts: Record<string, string>;
}

export const GIT_VIEW_KEY = 'velto.git.view';
export const COMPACT_BELOW_PX = 560;
export const NARROW_BELOW_PX = 760;

const DEFAULTS: StoredGitView = {
  diffMode: 'hunks',
  fileListMode: 'path',
  refsVisible: true,
  pullMode: 'merge',
  columnWidths: {},
  hiddenColumns: [],
  closedSections: [],
  closedWipGroups: [],
  panelWidths: {},
  hosts: {},
};

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);
const oneOf = <T extends string>(value: unknown, allowed: readonly T[], fallback: T): T => (allowed.includes(value as T) ? (value as T) : fallback);
const listOf = <T extends string>(value: unknown, allowed: readonly T[]): T[] =>
  Array.isArray(value) ? [...new Set(value.filter((item): item is T => allowed.includes(item as T)))] : [];
const numbersOf = (value: unknown): Record<string, number> =>
  isObject(value)
    ? (Object.fromEntries(Object.entries(value).filter(([, width]) => typeof width === 'number' && Number.isFinite(width))) as Record<string, number>)
    : {};
const textsOf = (value: unknown): Record<string, string> =>
  isObject(value) ? (Object.fromEntries(Object.entries(value).filter(([, text]) => typeof text === 'string')) as Record<string, string>) : {};

// The stored object as read: anything that is not a JSON object counts as empty; each bad or missing field
// takes its default, and unknown fields are ignored.
export function readStoredView(text: string | null | undefined): StoredGitView {
  let value: unknown = {};
  try {
    value = text ? JSON.parse(text) : {};
  } catch {
    value = {};
  }
  const stored = isObject(value) ? value : {};
  return {
    diffMode: oneOf(stored['diffMode'], ['hunks', 'split', 'unified'], DEFAULTS.diffMode),
    fileListMode: oneOf(stored['fileListMode'], ['path', 'tree'], DEFAULTS.fileListMode),
    refsVisible: typeof stored['refsVisible'] === 'boolean' ? stored['refsVisible'] : DEFAULTS.refsVisible,
    pullMode: oneOf(stored['pullMode'], ['fetch', 'merge', 'ff-only', 'rebase'], DEFAULTS.pullMode),
    columnWidths: numbersOf(stored['columnWidths']),
    hiddenColumns: listOf(stored['hiddenColumns'], ['refs', 'graph', 'author', 'date', 'sha']),
    closedSections: listOf(stored['closedSections'], ['local', 'remote', 'worktrees', 'stashes', 'tags']),
    closedWipGroups: listOf(stored['closedWipGroups'], ['conflicted', 'unstaged', 'staged']),
    panelWidths: numbersOf(stored['panelWidths']) as StoredGitView['panelWidths'],
    hosts: textsOf(stored['hosts']),
  };
}

export function layoutForWidth(width: number): GitLayout {
  if (width < COMPACT_BELOW_PX) return 'compact';
  if (width < NARROW_BELOW_PX) return 'narrow';
  return 'full';
}

export interface ViewStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

function browserStorage(): ViewStorage | undefined {
  try {
    return globalThis.localStorage;
  } catch {
    return undefined;
  }
}

// What the view needs to know of the repository to derive the effective selection and step through rows.
export interface ViewRepositoryFacts {
  changeCount: number;
  headSha?: string;
  commitShas: readonly string[];
}

export class GitViewModel<DiffSource = unknown> {
  readonly stored = signal<StoredGitView>(DEFAULTS);
  readonly chosen = signal<GitSelection>({ kind: 'wip' });
  readonly layout = signal<GitLayout>('full');
  readonly diff = signal<DiffSource | undefined>(undefined);
  readonly refsDrawer = signal(false);
  readonly newBranchAt = signal<string | undefined>(undefined);
  readonly refsFilter = signal('');
  readonly reveal = signal<string | undefined>(undefined);
  readonly localMarks = signal<ReadonlySet<string>>(new Set());
  readonly remoteMarks = signal<ReadonlySet<string>>(new Set());
  readonly facts = signal<ViewRepositoryFacts>({ changeCount: 0, commitShas: [] });

  readonly compact = computed(() => this.layout() === 'compact');
  readonly wipVisible = computed(() => this.facts().changeCount > 0 || !this.facts().headSha);
  readonly selection = computed<GitSelection>(() => {
    if (this.compact()) return { kind: 'wip' };
    const chosen = this.chosen();
    const head = this.facts().headSha;
    if (chosen.kind === 'wip' && !this.wipVisible() && head) return { kind: 'commit', sha: head };
    return chosen;
  });
  readonly refsShown = computed(() => {
    switch (this.layout()) {
      case 'full':
        return this.stored().refsVisible;
      case 'narrow':
        return this.refsDrawer();
      default:
        return false;
    }
  });

  constructor(private readonly storage: ViewStorage | undefined = browserStorage()) {
    let text: string | null = null;
    try {
      text = storage?.getItem(GIT_VIEW_KEY) ?? null;
    } catch {
      text = null;
    }
    this.stored.set(readStoredView(text));
  }

  update(change: Partial<StoredGitView>): void {
    const next = { ...this.stored(), ...change };
    this.stored.set(next);
    try {
      this.storage?.setItem(GIT_VIEW_KEY, JSON.stringify(next));
    } catch {
      // A full or missing storage only costs the remembered choices.
    }
  }

  setLayout(layout: GitLayout): void {
    if (layout === this.layout()) return;
    this.layout.set(layout);
    this.refsDrawer.set(false);
    if (layout === 'compact') {
      this.chosen.set({ kind: 'wip' });
      this.newBranchAt.set(undefined);
    }
  }

  toggleRefs(): void {
    if (this.layout() === 'full') this.update({ refsVisible: !this.stored().refsVisible });
    else this.refsDrawer.update((open) => !open);
  }

  select(selection: GitSelection): void {
    this.chosen.set(selection);
    this.diff.set(undefined);
    this.reveal.set(undefined);
  }

  // One step among the working-tree row (when visible) and the commits; no wrap-around.
  step(delta: 1 | -1): void {
    if (this.compact()) return;
    const rows: string[] = [...(this.wipVisible() ? ['wip'] : []), ...this.facts().commitShas];
    const current = this.selection();
    const at = rows.indexOf(current.kind === 'wip' ? 'wip' : current.sha);
    if (at < 0) return;
    const next = rows[at + delta];
    if (next === undefined) return;
    this.select(next === 'wip' ? { kind: 'wip' } : { kind: 'commit', sha: next });
  }

  revealCommit(sha: string): void {
    this.select({ kind: 'commit', sha });
    this.reveal.set(sha);
  }

  // The first of: cancel a new branch, clear the filter, clear the marks, close the diff.
  back(): boolean {
    if (this.newBranchAt() !== undefined) {
      this.newBranchAt.set(undefined);
      return true;
    }
    if (this.refsFilter()) {
      this.refsFilter.set('');
      return true;
    }
    if (this.localMarks().size || this.remoteMarks().size) {
      this.localMarks.set(new Set());
      this.remoteMarks.set(new Set());
      return true;
    }
    if (this.diff() !== undefined) {
      this.diff.set(undefined);
      return true;
    }
    return false;
  }

  toggleFileListMode(): void {
    this.update({ fileListMode: this.stored().fileListMode === 'path' ? 'tree' : 'path' });
  }

  openDiff(source: DiffSource): void {
    this.diff.set(source);
  }

  closeDiff(): void {
    this.diff.set(undefined);
  }

  toggleIn<K extends 'closedSections' | 'closedWipGroups' | 'hiddenColumns'>(key: K, value: StoredGitView[K][number]): void {
    const list = this.stored()[key] as string[];
    const next = list.includes(value) ? list.filter((item) => item !== value) : [...list, value];
    this.update({ [key]: next } as Partial<StoredGitView>);
  }

  chooseProvider(host: string, provider: string): void {
    this.update({ hosts: { ...this.stored().hosts, [host]: provider } });
  }
}

@Injectable({ providedIn: 'root' })
export class GitView extends GitViewModel<DiffSource> {
  constructor() {
    super();
  }
}
