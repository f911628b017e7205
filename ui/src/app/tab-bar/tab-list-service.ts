// The tab bars of every open workspace of the window: slots, selection, renaming, colours and the tab actions.
// The grids follow through the bus: a new tab is announced as "TabAdded", a closed one as "TabRemoved", a
// selected one as "TabSelected". Runs on the page's script thread.

import { computed, inject, Injectable, signal } from '@angular/core';
import { ActionHandlers } from '../actions/action-handlers';
import { actionLabel } from '../actions/action-catalogue';
import { AppBus, BusMessage } from '../core/app-bus';
import { newId } from '../core/ids';
import { settingAt } from '../core/settings';
import { SettingsSource } from '../settings/settings-source';
import { KeybindService } from '../keybindings/keybind-service';
import { CLOSE_GUARD, closeWhenConfirmed } from '../panes/close-guard';
import { PaneConfig } from '../panes/split-tree';
import { ContextMenuItem } from '../shared/context-menu';
import { DEFAULT_WORKSPACE_ID, WorkspaceStackConfig, WorkspaceTabConfig } from '../workspaces/workspace-config';
import * as ops from './tab-slots';
import { PlaceSide, Tab, TabSlot, TabStack } from './tab-slots';

export interface CreateTabRequest {
  tabId: string;
  systemTitle?: string;
  isActive?: boolean;
  pane?: PaneConfig;
  takeOver?: boolean;
}

export interface TabAddedPayload {
  tabId: string;
  isActive: boolean;
  pane?: PaneConfig;
  takeOver?: boolean;
}

interface ShellProfileEntry {
  name: string;
  shellType: string;
}

// The profiles in shortcut order: the settings' order first, then the others by name order as written.
export function profilesInShortcutOrder(shell: unknown): ShellProfileEntry[] {
  const section = (shell ?? {}) as { order?: unknown; profiles?: Record<string, { shell_type?: string }> };
  const profiles = section.profiles ?? {};
  const names = Object.keys(profiles);
  const order = Array.isArray(section.order) ? section.order.filter((name): name is string => typeof name === 'string' && name in profiles) : [];
  return [...new Set([...order, ...names])].map((name) => ({ name, shellType: profiles[name]?.shell_type ?? 'unknown' }));
}

@Injectable({ providedIn: 'root' })
export class TabListService {
  private readonly bus = inject(AppBus);
  private readonly settings = inject(SettingsSource);
  private readonly keys = inject(KeybindService, { optional: true });
  // Asks before tabs with busy terminals close; without a window around the bar nothing is asked.
  private readonly closeGuard = inject(CLOSE_GUARD, { optional: true });
  private readonly byWorkspace = signal<ReadonlyMap<string, readonly TabSlot[]>>(new Map([[DEFAULT_WORKSPACE_ID, []]]));
  readonly activeWorkspaceId = signal(DEFAULT_WORKSPACE_ID);
  // The slots of the active workspace.
  readonly slots = computed(() => this.byWorkspace().get(this.activeWorkspaceId()) ?? []);
  // The id of the tab or stack being renamed.
  readonly showRename = signal<string | undefined>(undefined);
  // Bumped by every change of any workspace's slots, for autosave and signatures.
  readonly changes = computed(() => this.byWorkspace());

  constructor() {
    this.bus.listen<BusMessage<string>>('SelectTab', (message) => message.payload && this.selectTab(message.payload));
    this.bus.listen<BusMessage<string>>('RemoveTab', (message) => message.payload && this.removeTab(message.payload));
    this.bus.listen<BusMessage<CreateTabRequest>>('CreateTab', (message) => message.payload && this.createTab(message.payload));
    this.bus.listen<BusMessage<{ tabId: string; title: string }>>('ChangeTabTitle', (message) => {
      const { tabId, title } = message.payload ?? { tabId: '', title: '' };
      if (title) this.changeSystemTitle(tabId, title);
    });
  }

  // ---- Workspaces ----

  activateWorkspace(workspaceId: string): void {
    if (!this.byWorkspace().has(workspaceId)) this.write(workspaceId, []);
    if (this.activeWorkspaceId() !== workspaceId) this.showRename.set(undefined);
    this.activeWorkspaceId.set(workspaceId);
  }

  removeWorkspaceRuntime(workspaceId: string): void {
    const next = new Map(this.byWorkspace());
    next.delete(workspaceId);
    this.byWorkspace.set(next);
  }

  hasWorkspace(workspaceId: string): boolean {
    return this.byWorkspace().has(workspaceId);
  }

