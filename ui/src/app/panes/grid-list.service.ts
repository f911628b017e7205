// `GridListService`: the panes of the window's workspaces. It keeps, per workspace, the split tree of every
// tab, the active tab and the maximised pane (the pure model of grid-state.ts), carries out the effects of
// each change (focus, titles, tab messages, ending sessions), handles the pane actions and the bus messages
// of tabs and sessions, and tells listeners when a workspace's grids change so they can be stored.

import { DestroyRef, Injectable, computed, inject, signal } from '@angular/core';
import { toObservable } from '@angular/core/rxjs-interop';
import { Observable, Subject, map } from 'rxjs';
import { ActionCall, ActionHandlers } from '../actions/action-handlers';
import { AppBus, BusMessage } from '../core/app-bus';
import { FAULT_REPORTER, messageOf } from '../core/fault-reporter';
import { Logger } from '../core/logger';
import { newId } from '../core/ids';
import { sendTextOf } from '../actions/send-text';
import { EDITOR_ACTIONS } from '../terminal/editor-actions';
import { SessionHost } from '../terminal/session-host';
import { SessionRegistry } from '../terminal/session-registry';
import {
  GridChange,
  GridEffect,
  TabGrid,
  WorkspaceGrids,
  activeGrid,
  addTab,
  applyPaneFocus,
  emptyGrids,
  focusAdjacentPane,
  focusedTerminalId,
  isPaneInActiveTab,
  movePane,
  movePaneToNewTab,
  moveTab,
  MoveTarget,
  removePane,
  removeTabGrid,
  selectTab,
  setSplitRatio,
  splitPane,
  swapPanes,
  tabOfTerminal,
  terminalIdsOf,
  togglePaneMaximize,
} from './grid-state';
import { TerminalBusyWatch } from './busy-indicators';
import { CLOSE_GUARD, closeWhenConfirmed } from './close-guard';
import { PaneSessionManager, TERMINAL_REMOVED } from './pane-session-manager';
import { LeafData, PaneConfig, Side, SplitDirection, SplitTree, treeFromConfig, treeToConfig } from './split-tree';

export const DEFAULT_WORKSPACE_ID = 'WS-DEFAULT';

export interface TabAdded {
  readonly tabId: string;
  readonly isActive: boolean;
  readonly pane: PaneConfig;
  readonly takeOver?: boolean;
}

const PANE_ACTIONS: readonly [string, SplitDirection, Side][] = [
  ['split_right', 'vertical', 'r'],
  ['split_left', 'vertical', 'l'],
  ['split_down', 'horizontal', 'r'],
  ['split_up', 'horizontal', 'l'],
];

const isFinalExit = (kind: string) => kind === 'exited' || kind === 'hungUp';

// What the terminal's own actions need of a session; the clipboard calls come with the terminal's semantics.
type SessionActions = Pick<SessionHost, 'clearBuffer' | 'writeRaw' | 'runEditorAction'> & {
  readonly terminalId?: string;
  readonly runtime?: SessionHost['runtime'];
  terminateForegroundJob?(): Promise<void>;
  paste?(): Promise<void>;
  copy?(): Promise<void>;
  cut?(): Promise<void>;
  hasSelection?(): boolean;
  selectAll?(): void;
};

@Injectable({ providedIn: 'root' })
export class GridListService {
  private readonly sessionsToOpen = new Set<string>();
  private readonly restoredSignal = signal(false);
  // Whether the window's workspaces were restored (or could not be): until then a window without tabs is one
  // whose tabs are still to come, not an empty one.
  readonly restored = this.restoredSignal.asReadonly();
  private readonly bus = inject(AppBus);
  private readonly sessions = inject(PaneSessionManager);
  private readonly registry = inject(SessionRegistry);
  private readonly faults = inject(FAULT_REPORTER);
  private readonly logger = inject(Logger);
  // Without a window around the grid (its own tests) nothing is asked before closing.
  private readonly closeGuard = inject(CLOSE_GUARD, { optional: true });

