// The workspaces of one window: the list, the start-up restore from the store, activation with the claim that
// keeps a workspace in one window, saving, autosave, closing and deleting. It stores through
// `WorkspaceRepository` and `SessionPersistence`, and builds and drops runtimes through the tab bars and the
// grids. Everything runs on the page's event loop; saves are serialised through one promise chain.

import { computed, Signal, signal } from '@angular/core';
import { PaneConfig, isSplitConfig, LeafConfig } from '../panes/split-tree';
import { repairDuplicateIds } from './workspace-repair';
import * as listOps from './workspace-list-ops';
import {
  colorForName,
  defaultWorkspace,
  DEFAULT_WORKSPACE_ID,
  isDefaultWorkspace,
  runtimeSignature,
  WorkspaceConfig,
  WorkspaceEntry,
  WorkspaceGridConfig,
  WorkspaceListEntry,
  WorkspaceStackConfig,
  WorkspaceTabConfig,
} from './workspace-config';
import { SessionPersistence, RestoreSettings } from './session-persistence';
import { WorkspaceRepository } from './workspace-repository';

export const MAIN_WINDOW = 'main';
export const AUTOSAVE_SETTLE_MS = 2500;
export const AUTOSAVE_LIMIT_MS = 30000;

export interface WorkspaceClaims {
  // Null when this window now holds the workspace, else the label of the window that holds it.
  claim(workspaceId: string): Promise<string | null>;
  release(workspaceId: string): Promise<void>;
}

export interface TabRuntimes {
  restoreTabs(tabs: readonly WorkspaceTabConfig[], stacks: readonly WorkspaceStackConfig[], workspaceId: string): void;
  activateWorkspace(workspaceId: string): void;
  removeWorkspaceRuntime(workspaceId: string): void;
  getTabConfigs(workspaceId: string): WorkspaceTabConfig[];
  getTabStackConfigs(workspaceId: string): WorkspaceStackConfig[];
  selectTab(tabId: string): void;
}

export interface GridRuntimes {
  restoreGridsForWorkspace(grids: readonly WorkspaceGridConfig[], workspaceId: string): void;
  activateWorkspace(workspaceId: string): void;
  removeWorkspaceRuntime(workspaceId: string): void;
  getGridConfigs(workspaceId: string): WorkspaceGridConfig[];
}

export interface DiscardMarker {
  isSet(): boolean;
  set(): void;
  clear(): void;
}

export interface WorkspaceReporter {
  report(error: unknown, source: string, context: Record<string, unknown>, notify: boolean): void;
  notify(notice: { header: string; body: string; source: string; type: 'info' }): void;
}

export interface WorkspaceHostDeps {
  repository: Pick<
    WorkspaceRepository,
    'getAllWorkspaces' | 'upsertWorkspace' | 'saveOpenState' | 'clearRestoreData' | 'deleteWorkspace' | 'reorderWorkspaces' | 'deleteTerminalSession'
  >;
  persistence: Pick<SessionPersistence, 'loadPendingSnapshots' | 'persistWorkspace' | 'forgetPendingSnapshots' | 'recordAbortedCommands'>;
  claims: WorkspaceClaims;
  tabs: TabRuntimes;
  grids: GridRuntimes;
  settings: RestoreSettings;
  marker: DiscardMarker;
  reporter: WorkspaceReporter;
  windowLabel: string;
  // Lists the sessions of this machine's host; resolves when they are known.
  findShells(): Promise<void>;
  newId(prefix: 'TB' | 'TS' | 'TE' | 'WS'): string;
  // Changes whenever any runtime's tabs or grids change.
  runtimeChanges: Signal<unknown>;
  // The folders the shells of these terminals are in now, where the host can tell.
  currentFolders?(terminalIds: readonly string[]): Promise<ReadonlyMap<string, string>>;
}

type Layout = Pick<WorkspaceConfig, 'tabs' | 'stacks' | 'grids'>;

export class WorkspaceHost {
  private readonly list = signal<readonly WorkspaceListEntry[]>([]);
  private readonly signatures = new Map<string, string>();
  private saving: Promise<void> = Promise.resolve();
  private autosaveTimer?: ReturnType<typeof setTimeout>;
  private autosaveStarted = 0;
  private started = false;
  // The stored workspaces, read as soon as the store opened (see `readAhead`).
  private readBeforeStart?: Promise<WorkspaceConfig[]>;