  restoreTabs(tabs: readonly WorkspaceTabConfig[], stacks: readonly WorkspaceStackConfig[], workspaceId: string): void {
    this.write(workspaceId, ops.restoreSlots(tabs, stacks));
  }

  slotsOf(workspaceId: string = this.activeWorkspaceId()): readonly TabSlot[] {
    return this.byWorkspace().get(workspaceId) ?? [];
  }

  getTabConfigs(workspaceId: string = this.activeWorkspaceId()): WorkspaceTabConfig[] {
    return ops.toConfigs(this.slotsOf(workspaceId)).tabs;
  }

  getTabStackConfigs(workspaceId: string = this.activeWorkspaceId()): WorkspaceStackConfig[] {
    return ops.toConfigs(this.slotsOf(workspaceId)).stacks;
  }

  getTabs(workspaceId: string = this.activeWorkspaceId()): Tab[] {
    return ops.allTabs(this.slotsOf(workspaceId));
  }

  workspaceOfTab(tabId: string): string | undefined {
    for (const [workspaceId, slots] of this.byWorkspace()) if (ops.findTab(slots, tabId)) return workspaceId;
    return undefined;
  }

  // ---- Tabs ----

  addTab(tab: Tab, extra: { pane?: PaneConfig; takeOver?: boolean } = {}): void {
    const workspaceId = this.activeWorkspaceId();
    const slots = this.slotsOf(workspaceId);
    if (ops.findTab(slots, tab.id)) return;
    this.write(workspaceId, ops.addTab(slots, tab));
    const payload: TabAddedPayload = { tabId: tab.id, isActive: tab.isActive, pane: extra.pane, takeOver: extra.takeOver };
    this.bus.publish({ type: 'TabAdded', payload });
  }

  createTab(request: CreateTabRequest): void {
    const shellName = request.pane && 'shellName' in request.pane ? request.pane.shellName : undefined;
    const profile = shellName ? this.profiles().find((entry) => entry.name === shellName) : undefined;
    this.addTab(
      ops.newTab(request.tabId, {
        systemTitle: request.systemTitle || ops.DEFAULT_TAB_TITLE,
        isActive: request.isActive !== false,
        activeShellType: profile?.shellType ?? 'unknown',
      }),
      { pane: request.pane, takeOver: request.takeOver },
    );
  }

  // The "+" button: an active tab with the default shell.
  addDefaultTab(): void {
    this.addTab(ops.newTab(newId('TB'), { isActive: true }), { pane: {} });
  }

  openShell(name: string | undefined): void {
    const profile = name ? this.profiles().find((entry) => entry.name === name) : undefined;
    this.addTab(ops.newTab(newId('TB'), { isActive: true, activeShellType: profile?.shellType ?? 'unknown' }), {
      pane: profile ? { shellName: profile.name } : {},
    });
  }

  openShellAt(index: number): void {
    this.openShell(this.profiles()[index - 1]?.name);
  }

  selectTab(tabId: string): void {
    if (this.showRename() !== undefined) return;
    const workspaceId = this.activeWorkspaceId();
    const slots = this.slotsOf(workspaceId);
    if (!ops.findTab(slots, tabId)) return;
    this.write(workspaceId, ops.selectTab(slots, tabId));
    this.bus.publish({ type: 'TabSelected', payload: tabId });
  }

  selectStack(stackId: string): void {
    const stack = this.slotsOf().find((slot): slot is TabStack => slot.kind === 'stack' && slot.id === stackId);
    if (stack) this.selectTab(ops.currentTabOfSlot(stack).id);
  }

  selectSlotAt(index: number): void {
    const slot = this.slotsOf()[index];
    if (slot) this.selectTab(ops.currentTabOfSlot(slot).id);
  }

  selectAdjacentTab(by: 1 | -1): void {
    const tabs = this.getTabs();
    if (tabs.length < 2) return;
    const index = tabs.findIndex((tab) => tab.isActive);
    this.selectTab(tabs[(index + by + tabs.length) % tabs.length].id);
  }

  removeTab(tabId: string): void {
    const workspaceId = this.workspaceOfTab(tabId);
    if (workspaceId === undefined) return;
    const { slots, neighbour } = ops.removeTab(this.slotsOf(workspaceId), tabId);
    const active = workspaceId === this.activeWorkspaceId();
    this.write(workspaceId, !active && neighbour ? ops.selectTab(slots, neighbour.id) : slots);
    this.bus.publish({ type: 'TabRemoved', payload: tabId });
    if (active && neighbour) this.selectTab(neighbour.id);
  }