  private readonly workspaces = signal<ReadonlyMap<string, WorkspaceGrids>>(new Map([[DEFAULT_WORKSPACE_ID, emptyGrids()]]));
  readonly activeWorkspaceId = signal(DEFAULT_WORKSPACE_ID);
  private readonly programTitles = new Map<string, string>();
  private readonly directories = new Map<string, string>();
  // Counts the changes of the two maps above, so that what is computed from a pane's title or folder (its
  // header) follows a title or folder that a terminal reports after the pane was drawn.
  private readonly namesChanged = signal(0);
  private readonly changedSubject = new Subject<string>();
  private lastVisible = '';

  readonly state = computed(() => this.workspaces().get(this.activeWorkspaceId()) ?? emptyGrids());
  // The grids of the active workspace, in tab order; a new list only when a tree changed.
  readonly grids = computed<readonly TabGrid[]>(() => Object.values(this.state().grids), {
    equal: (a, b) => a.length === b.length && a.every((grid, i) => grid === b[i]),
  });
  readonly activeTabId = computed(() => this.state().activeTabId);
  readonly maximizedTerminalId = computed(() => this.state().maximizedTerminalId);
  readonly activeGridIsSplit = computed(() => activeGrid(this.state())?.tree.isSplit() ?? false);
  readonly grids$: Observable<readonly TabGrid[]> = toObservable(this.grids);
  // The workspace whose grids changed and should be stored.
  readonly changed$: Observable<string> = this.changedSubject.asObservable();

  constructor() {
    const releases = [
      this.bus.listen<BusMessage<TabAdded>>('TabAdded', (message) => message.payload && this.addTab(message.payload)),
      this.bus.listen<BusMessage<string>>('TabRemoved', (message) => message.payload && this.removeTab(message.payload)),
      this.bus.listen<BusMessage<string>>('TabSelected', (message) => message.payload && this.selectTab(message.payload)),
      this.bus.listen('FocusActiveTerminal', () => this.focusActiveTerminal()),
      this.bus.listen<BusMessage<string>>('FocusTerminal', (message) => message.payload && this.focusTerminal(message.payload)),
    ];
    const facts = this.sessions.facts$.subscribe(({ terminalId, fact }) => this.onFact(terminalId, fact as { kind: string } & Record<string, unknown>));
    this.registerActions();
    const busy = inject(TerminalBusyWatch).follow(
      this.sessions.facts$,
      this.bus.on$<BusMessage<string>>(TERMINAL_REMOVED).pipe(map((message) => message.payload ?? '')),
    );
    inject(DestroyRef).onDestroy(() => {
      releases.forEach((release) => release());
      facts.unsubscribe();
      busy();
    });
  }

  // ---- Queries ----

  // Asked at every key press: found again only when the grids change.
  private readonly focusedId = computed(() => focusedTerminalId(this.state()));

  getFocusedTerminalId(): string | undefined {
    return this.focusedId();
  }

  isMaximized(terminalId: string): boolean {
    return this.state().maximizedTerminalId === terminalId;
  }

  isPaneInActiveTab(terminalId: string): boolean {
    return isPaneInActiveTab(this.state(), terminalId);
  }

  terminalIdsInActiveWorkspace(): string[] {
    return terminalIdsOf(this.state());
  }

  terminalIdsForWorkspace(workspaceId: string): string[] {
    const state = this.workspaces().get(workspaceId);
    return state ? terminalIdsOf(state) : [];
  }

  findTabIdByTerminalId(terminalId: string): string | undefined {
    return tabOfTerminal(this.state(), terminalId)?.tabId;
  }

  findWorkspaceIdentifierByTerminalId(terminalId: string): string | undefined {
    for (const [workspaceId, state] of this.workspaces()) if (tabOfTerminal(state, terminalId)) return workspaceId;
    return undefined;
  }

  // Every split above the pane: its direction, ratio and whether the pane lies in its second part.
  findSplitsByTerminalId(terminalId: string): { direction: SplitDirection; ratio: number; second: boolean }[] {
    for (const state of this.workspaces().values()) {
      const grid = tabOfTerminal(state, terminalId);
      const found = grid?.tree.leafOf(terminalId);
      if (grid && found) {
        return grid.tree.branchesTo(found.key).map(({ data, second }) => ({ direction: data.splitDirection, ratio: data.ratio, second }));
      }
    }
    return [];
  }