  readonly workspaceList: Signal<readonly WorkspaceListEntry[]> = this.list.asReadonly();
  readonly workspaceEntries: Signal<WorkspaceEntry[]> = computed(() => {
    this.deps.runtimeChanges();
    return this.list().map((entry) => ({
      id: entry.id,
      name: entry.name,
      ...(entry.color !== undefined ? { color: entry.color } : {}),
      isDirty: this.isDirty(entry),
      isActive: entry.isActive,
      isOpen: entry.isOpen,
      autoSaveFailed: entry.autoSaveFailed === true,
    }));
  });

  constructor(private readonly deps: WorkspaceHostDeps) {}

  isRestoreEnabled(): boolean {
    return this.deps.settings.enabled();
  }

  carriesSession(): boolean {
    return this.isRestoreEnabled() && this.deps.windowLabel === MAIN_WINDOW;
  }

  getWorkspaceById(id: string): WorkspaceListEntry | undefined {
    return this.list().find((entry) => entry.id === id);
  }

  getActiveWorkspace(): WorkspaceListEntry | undefined {
    return this.list().find((entry) => entry.isActive);
  }

  // ---- Start-up ----

  // The store is open: its workspaces are read now, while the settings may still be loading, and the start
  // takes that read. A main window whose last session is to be discarded reads only after clearing it.
  readAhead(): void {
    if (this.started || this.readBeforeStart) return;
    if (this.deps.windowLabel === MAIN_WINDOW && this.deps.marker.isSet()) return;
    this.readBeforeStart = this.deps.repository.getAllWorkspaces();
    this.readBeforeStart.catch(() => undefined);
  }

  async start(): Promise<void> {
    if (this.started) return;
    this.started = true;
    const shells = this.deps.findShells();
    const main = this.deps.windowLabel === MAIN_WINDOW;
    let early = this.readBeforeStart;
    this.readBeforeStart = undefined;
    if (main && this.deps.marker.isSet()) {
      early = undefined;
      await this.deps.repository.clearRestoreData(DEFAULT_WORKSPACE_ID);
      this.deps.marker.clear();
    }
    let loaded: WorkspaceConfig[] = [];
    try {
      loaded = await (early ?? this.deps.repository.getAllWorkspaces());
    } catch (error: unknown) {
      this.deps.reporter.report(error, 'WorkspaceHost', { operation: 'load' }, false);
    }
    if (!this.carriesSession()) {
      loaded = loaded.filter((config) => !isDefaultWorkspace(config.id)).map((config) => ({ ...config, isOpen: false, isActive: false }));
    }
    loaded = await this.repair(loaded);
    await shells;
    for (const config of loaded) this.signatures.set(config.id, runtimeSignature(config));
    const list = listOps.createInitialWorkspaceState(loaded, defaultWorkspace(this.deps.newId('TB')));
    this.list.set(list);
    try {
      await this.deps.persistence.loadPendingSnapshots(list.map((entry) => entry.id));
    } catch (error: unknown) {
      this.deps.reporter.report(error, 'SessionPersistence', { operation: 'loadPendingSnapshots' }, false);
    }
    const active = list.find((entry) => entry.isActive);
    for (const config of loaded) {
      if (!config.isOpen || config.id === active?.id) continue;
      if (await this.claim(config.id)) this.openRuntime(config);
    }
    // A window that may not hold the stored active workspace shows the default one rather than nothing.
    if (active && !(await this.activateWorkspace(active))) await this.activateWorkspaceById(DEFAULT_WORKSPACE_ID);
  }

  private async repair(loaded: WorkspaceConfig[]): Promise<WorkspaceConfig[]> {
    const { workspaces, changed } = repairDuplicateIds(loaded, { newTabId: () => this.deps.newId('TB'), newTerminalId: () => this.deps.newId('TE') });
    for (const { config, duplicateTerminalIds } of changed) {
      try {
        await this.deps.repository.upsertWorkspace(config);
        for (const terminalId of duplicateTerminalIds) await this.deps.repository.deleteTerminalSession(config.id, terminalId);
      } catch (error: unknown) {
        this.deps.reporter.report(error, 'WorkspaceHost', { operation: 'repair', workspaceId: config.id }, false);
      }
    }
    return workspaces;
  }

  // ---- Claims ----