  removeAllTabs(keepId?: string): void {
    const workspaceId = this.activeWorkspaceId();
    const { slots, removed } = ops.removeAllTabs(this.slotsOf(workspaceId), keepId);
    this.write(workspaceId, slots);
    for (const tabId of removed) this.bus.publish({ type: 'TabRemoved', payload: tabId });
  }

  // The user closes a tab (its ×, a middle click, its menu, `close_tab`): a tab whose terminals are busy closes
  // once the user agreed. `removeTab` closes without asking, for a tab that its grid emptied.
  closeTab(tabId: string): void {
    this.closeAsked([tabId], 'close this tab', () => this.removeTab(tabId));
  }

  // All tabs of the active workspace, or all but `keepId`, once the user agreed where terminals are busy.
  closeTabs(keepId?: string): void {
    const closing = ops
      .allTabs(this.slotsOf())
      .filter((tab) => tab.id !== keepId)
      .map((tab) => tab.id);
    if (closing.length === 0) return;
    this.closeAsked(closing, keepId === undefined ? 'close all tabs' : 'close the other tabs', () => this.removeAllTabs(keepId));
  }

  closeActiveTab(): void {
    const active = ops.activeTab(this.slotsOf());
    if (active) this.closeTab(active.id);
  }

  closeOtherTabs(): void {
    const active = ops.activeTab(this.slotsOf());
    if (active) this.closeTabs(active.id);
  }

  closeStack(stackId: string): void {
    const stack = this.slotsOf().find((slot): slot is TabStack => slot.kind === 'stack' && slot.id === stackId);
    if (stack)
      this.closeAsked(
        stack.tabs.map((tab) => tab.id),
        'close this stack',
        () => this.removeStack(stackId),
      );
  }

  private closeAsked(tabIds: readonly string[], verb: string, close: () => void): void {
    closeWhenConfirmed(this.closeGuard?.confirmClosingTabs(tabIds, verb) ?? true, close);
  }

  private removeStack(stackId: string): void {
    const workspaceId = this.activeWorkspaceId();
    const { slots, removed, select } = ops.closeStack(this.slotsOf(workspaceId), stackId);
    this.write(workspaceId, slots);
    for (const tabId of removed) this.bus.publish({ type: 'TabRemoved', payload: tabId });
    if (select) this.selectTab(select.id);
  }

  unstack(stackId: string): void {
    this.change((slots) => ops.unstack(slots, stackId));
  }

  toggleStack(stackId: string): void {
    this.change((slots) => ops.toggleStack(slots, stackId));
  }

  // ---- Placing ----

  placeSlot(draggedId: string, targetId: string, side: PlaceSide): void {
    this.change((slots) => ops.placeSlot(slots, draggedId, targetId, side));
  }

  placeLast(draggedId: string): void {
    this.change((slots) => ops.placeLast(slots, draggedId));
  }

  placeTabInStack(tabId: string, stackId: string, targetMemberId: string, side: PlaceSide): void {
    this.change((slots) => ops.placeTabInStack(slots, tabId, stackId, targetMemberId, side));
  }

  stackTabs(draggedTabId: string, targetTabId: string): void {
    this.change((slots) => ops.stackTabs(slots, draggedTabId, targetTabId, newId('TS')));
  }

  joinSlot(tabId: string, slotId: string): void {
    this.change((slots) => ops.joinSlot(slots, tabId, slotId, newId('TS')));
  }

  currentTabOfSlot(slot: TabSlot): Tab {
    return ops.currentTabOfSlot(slot);
  }

  stackOfTab(tabId: string): TabStack | undefined {
    return ops.stackOfTab(this.slotsOf(), tabId);
  }

  // ---- Titles and colours ----

  startRename(id: string): void {
    this.showRename.set(id);
  }

  // Blank text keeps the old title and the input open.
  commitRename(text: string): boolean {
    const id = this.showRename();
    if (id === undefined || text.trim() === '') return false;
    const slots = this.slotsOf();
    if (slots.some((slot) => slot.kind === 'stack' && slot.id === id)) {
      this.change((all) => ops.updateStack(all, id, (stack) => ({ ...stack, name: text })));
    } else {
      this.change((all) => ops.updateTab(all, id, (tab) => ({ ...tab, userTitle: text })));
    }
    this.showRename.set(undefined);
    return true;
  }

  closeRename(): void {
    this.showRename.set(undefined);
    this.focusActiveTerminal();
  }

  resetTabName(tabId: string): void {
    this.change((slots) =>
      ops.updateTab(slots, tabId, (tab) => {
        const { userTitle: _, ...rest } = tab;
        return rest;
      }),
    );
  }

  setColor(tabId: string, color: string | undefined): void {
    this.change((slots) =>
      ops.updateTab(slots, tabId, (tab) => {
        const { color: _, ...rest } = tab;
        return color && color !== 'default' ? { ...rest, color } : rest;
      }),
    );
  }