  private leafData(terminalId: string): LeafData | undefined {
    for (const state of this.workspaces().values()) {
      const found = tabOfTerminal(state, terminalId)?.tree.leafOf(terminalId);
      if (found) return found.node.data;
    }
    return undefined;
  }

  findShellNameByTerminalId(terminalId: string): string | undefined {
    return this.leafData(terminalId)?.shellName;
  }

  findHostByTerminalId(terminalId: string): string | undefined {
    return this.leafData(terminalId)?.host;
  }

  findHostsByTabId(tabId: string): string[] {
    const tree = this.state().grids[tabId]?.tree;
    return tree ? [...new Set(tree.leaves().flatMap(({ node }) => (node.data.host ? [node.data.host] : [])))] : [];
  }

  findProgramTitleByTerminalId(terminalId: string): string | undefined {
    this.namesChanged();
    return this.programTitles.get(terminalId);
  }

  // The working folder of the tab's focused pane, else of its first.
  directoryOfTab(tabId: string): string | undefined {
    const tree = this.state().grids[tabId]?.tree;
    const leaf = (tree?.focusedLeaf() ?? tree?.leaves()[0])?.node.data;
    this.namesChanged();
    return leaf?.terminalId ? (this.directories.get(leaf.terminalId) ?? leaf.workingDir) : leaf?.workingDir;
  }

  findTerminalIdsByTabId(tabId: string): string[] {
    return this.state().grids[tabId]?.tree.terminalIds() ?? [];
  }

  findTitleByTerminalId(terminalId: string): string {
    const leaf = tabOfTerminal(this.state(), terminalId)?.tree.leafOf(terminalId)?.node.data;
    this.namesChanged();
    return this.programTitles.get(terminalId) || this.directories.get(terminalId) || leaf?.workingDir || 'Shell';
  }

  getGridConfigs(workspaceId = this.activeWorkspaceId()): { tabId: string; pane: PaneConfig }[] {
    const state = this.workspaces().get(workspaceId);
    return state ? Object.values(state.grids).map((grid) => ({ tabId: grid.tabId, pane: treeToConfig(grid.tree) })) : [];
  }

  // ---- Commands ----

  activateWorkspace(workspaceId: string): void {
    if (!this.workspaces().has(workspaceId)) this.setWorkspace(workspaceId, emptyGrids());
    this.activeWorkspaceId.set(workspaceId);
    this.publishVisible();
  }

  markRestored(): void {
    this.restoredSignal.set(true);
  }

  removeWorkspaceRuntime(workspaceId: string): void {
    const next = new Map(this.workspaces());
    next.delete(workspaceId);
    this.workspaces.set(next);
  }

  // Lays out a workspace's stored tabs; terminals laid out twice get new ids.
  restoreGridsForWorkspace(grids: readonly { tabId: string; pane: PaneConfig }[], workspaceId: string): void {
    const old = this.workspaces().get(workspaceId);
    if (old) for (const id of terminalIdsOf(old)) this.sessions.destroy(id);
    const taken = new Set<string>();
    for (const [id, state] of this.workspaces()) if (id !== workspaceId) terminalIdsOf(state).forEach((t) => taken.add(t));
    let state = emptyGrids();
    for (const { tabId, pane } of grids) {
      const tree = treeFromConfig(pane, {
        taken,
        newTerminalId: () => newId('TE'),
        onDuplicate: (terminalId) =>
          this.faults.report(new Error(`[grid-list] Terminal ${terminalId} is laid out twice; the second pane gets a new id.`), 'GridListService', {
            operation: 'restoreGridsForWorkspace',
          }),
      });
      state = addTab(state, tabId, tree, false);
    }
    this.setWorkspace(workspaceId, state);
    for (const grid of Object.values(state.grids)) {
      const first = grid.tree.leaves()[0]?.node.data.terminalId;
      if (first) this.titleTab(grid.tabId, first);
    }
    this.openSessionsSoon(workspaceId);
  }

