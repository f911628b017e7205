// A window driven by WebDriver reads and changes its workspaces through this hook (with the terminals' and the
// panes' probes). It is there only while the page is under automation.

import { actionEvent } from '../actions/action-event';
import { AppBus } from '../core/app-bus';
import { HostsService } from '../core/services/hosts-service';
import { installTestHook } from '../terminal/test-hook';
import { GridListService } from '../panes/grid-list.service';
import { TabListService } from '../tab-bar/tab-list-service';
import { displayTitle } from '../tab-bar/tab-slots';
import { SessionRegistry } from '../terminal/session-registry';
import { WorkspaceHost } from './workspace-host';

export interface WorkspaceProbe {
  // The workspaces in list order.
  list(): { id: string; name: string; isOpen: boolean; isActive: boolean }[];
  // The slots of the active workspace's tab bar.
  tabs(): { id: string; kind: string; title: string; active: boolean; members: string[] }[];
  // Creates a workspace from the current layout and shows it; resolves to its id.
  create(name: string): Promise<string>;
  restore(id: string): Promise<boolean>;
  persistOpenWorkspaces(): Promise<void>;
}

declare global {
  interface Window {
    __veltoWorkspaces?: WorkspaceProbe;
  }
}

export function installWorkspaceTestHook(
  host: WorkspaceHost,
  tabs: TabListService,
  grids: GridListService,
  registry: SessionRegistry,
  bus: AppBus,
  hosts: HostsService,
): void {
  if (navigator.webdriver !== true) return;
  installTestHook(registry, {
    layout: () => grids.getGridConfigs().map((grid) => ({ ...grid, active: grid.tabId === grids.activeTabId() })),
    focused: () => grids.getFocusedTerminalId() ?? null,
    maximized: () => grids.maximizedTerminalId() ?? null,
    fire: (actionName, terminalId) => bus.publish(actionEvent({ actionName }, terminalId)).performed,
    hostSessions: async () => (await hosts.sessions()).map((session) => session.terminalId),
  });
  window.__veltoWorkspaces = {
    list: () => host.workspaceList().map(({ id, name, isOpen, isActive }) => ({ id, name, isOpen, isActive })),
    tabs: () =>
      tabs
        .slots()
        .map((slot) =>
          slot.kind === 'tab'
            ? { id: slot.id, kind: 'tab', title: displayTitle(slot), active: slot.isActive, members: [] }
            : { id: slot.id, kind: 'stack', title: slot.name, active: slot.tabs.some((tab) => tab.isActive), members: slot.tabs.map((tab) => tab.id) },
        ),
    create: (name) => host.save({ ...host.createWorkspaceDraft(), name }),
    restore: (id) => host.restoreWorkspaceById(id),
    persistOpenWorkspaces: () => host.persistOpenWorkspaces(),
  };
}
