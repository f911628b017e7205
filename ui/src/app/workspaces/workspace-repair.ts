// Tab ids and terminal ids are unique across all workspaces of the store. A store that names one twice (a copy
// made by an older build, two windows that saved the same terminal) is mended when it loads: a repeated tab
// gets a new id, and a pane that repeats a terminal becomes a copy with a new terminal, which keeps the shell
// and, on this machine, the folder.

import { isSplitConfig, LeafConfig, PaneConfig } from '../panes/split-tree';
import { WorkspaceConfig } from './workspace-config';

export interface RepairedWorkspace {
  config: WorkspaceConfig;
  // The terminal ids it named that another workspace named first; their snapshot rows go.
  duplicateTerminalIds: string[];
}

export interface RepairIds {
  newTabId(): string;
  newTerminalId(): string;
}

function repairPane(pane: PaneConfig, seen: Set<string>, ids: RepairIds, duplicates: string[]): PaneConfig {
  if (isSplitConfig(pane)) {
    const left = repairPane(pane.leftChild ?? {}, seen, ids, duplicates);
    const right = repairPane(pane.rightChild ?? {}, seen, ids, duplicates);
    return left === pane.leftChild && right === pane.rightChild ? pane : { ...pane, leftChild: left, rightChild: right };
  }
  const leafPane = pane as LeafConfig;
  if (!leafPane.terminalId) return pane;
  if (!seen.has(leafPane.terminalId)) {
    seen.add(leafPane.terminalId);
    return pane;
  }
  duplicates.push(leafPane.terminalId);
  const copy: LeafConfig = { terminalId: ids.newTerminalId() };
  if (leafPane.shellName !== undefined) copy.shellName = leafPane.shellName;
  if (leafPane.workingDir !== undefined && !leafPane.host) copy.workingDir = leafPane.workingDir;
  seen.add(copy.terminalId!);
  return copy;
}

// The workspaces in load order, each with what had to change; `changed` lists the ones to write back.
export function repairDuplicateIds(workspaces: readonly WorkspaceConfig[], ids: RepairIds): { workspaces: WorkspaceConfig[]; changed: RepairedWorkspace[] } {
  const tabIds = new Set<string>();
  const terminalIds = new Set<string>();
  const changed: RepairedWorkspace[] = [];
  const repaired = workspaces.map((workspace) => {
    let dirty = false;
    const renamed = new Map<string, string>();
    const tabs = workspace.tabs.map((tab) => {
      if (!tabIds.has(tab.tabId)) {
        tabIds.add(tab.tabId);
        return tab;
      }
      const tabId = ids.newTabId();
      tabIds.add(tabId);
      renamed.set(tab.tabId, tabId);
      dirty = true;
      return { ...tab, tabId };
    });
    const duplicates: string[] = [];
    // A grid and a stack's current member follow their tab.
    const grids = workspace.grids.map((grid) => {
      const tabId = renamed.get(grid.tabId);
      const pane = repairPane(grid.pane, terminalIds, ids, duplicates);
      if (tabId === undefined && pane === grid.pane) return grid;
      dirty = true;
      return { tabId: tabId ?? grid.tabId, pane };
    });
    const stacks = workspace.stacks.map((stack) => {
      const current = stack.currentTabId === undefined ? undefined : renamed.get(stack.currentTabId);
      return current === undefined ? stack : { ...stack, currentTabId: current };
    });
    if (!dirty) return workspace;
    const config = { ...workspace, tabs, stacks, grids };
    changed.push({ config, duplicateTerminalIds: duplicates });
    return config;
  });
  return { workspaces: repaired, changed };
}