  private async claim(workspaceId: string): Promise<boolean> {
    if (isDefaultWorkspace(workspaceId)) return true;
    try {
      return (await this.deps.claims.claim(workspaceId)) === null;
    } catch (error: unknown) {
      this.deps.reporter.report(error, 'WorkspaceHost', { operation: 'claimWorkspace', workspaceId }, true);
      return false;
    }
  }

  private release(workspaceId: string): void {
    if (isDefaultWorkspace(workspaceId)) return;
    this.deps.claims
      .release(workspaceId)
      .catch((error: unknown) => this.deps.reporter.report(error, 'WorkspaceHost', { operation: 'releaseWorkspace', workspaceId }, false));
  }

  // ---- Activation ----

  private openRuntime(config: WorkspaceConfig): void {
    this.deps.tabs.restoreTabs(config.tabs, config.stacks, config.id);
    this.deps.grids.restoreGridsForWorkspace(config.grids, config.id);
    this.list.update((list) => list.map((entry) => (entry.id === config.id ? { ...entry, isOpen: true } : entry)));
  }

  async openInBackground(config: WorkspaceConfig): Promise<boolean> {
    if (!(await this.claim(config.id))) return false;
    this.openRuntime(config);
    return true;
  }

  async activateWorkspaceById(id: string): Promise<boolean> {
    const entry = this.getWorkspaceById(id);
    return entry ? this.activateWorkspace(entry) : false;
  }

  // Shows the workspace, building its runtime first when it is not open; a refused claim changes nothing.
  async activateWorkspace(entry: WorkspaceListEntry): Promise<boolean> {
    const result = listOps.activateWorkspace(this.list(), entry.id);
    if (!result) return false;
    if (result.shouldRestoreRuntime) {
      if (!(await this.claim(entry.id))) return false;
      const config = this.getWorkspaceById(entry.id) ?? entry;
      this.deps.tabs.restoreTabs(config.tabs, config.stacks, config.id);
      this.deps.grids.restoreGridsForWorkspace(config.grids, config.id);
    }
    this.deps.tabs.activateWorkspace(entry.id);
    this.deps.grids.activateWorkspace(entry.id);
    const tabs = this.deps.tabs.getTabConfigs(entry.id);
    const tab = tabs.find((t) => t.isActive) ?? tabs[0];
    if (tab) this.deps.tabs.selectTab(tab.tabId);
    this.list.set(listOps.activateWorkspace(this.list(), entry.id)?.list ?? result.list);
    await this.persistOpenState();
    return true;
  }

  async restoreWorkspaceById(id: string): Promise<boolean> {
    const entry = this.getWorkspaceById(id);
    return entry ? this.restoreWorkspace(entry) : false;
  }

  async restoreWorkspace(entry: WorkspaceListEntry): Promise<boolean> {
    const active = this.getActiveWorkspace();
    if (active && active.id !== entry.id) await this.autoPersistWorkspace(active.id);
    return this.activateWorkspace(entry);
  }

  // ---- Saving ----

  private liveLayout(workspaceId: string): Layout {
    return {
      tabs: this.deps.tabs.getTabConfigs(workspaceId),
      stacks: this.deps.tabs.getTabStackConfigs(workspaceId),
      grids: this.deps.grids.getGridConfigs(workspaceId),
    };
  }

  // The live layout with every local pane's folder where its shell is now, so that a restored pane starts its
  // new shell there.
  private async layoutWithFolders(workspaceId: string): Promise<Layout> {
    const layout = this.liveLayout(workspaceId);
    if (!this.deps.currentFolders) return layout;
    const local: string[] = [];
    const collect = (pane: PaneConfig) => {
      if (isSplitConfig(pane)) {
        collect(pane.leftChild);
        collect(pane.rightChild);
      } else if ((pane as LeafConfig).terminalId && !(pane as LeafConfig).host) {
        local.push((pane as LeafConfig).terminalId!);
      }
    };
    layout.grids.forEach((grid) => collect(grid.pane));
    let folders: ReadonlyMap<string, string>;
    try {
      folders = await this.deps.currentFolders(local);
    } catch {
      return layout;
    }
    const withFolder = (pane: PaneConfig): PaneConfig => {
      if (isSplitConfig(pane)) return { ...pane, leftChild: withFolder(pane.leftChild), rightChild: withFolder(pane.rightChild) };
      const folder = (pane as LeafConfig).terminalId ? folders.get((pane as LeafConfig).terminalId!) : undefined;
      return folder && !(pane as LeafConfig).host ? { ...pane, workingDir: folder } : pane;
    };
    return { ...layout, grids: layout.grids.map((grid) => ({ ...grid, pane: withFolder(grid.pane) })) };
  }