  addTab(tab: TabAdded): void {
    // A tab the grid made itself (a pane moved out) comes back from the tab bar; its grid is there already.
    if (this.state().grids[tab.tabId]) return;
    const tree = treeFromConfig(tab.pane, { taken: new Set(this.allTerminalIds()), newTerminalId: () => newId('TE') });
    const focused = tree.leaves()[0]?.node.data.terminalId;
    const withFocus = focused ? tree.updateLeaves((data) => (data.terminalId === focused ? { ...data, isFocused: true } : data)) : tree;
    if (tab.takeOver) for (const id of withFocus.terminalIds()) this.sessions.takeOverWhenOpened(id);
    this.change({
      state: addTab(this.state(), tab.tabId, withFocus, tab.isActive),
      effects: focused && tab.isActive ? [{ kind: 'focus', terminalId: focused }] : [],
    });
    if (focused) this.titleTab(tab.tabId, focused);
  }

  removeTab(tabId: string): void {
    const elsewhere = new Set<string>();
    for (const [id, state] of this.workspaces()) if (id !== this.activeWorkspaceId()) terminalIdsOf(state).forEach((t) => elsewhere.add(t));
    this.change(removeTabGrid(this.state(), tabId, (terminalId) => elsewhere.has(terminalId)));
  }

  selectTab(tabId: string): void {
    this.change(selectTab(this.state(), tabId));
  }

  split(terminalId: string | undefined, direction: SplitDirection, side: Side, leaf?: LeafData): void {
    const newLeaf = leaf ?? { terminalId: newId('TE') };
    this.change(splitPane(this.state(), terminalId, direction, side, newLeaf));
  }

  removePane(terminalId: string): void {
    for (const [workspaceId, state] of this.workspaces()) {
      if (!tabOfTerminal(state, terminalId)) continue;
      this.change(removePane(state, terminalId), workspaceId);
      return;
    }
  }

  // The user closes panes: their programs end, so busy ones are closed only once the user agreed.
  closePanes(terminalIds: readonly string[]): void {
    const verb = terminalIds.length === 1 ? 'close this pane' : 'close these panes';
    const answer = this.closeGuard?.confirmClosingTerminals(terminalIds, verb) ?? true;
    closeWhenConfirmed(
      answer,
      () => terminalIds.forEach((id) => this.removePane(id)),
      (error) => this.faults.report(error, 'GridListService', { operation: 'closePanes' }),
    );
  }

  movePane(terminalId: string, target: MoveTarget): void {
    this.change(movePane(this.state(), terminalId, target));
  }

  moveTab(tabId: string, target: MoveTarget): void {
    this.change(moveTab(this.state(), tabId, target));
  }

  movePaneToNewTab(terminalId: string): string | undefined {
    const change = movePaneToNewTab(this.state(), terminalId, newId('TB'));
    this.change(change);
    return change.tabId;
  }

  swapPanes(first: string, second: string): void {
    this.change(swapPanes(this.state(), first, second));
  }

  focusActiveTerminal(): void {
    const terminalId = this.getFocusedTerminalId() ?? activeGrid(this.state())?.tree.leaves()[0]?.node.data.terminalId;
    if (terminalId) this.deferFocus(terminalId);
  }

  focusAdjacentPane(terminalId: string, by: 1 | -1): void {
    this.change(focusAdjacentPane(this.state(), terminalId, by));
  }

  togglePaneMaximize(terminalId: string): void {
    this.change(togglePaneMaximize(this.state(), terminalId));
  }

  maximizePane(terminalId: string): void {
    if (!this.isMaximized(terminalId)) this.togglePaneMaximize(terminalId);
  }

  minimizePane(terminalId: string): void {
    if (this.isMaximized(terminalId)) this.togglePaneMaximize(terminalId);
  }

  // A divider was dragged; the ratio is stored with the next save of the workspace.
  setRatio(tabId: string, key: string, ratio: number): void {
    this.setWorkspace(this.activeWorkspaceId(), setSplitRatio(this.state(), tabId, key, ratio));
  }

  // ---- Carrying out ----

  private change(change: GridChange, workspaceId = this.activeWorkspaceId()): void {
    const before = this.workspaces().get(workspaceId);
    if (change.state !== before) this.setWorkspace(workspaceId, change.state);
    for (const effect of change.effects) this.carryOut(effect, workspaceId);
    if (change.state !== before) {
      // An effect may have changed the grids again (a closed tab), so the sessions follow the grids as they are now.
      this.openSessionsSoon(workspaceId);
      this.changedSubject.next(workspaceId);
      if (workspaceId === this.activeWorkspaceId()) this.publishVisible();
    }
  }

