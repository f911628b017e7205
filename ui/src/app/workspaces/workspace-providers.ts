// The window's workspaces composed: the workspace host bound to the store, the claims of the window service,
// the tab bars, the grids and the live sessions; its start on "DBInitialized"; the autosave after terminal
// output; and the contracts the window frame hosts and calls (the workspace view, the store's open, the
// window's workspaces).

import { computed, inject, InjectionToken, Injector, Provider } from '@angular/core';
import { toObservable } from '@angular/core/rxjs-interop';
import { map, Observable } from 'rxjs';
import { AppBus } from '../core/app-bus';
import { ActionHandlers } from '../actions/action-handlers';
import { WINDOW_READY } from '../actions/runnable-actions';
import { SIDE_MENU } from '../features/feature-services';
import { ErrorReporter } from '../core/error-reporter';
import { GridListService } from '../panes/grid-list.service';
import { PaneFact, PaneSessionManager } from '../panes/pane-session-manager';
import { PAIRED_MACHINES } from '../panes/paired-machines';
import { pairedMachinesOf } from '../remote/paired-machine-names';
import { PairingStore } from '../remote/remote-state';
import { SideMenu } from '../side-menu/side-menu';
import { SIDE_MENU_SERVICE } from '../side-menu/side-menu-providers';
import { DatabaseStartup } from '../store/database-startup';
import { ShellsFoundAtStart } from '../terminal/session-registry';
import { TabListService } from '../tab-bar/tab-list-service';
import { displayTitle, slotIndexOf, findTab } from '../tab-bar/tab-slots';
import { OPEN_APPLICATION_DATABASE, WORKSPACE_VIEW } from '../window/window-root';
import { TerminalLocation, WINDOW_WORKSPACES, WindowWorkspaces } from '../window/window-ports';
import { DEFAULT_WORKSPACE_ID, isDefaultWorkspace } from './workspace-config';
import { findLeaf, WORKSPACE_HOST } from './workspace-host-provider';
import { WorkspaceView } from './workspace-view';

export { WORKSPACE_HOST };

// Started once at the window's start: restores the workspaces when the store is open, saves the active one when
// its terminals' output settles, and takes the tab actions.
export const WORKSPACE_STARTUP = new InjectionToken<void>('WorkspaceStartup', {
  providedIn: 'root',
  factory: () => {
    // The shells the host runs already are asked for now, beside the settings and the store: the workspace's
    // start waits for them, and they need neither.
    void inject(ShellsFoundAtStart).find();
    const host = inject(WORKSPACE_HOST);
    const bus = inject(AppBus);
    const grids = inject(GridListService);
    const reporter = inject(ErrorReporter);
    inject(TabListService).registerActions(inject(ActionHandlers));
    const stop = bus.listen('DBInitialized', () => {
      stop();
      host
        .start()
        .catch((error: unknown) => reporter.reportException({ error, handled: true, notify: true, source: 'WorkspaceHost', context: { operation: 'start' } }))
        .finally(() => grids.markRestored());
    });
    window.addEventListener('pagehide', () => host.persistBeforeUnload());
    inject(PaneSessionManager).facts$.subscribe(({ terminalId, fact }) => {
      if ((fact as { kind: string }).kind === 'outputReceived' && grids.terminalIdsInActiveWorkspace().includes(terminalId)) host.outputReceived();
    });
  },
});