  private isDirty(entry: WorkspaceListEntry): boolean {
    if (!entry.isOpen || isDefaultWorkspace(entry.id)) return false;
    return runtimeSignature(this.liveLayout(entry.id)) !== this.signatures.get(entry.id);
  }

  createWorkspaceDraft(): WorkspaceListEntry {
    return listOps.createWorkspaceDraft(this.deps.newId('TB'));
  }

  // Saves the configuration from the create and edit dialog or the save button; returns the workspace id.
  async save(config: WorkspaceConfig): Promise<string> {
    const color = config.color ?? colorForName(config.name);
    const isNew = config.id === '';
    let layout: Layout = config;
    if (isNew) {
      const active = this.getActiveWorkspace();
      if (active) layout = this.copiedLayout(this.liveLayout(active.id));
    } else if (this.getWorkspaceById(config.id)?.isOpen) {
      layout = this.liveLayout(config.id);
    }
    const saved: WorkspaceConfig = {
      ...config,
      ...layout,
      color,
      id: isNew ? this.deps.newId('WS') : config.id,
      position: isNew ? this.list().filter((entry) => !isDefaultWorkspace(entry.id)).length : config.position,
    };
    await this.deps.repository.upsertWorkspace(saved);
    this.signatures.set(saved.id, runtimeSignature(saved));
    this.list.set(listOps.upsertWorkspace(this.list(), saved));
    if (isNew) {
      const entry = this.getWorkspaceById(saved.id);
      if (entry) await this.activateWorkspace({ ...entry, isActive: false });
    }
    return saved.id;
  }

  // A new workspace starts with the layout of the current one under new ids and with new shells.
  private copiedLayout(layout: Layout): Layout {
    const tabIds = new Map(layout.tabs.map((tab) => [tab.tabId, this.deps.newId('TB')]));
    const stackIds = new Map(layout.stacks.map((stack) => [stack.stackId, this.deps.newId('TS')]));
    const copyPane = (pane: PaneConfig): PaneConfig => {
      if (isSplitConfig(pane)) return { ...pane, leftChild: copyPane(pane.leftChild), rightChild: copyPane(pane.rightChild) };
      const { shellName, workingDir, host } = pane as LeafConfig;
      const copy: LeafConfig = {};
      if (shellName !== undefined) copy.shellName = shellName;
      if (workingDir !== undefined && !host) copy.workingDir = workingDir;
      return copy;
    };
    return {
      tabs: layout.tabs.map((tab) => ({
        ...tab,
        tabId: tabIds.get(tab.tabId)!,
        ...(tab.stackId !== undefined ? { stackId: stackIds.get(tab.stackId) } : {}),
      })),
      stacks: layout.stacks.map((stack) => ({
        ...stack,
        stackId: stackIds.get(stack.stackId)!,
        ...(stack.currentTabId !== undefined ? { currentTabId: tabIds.get(stack.currentTabId) } : {}),
      })),
      grids: layout.grids.filter((grid) => tabIds.has(grid.tabId)).map((grid) => ({ tabId: tabIds.get(grid.tabId)!, pane: copyPane(grid.pane) })),
    };
  }

  // The save button: stores the live layout and makes it the recorded one.
  async saveWorkspace(id: string): Promise<void> {
    const entry = this.getWorkspaceById(id);
    if (!entry) return;
    await this.save({ ...entry, ...(entry.isOpen ? this.liveLayout(id) : {}) });
    await this.chain(() => this.deps.persistence.persistWorkspace(id));
  }

  autoPersistWorkspace(id: string): Promise<void> {
    return this.chain(async () => {
      const entry = this.getWorkspaceById(id);
      if (!entry || !entry.isOpen || !this.isRestoreEnabled()) return;
      if (isDefaultWorkspace(id) && !this.carriesSession()) return;
      try {
        await this.deps.repository.upsertWorkspace({ ...entry, ...(await this.layoutWithFolders(id)) });
        await this.deps.persistence.persistWorkspace(id);
        this.setAutoSaveFailed(id, false);
      } catch (error: unknown) {
        this.setAutoSaveFailed(id, true);
        this.deps.reporter.report(error, 'WorkspaceAutosave', { workspaceId: id }, false);
      }
    });
  }