  private carryOut(effect: GridEffect, workspaceId: string): void {
    const active = workspaceId === this.activeWorkspaceId();
    switch (effect.kind) {
      case 'blur':
        this.registry.get(effect.terminalId)?.host.blur();
        this.bus.publish({ type: 'BlurTerminal', payload: effect.terminalId });
        break;
      case 'focus':
        if (active) this.deferFocus(effect.terminalId);
        break;
      case 'titleTab':
        this.titleTab(effect.tabId, effect.terminalId);
        break;
      case 'removeTab':
        this.bus.publish({ type: 'RemoveTab', payload: effect.tabId });
        break;
      case 'createTab':
        this.bus.publish({
          type: 'CreateTab',
          payload: { tabId: effect.tabId, systemTitle: this.findTitleByTerminalId(effect.terminalId), isActive: effect.isActive },
        });
        break;
      case 'endSession':
        this.sessions.destroy(effect.terminalId);
        break;
    }
  }

  private focusTerminal(terminalId: string): void {
    if (this.state().activeTabId === undefined) return;
    this.change(applyPaneFocus(this.state(), terminalId));
    if (this.isPaneInActiveTab(terminalId)) this.registry.get(terminalId)?.host.focus();
  }

  // Focus moves once the layout has settled: on the next frame, or on a microtask without frames.
  private deferFocus(terminalId: string): void {
    const publish = () => this.bus.publish({ type: 'FocusTerminal', payload: terminalId });
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(publish);
    else queueMicrotask(publish);
  }

  private titleTab(tabId: string, terminalId: string): void {
    this.bus.publish({ type: 'ChangeTabTitle', payload: { tabId, title: this.findTitleByTerminalId(terminalId) } });
  }

  // The panes drawn on the next render open their terminals as they mount, in their own docks and at their own
  // size; on the turn after it, the workspace's panes that did not mount (tabs in the background, a workspace not
  // shown) open theirs in the page's holder. Opened at once, every pane opened in the holder first and was fitted
  // again in its dock.
  private openSessionsSoon(workspaceId: string): void {
    const scheduled = this.sessionsToOpen.size > 0;
    this.sessionsToOpen.add(workspaceId);
    if (scheduled) return;
    setTimeout(() => {
      const ids = [...this.sessionsToOpen];
      this.sessionsToOpen.clear();
      for (const id of ids) {
        // The sessions follow the grids as they are now: an effect or a later change may have closed a tab.
        const now = this.workspaces().get(id);
        if (now) for (const grid of Object.values(now.grids)) this.ensureSessions(grid.tree);
      }
    }, 0);
  }

  private ensureSessions(tree: SplitTree): void {
    for (const { node } of tree.leaves()) this.sessions.ensureSession(node.data);
  }

  private publishVisible(): void {
    const terminalIds = activeGrid(this.state())?.tree.terminalIds() ?? [];
    const text = terminalIds.join('\n');
    if (text === this.lastVisible) return;
    this.lastVisible = text;
    this.bus.publish({ type: 'VisibleTerminalsChanged', payload: { terminalIds } });
  }

  private setWorkspace(workspaceId: string, state: WorkspaceGrids): void {
    this.workspaces.set(new Map(this.workspaces()).set(workspaceId, state));
  }

  private allTerminalIds(): string[] {
    return [...this.workspaces().values()].flatMap((state) => terminalIdsOf(state));
  }

  private onFact(terminalId: string, fact: { kind: string } & Record<string, unknown>): void {
    const focused = () => this.getFocusedTerminalId() === terminalId;
    const tabId = () => this.findTabIdByTerminalId(terminalId);
    switch (fact.kind) {
      case 'titleChanged':
        if (typeof fact['title'] === 'string') {
          this.programTitles.set(terminalId, fact['title']);
          this.namesChanged.update((count) => count + 1);
        }
        if (focused() && tabId()) this.titleTab(tabId()!, terminalId);
        break;
      case 'cwdReported':
        if (typeof fact['cwd'] === 'string') {
          this.directories.set(terminalId, fact['cwd']);
          this.namesChanged.update((count) => count + 1);
        }
        if (focused() && tabId() && !this.programTitles.get(terminalId)) this.titleTab(tabId()!, terminalId);
        break;
      case 'exited': {
        const exit = fact['exit'] as { kind: string } | undefined;
        if (exit && isFinalExit(exit.kind)) this.removePane(terminalId);
        break;
      }
      case 'focusChanged':
        if (fact['focused'] === true && this.state().activeTabId !== undefined) this.change(applyPaneFocus(this.state(), terminalId));
        break;
    }
  }