  setStackColor(stackId: string, color: string | undefined): void {
    this.change((slots) =>
      ops.updateStack(slots, stackId, (stack) => {
        const { color: _, ...rest } = stack;
        return color && color !== 'default' ? { ...rest, color } : rest;
      }),
    );
  }

  changeSystemTitle(tabId: string, title: string): void {
    const workspaceId = this.workspaceOfTab(tabId);
    if (workspaceId === undefined) return;
    this.write(
      workspaceId,
      ops.updateTab(this.slotsOf(workspaceId), tabId, (tab) => (tab.systemTitle === title ? tab : { ...tab, systemTitle: title })),
    );
  }

  focusActiveTerminal(): void {
    this.bus.publish({ type: 'FocusActiveTerminal' });
  }

  // ---- Menus ----

  buildContextMenu(tabId: string, colorRow: ContextMenuItem): ContextMenuItem[] {
    const tab = ops.findTab(this.slotsOf(this.requireActiveWorkspace()), tabId);
    if (!tab) throw new Error('No tab found for TabList');
    const items: ContextMenuItem[] = [{ label: actionLabel('close_tab'), keybinding: this.shortcut('close_tab'), action: () => this.closeTab(tabId) }];
    if (this.getTabs().length > 1) {
      items.push({ label: actionLabel('close_other_tabs'), keybinding: this.shortcut('close_other_tabs'), action: () => this.closeTabs(tabId) });
    }
    items.push(
      { label: actionLabel('close_all_tabs'), keybinding: this.shortcut('close_all_tabs'), action: () => this.closeTabs() },
      { kind: 'separator' },
      { label: 'Rename tab', action: () => this.startRename(tabId) },
    );
    if (tab.userTitle !== undefined) items.push({ label: 'Reset Tab Name', action: () => this.resetTabName(tabId) });
    items.push({ kind: 'separator' }, colorRow);
    return items;
  }

  buildStackContextMenu(stackId: string, colorRow: ContextMenuItem): ContextMenuItem[] {
    this.requireActiveWorkspace();
    if (!this.slotsOf().some((slot) => slot.kind === 'stack' && slot.id === stackId)) throw new Error('No stack found for TabList');
    return [
      { label: 'Close stack', action: () => this.closeStack(stackId) },
      { label: 'Unstack', action: () => this.unstack(stackId) },
      { kind: 'separator' },
      { label: 'Rename stack', action: () => this.startRename(stackId) },
      { kind: 'separator' },
      colorRow,
    ];
  }

  // ---- Actions ----

  registerActions(handlers: ActionHandlers): (() => void)[] {
    const releases = [
      handlers.handleWhileActive('new_tab', ({ args }) => (args?.[0] ? this.openShell(args[0]) : this.openShellAt(1))),
      handlers.handleWhileActive('close_tab', () => this.closeActiveTab()),
      handlers.handleWhileActive('select_next_tab', () => this.selectAdjacentTab(1)),
      handlers.handleWhileActive('select_previous_tab', () => this.selectAdjacentTab(-1)),
      handlers.handleWhileActive('close_other_tabs', () => this.closeOtherTabs()),
      handlers.handleWhileActive('close_all_tabs', () => this.closeTabs()),
    ];
    for (let n = 1; n <= 9; n++) {
      releases.push(handlers.handleWhileActive(`open_shell_${n}`, () => this.openShellAt(n)));
      releases.push(handlers.handleWhileActive(`select_tab_${n}`, () => this.selectSlotAt(n - 1)));
    }
    return releases;
  }

  shortcut(action: string): string {
    try {
      return this.keys?.getKeybindingLabel(action) ?? '';
    } catch {
      return '';
    }
  }

  private requireActiveWorkspace(): string {
    const id = this.activeWorkspaceId();
    if (!this.byWorkspace().has(id)) throw new Error('No active workspace found for tab list.');
    return id;
  }

  private profiles(): ShellProfileEntry[] {
    return profilesInShortcutOrder(settingAt(this.settings.current, 'shell'));
  }

  private change(update: (slots: readonly TabSlot[]) => TabSlot[]): void {
    const workspaceId = this.activeWorkspaceId();
    const before = this.slotsOf(workspaceId);
    const after = update(before);
    if (JSON.stringify(after) !== JSON.stringify(before)) this.write(workspaceId, after);
  }

  private write(workspaceId: string, slots: readonly TabSlot[]): void {
    this.byWorkspace.set(new Map(this.byWorkspace()).set(workspaceId, slots));
  }
}