  // The page goes away (a reload): every open workspace is written at once, without waiting between the writes,
  // so that the requests leave before the page does and the next page finds the shells it shows.
  persistBeforeUnload(): void {
    if (!this.isRestoreEnabled()) return;
    for (const entry of this.list()) {
      if (!entry.isOpen || (isDefaultWorkspace(entry.id) && !this.carriesSession())) continue;
      this.deps.repository.upsertWorkspace({ ...entry, ...this.liveLayout(entry.id) }).catch(() => undefined);
      this.deps.persistence.persistWorkspace(entry.id).catch(() => undefined);
    }
  }

  async persistOpenWorkspaces(): Promise<void> {
    for (const entry of this.list().filter((e) => e.isOpen)) await this.autoPersistWorkspace(entry.id);
  }

  async persistOpenState(): Promise<void> {
    if (!this.carriesSession()) return;
    const list = this.list();
    try {
      await this.deps.repository.saveOpenState(
        list.filter((entry) => entry.isOpen).map((entry) => entry.id),
        list.find((entry) => entry.isActive)?.id,
      );
    } catch (error: unknown) {
      this.deps.reporter.report(error, 'WorkspaceHost', { operation: 'persistOpenState' }, false);
    }
  }

  // Output of the active workspace's terminals opens a save window: it ends 2.5 s after the last output in it,
  // or 30 s after it began, and then the active workspace is saved.
  outputReceived(now: number = Date.now()): void {
    if (this.autosaveTimer === undefined) this.autosaveStarted = now;
    else clearTimeout(this.autosaveTimer);
    const wait = Math.max(0, Math.min(AUTOSAVE_SETTLE_MS, this.autosaveStarted + AUTOSAVE_LIMIT_MS - now));
    this.autosaveTimer = setTimeout(() => {
      this.autosaveTimer = undefined;
      const active = this.getActiveWorkspace();
      if (active) void this.autoPersistWorkspace(active.id);
    }, wait);
  }

  // ---- Closing, deleting, ordering ----

  async closeWorkspace(id: string): Promise<void> {
    const result = listOps.closeWorkspace(this.list(), id);
    if (!result.closed) return;
    this.deps.tabs.removeWorkspaceRuntime(id);
    this.deps.grids.removeWorkspaceRuntime(id);
    this.release(id);
    this.list.set(result.list);
    if (result.activateId) await this.activateWorkspaceById(result.activateId);
    await this.persistOpenState();
  }

  async deleteWorkspace(id: string): Promise<void> {
    const entry = this.getWorkspaceById(id);
    const result = listOps.deleteWorkspace(this.list(), id);
    await this.deps.repository.deleteWorkspace(id);
    this.signatures.delete(id);
    if (entry?.isOpen) {
      this.deps.tabs.removeWorkspaceRuntime(id);
      this.deps.grids.removeWorkspaceRuntime(id);
      this.release(id);
    }
    this.list.set(result.list);
    if (result.activateId) await this.activateWorkspaceById(result.activateId);
  }

  reorderWorkspaces(draggedId: string, targetId: string): void {
    this.list.set(listOps.reorderWorkspaces(this.list(), draggedId, targetId));
  }

  async persistWorkspaceOrder(): Promise<void> {
    await this.deps.repository.reorderWorkspaces(
      this.list()
        .filter((entry) => !isDefaultWorkspace(entry.id))
        .map((entry) => entry.id),
    );
  }

  async clearRestoreData(): Promise<void> {
    this.deps.marker.set();
    this.deps.persistence.forgetPendingSnapshots();
    await this.deps.repository.clearRestoreData(DEFAULT_WORKSPACE_ID);
    this.deps.reporter.notify({
      header: 'Restore data deleted',
      body: 'The saved session was removed. The next launch starts fresh.',
      source: 'Workspace',
      type: 'info',
    });
  }

  recordAbortedCommands(): Promise<void> {
    return this.deps.persistence.recordAbortedCommands();
  }

  private setAutoSaveFailed(id: string, failed: boolean): void {
    this.list.update((list) =>
      list.map((entry) => {
        if (entry.id !== id || (entry.autoSaveFailed === true) === failed) return entry;
        const { autoSaveFailed: _, ...rest } = entry;
        return failed ? { ...rest, autoSaveFailed: true } : rest;
      }),
    );
  }

  private chain(save: () => Promise<void>): Promise<void> {
    const next = this.saving.then(save, save);
    this.saving = next.catch(() => undefined);
    return next;
  }
}