  // ---- Pane actions ----

  private targets(call: ActionCall): string[] {
    if (call.terminalId) return [call.terminalId];
    if (call.trigger?.broadcast) return this.registry.all().map((entry) => entry.terminalId);
    if (call.trigger?.workspace) return this.terminalIdsInActiveWorkspace();
    const focused = this.getFocusedTerminalId();
    return focused ? [focused] : [];
  }

  private registerActions(): void {
    const handlers = inject(ActionHandlers);
    const onActiveTab = (perform: (terminalId: string) => void) => (call: ActionCall) => {
      const targets = this.targets(call).filter((id) => this.isPaneInActiveTab(id));
      targets.forEach(perform);
      return targets.length > 0;
    };
    const actions: [string, (call: ActionCall) => boolean][] = [
      ...PANE_ACTIONS.map(([name, direction, side]): [string, (call: ActionCall) => boolean] => [
        name,
        onActiveTab((id) => {
          // A new shell beside another machine's pane starts on that machine, which the remote feature asks for.
          const host = this.findHostByTerminalId(id);
          if (host) this.bus.publish({ type: 'SplitRemotePane', payload: { terminalId: id, direction, side, host } });
          else this.split(id, direction, side);
        }),
      ]),
      ['select_next_pane', onActiveTab((id) => this.focusAdjacentPane(id, 1))],
      ['select_previous_pane', onActiveTab((id) => this.focusAdjacentPane(id, -1))],
      ['maximize_pane', onActiveTab((id) => this.togglePaneMaximize(id))],
      ['minimize_pane', onActiveTab((id) => this.togglePaneMaximize(id))],
      [
        'close_terminal',
        (call) => {
          const targets = this.targets(call);
          if (targets.length > 0) this.closePanes(targets);
          return targets.length > 0;
        },
      ],
    ];
    // The terminal's own actions go to the targets' sessions that `keeps` accepts.
    const toSessions =
      (perform: (host: SessionActions, call: ActionCall) => void, keeps: (host: SessionActions, call: ActionCall) => boolean = () => true) =>
      (call: ActionCall) => {
        const hosts = this.targets(call).flatMap((id) => {
          const host = this.registry.get(id)?.host as SessionActions | undefined;
          return host && keeps(host, call) ? [host] : [];
        });
        hosts.forEach((host) => perform(host, call));
        return hosts.length > 0;
      };
    // Bound as `performable`, copy and cut act only on a selection; without one the key (Ctrl+C, Ctrl+X) goes on
    // to the program as ^C or ^X.
    const withSelection = (host: SessionActions, call: ActionCall) => !call.trigger?.performable || host.hasSelection?.() === true;
    actions.push(
      ['clear_buffer', toSessions((host) => host.clearBuffer())],
      ['send_text', (call) => sendTextOf(call.args) !== '' && toSessions((host) => host.writeRaw(sendTextOf(call.args)))(call)],
      ...EDITOR_ACTIONS.map(([name, action]): [string, (call: ActionCall) => boolean] => [name, toSessions((host) => host.runEditorAction(action))]),
      ['select_all', toSessions((host) => host.selectAll?.())],
      ['paste', toSessions((host) => void host.paste?.())],
      ['copy', toSessions((host) => void host.copy?.(), withSelection)],
      ['cut', toSessions((host) => void host.cut?.(), withSelection)],
      [
        'terminate_processes',
        toSessions(
          (host) =>
            void host
              .terminateForegroundJob?.()
              .catch((error: unknown) => this.logger.warn(`Could not terminate the processes of ${host.terminalId ?? 'a terminal'}: ${messageOf(error)}`)),
          (host) => host.runtime?.kind === 'running',
        ),
      ],
    );
    for (const [name, handler] of actions) if (!handlers.has(name)) handlers.handle(name, handler);
  }
}
