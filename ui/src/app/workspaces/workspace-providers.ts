// The window's workspaces composed: the workspace host bound to the store, the claims of the window service,
// the tab bars, the grids and the live sessions; its start on "DBInitialized"; the autosave after terminal
// output; and the contracts the window frame hosts and calls (the workspace view, the store's open, the
// window's workspaces).

import { computed, inject, InjectionToken, Injector, Provider } from '@angular/core';
import { toObservable } from '@angular/core/rxjs-interop';
import { map } from 'rxjs';
import { AppBus } from '../actions/app-bus';
import { ActionHandlers } from '../actions/action-handlers';
import { SIDE_MENU } from '../features/feature-services';
import { ErrorReporter } from '../features/error-reporter';
import { GridListService } from '../panes/grid-list.service';
import { PaneSessionManager } from '../panes/pane-session-manager';
import { SideMenu } from '../side-menu/side-menu';
import { SIDE_MENU_SERVICE } from '../side-menu/side-menu-providers';
import { DatabaseStartup } from '../store/database-startup';
import { TabList } from '../tab-bar/tab-list';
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
    const host = inject(WORKSPACE_HOST);
    const bus = inject(AppBus);
    const grids = inject(GridListService);
    const reporter = inject(ErrorReporter);
    inject(TabListService).registerActions(inject(ActionHandlers));
    const stop = bus.listen('DBInitialized', () => {
      stop();
      host.start().catch((error: unknown) =>
        reporter.reportException({ error, handled: true, notify: true, source: 'WorkspaceHost', context: { operation: 'start' } }),
      );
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

export function workspaceProviders(): Provider[] {
  return [
    { provide: WORKSPACE_VIEW, useValue: { tabList: TabList, grid: WorkspaceView, sideMenu: SideMenu } },
    { provide: OPEN_APPLICATION_DATABASE, useFactory: () => { const startup = inject(DatabaseStartup); return () => startup.openApplicationDatabase(); } },
    { provide: WINDOW_WORKSPACES, useFactory: () => windowWorkspaces(inject(Injector)) },
    { provide: SIDE_MENU, useFactory: () => inject(SIDE_MENU_SERVICE) },
  ];
}

export { DEFAULT_WORKSPACE_ID };