// The window frame's view of the workspaces.
export function windowWorkspaces(injector: Injector): WindowWorkspaces {
  const host = injector.get(WORKSPACE_HOST);
  const tabs = injector.get(TabListService);
  const grids = injector.get(GridListService);
  const entries = computed(() =>
    host.workspaceEntries().map((entry) => ({
      id: entry.id,
      name: entry.name,
      ...(entry.color !== undefined ? { color: entry.color } : {}),
      isDefault: isDefaultWorkspace(entry.id),
      isActive: entry.isActive,
      isOpen: entry.isOpen,
      isDirty: entry.isDirty,
      autosaveFailed: entry.autoSaveFailed,
    })),
  );
  const changes = computed(() => [host.workspaceList(), tabs.changes(), grids.state()]);
  const locate = (terminalId: string): TerminalLocation | undefined => {
    for (const entry of host.workspaceList()) {
      if (!entry.isOpen) continue;
      for (const grid of grids.getGridConfigs(entry.id)) {
        const leaf = findLeaf(grid.pane, terminalId);
        if (!leaf) continue;
        const slots = tabs.slotsOf(entry.id);
        const tab = findTab(slots, grid.tabId);
        return {
          workspaceId: entry.id,
          tabId: grid.tabId,
          tabIndex: slotIndexOf(slots, grid.tabId),
          tabTitle: tab ? displayTitle(tab) : '',
          ...(tab?.color !== undefined ? { tabColor: tab.color } : {}),
          ...(leaf.shellName !== undefined ? { shellName: leaf.shellName } : {}),
          ...(leaf.host !== undefined ? { machine: leaf.host } : {}),
        };
      }
    }
    return undefined;
  };
  return {
    entries,
    changes$: toObservable(changes, { injector }).pipe(map(() => undefined)),
    locate,
    terminalIdsInWorkspace: (workspaceId) => grids.terminalIdsForWorkspace(workspaceId),
    hasTab: (workspaceId, tabId) => findTab(tabs.slotsOf(workspaceId), tabId) !== undefined,
    restoreWorkspace: async (id) => void (await host.restoreWorkspaceById(id)),
    saveWorkspace: (id) => host.saveWorkspace(id),
    deleteWorkspace: (id) => host.deleteWorkspace(id),
    closeWorkspace: (id) => host.closeWorkspace(id),
    reorderWorkspaces: (draggedId, targetId) => host.reorderWorkspaces(draggedId, targetId),
    persistWorkspaceOrder: () => host.persistWorkspaceOrder(),
    clearRestoreData: () => host.clearRestoreData(),
    newDraft: () => ({ id: '', name: '', isNew: true }),
    save: async (draft) => {
      const existing = draft.isNew ? undefined : host.getWorkspaceById(draft.id);
      const base = existing ?? host.createWorkspaceDraft();
      const { color: _, ...rest } = base;
      await host.save({ ...rest, id: draft.isNew ? '' : draft.id, name: draft.name, ...(draft.color ? { color: draft.color } : {}) });
    },
    persistOpenWorkspaces: () => host.persistOpenWorkspaces(),
    recordAbortedCommands: () => host.recordAbortedCommands(),
  };
}

// How long a window whose terminals report no prompt (no shell integration) keeps the actions that came before
// it was ready, from the first word of one of its terminals; a window whose terminals say nothing at all keeps
// them for `NO_TERMINAL_FACTOR` times as long. A loaded machine may take long to start its first shell, so the
// bound does not count from the page's start.
export const WINDOW_READY_LIMIT_MS = 15_000;
const NO_TERMINAL_FACTOR = 4;

// The window can run actions once one of its terminals has reported its prompt: its workspace is shown and a
// shell takes input. A window whose terminals never report one is taken as ready `limitMs` after one of them
// first spoke, or after `NO_TERMINAL_FACTOR` × `limitMs` when none does.
export function firstPrompt(facts$: Observable<PaneFact>, limitMs: number): Promise<void> {
  return new Promise((resolve) => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    let settled = false;
    let heard = false;
    const settle = () => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      subscription.unsubscribe();
      resolve();
    };
    let prompted = false;
    const subscription = facts$.subscribe(({ fact }) => {
      if (prompted) return;
      if (fact.kind === 'promptReported') {
        // Ready a task later: a first prompt parsed in the task that brought the shell's start comes before
        // that start's answer has made the session take input (its promises settle after the task), and a
        // starting command line's action run in between would type into a session that drops it.
        prompted = true;
        clearTimeout(timer);
        timer = setTimeout(settle, 0);
      } else if (!heard) {
        heard = true;
        clearTimeout(timer);
        timer = setTimeout(settle, limitMs);
      }
    });
    if (!settled && !heard) timer = setTimeout(settle, limitMs * NO_TERMINAL_FACTOR);
  });
}

export function workspaceProviders(): Provider[] {
  return [
    { provide: WINDOW_READY, useFactory: () => firstPrompt(inject(PaneSessionManager).facts$, WINDOW_READY_LIMIT_MS) },
    {
      provide: WORKSPACE_VIEW,
      useValue: { loadTabList: () => import('../tab-bar/tab-list').then((m) => m.TabList), grid: WorkspaceView, sideMenu: SideMenu },
    },
    {
      provide: OPEN_APPLICATION_DATABASE,
      useFactory: () => {
        const startup = inject(DatabaseStartup);
        const injector = inject(Injector);
        // The workspaces are read as soon as the store is open, beside the settings' load that the restore
        // also waits for.
        return () => startup.openApplicationDatabase().then(() => injector.get(WORKSPACE_HOST).readAhead());
      },
    },
    { provide: WINDOW_WORKSPACES, useFactory: () => windowWorkspaces(inject(Injector)) },
    { provide: SIDE_MENU, useFactory: () => inject(SIDE_MENU_SERVICE) },
    { provide: PAIRED_MACHINES, useFactory: () => pairedMachinesOf(inject(PairingStore), inject(Injector)) },
  ];
}

export { DEFAULT_WORKSPACE_ID };
