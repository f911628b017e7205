// The window's list of workspaces as pure operations: each returns a new list and leaves the old one as it
// was. The default workspace stands first and never moves, closes or goes away.

import { PaneConfig } from '../panes/split-tree';
import { isDefaultWorkspace, WorkspaceConfig, WorkspaceListEntry } from './workspace-config';

export function createInitialWorkspaceState(stored: readonly WorkspaceConfig[], fallbackDefault: WorkspaceConfig): WorkspaceListEntry[] {
  const storedDefault = stored.find((config) => isDefaultWorkspace(config.id));
  const ordered = [storedDefault ?? fallbackDefault, ...stored.filter((config) => !isDefaultWorkspace(config.id))];
  const list = ordered.map((config) => ({ ...config, isOpen: false, isActive: config.isActive ?? false }));
  if (!list.some((entry) => entry.isActive)) list[0] = { ...list[0], isActive: true };
  return list;
}

export function activateWorkspace(list: readonly WorkspaceListEntry[], id: string): { list: WorkspaceListEntry[]; shouldRestoreRuntime: boolean } | undefined {
  const target = list.find((entry) => entry.id === id);
  if (!target) return undefined;
  return {
    shouldRestoreRuntime: !target.isOpen,
    list: list.map((entry) => (entry.id === id ? { ...entry, isActive: true, isOpen: true } : { ...entry, isActive: false })),
  };
}

export function createWorkspaceDraft(tabId: string): WorkspaceListEntry {
  const pane: PaneConfig = {};
  return { id: '', name: '', tabs: [{ tabId, isActive: true }], stacks: [], grids: [{ tabId, pane }], isActive: true, isOpen: false };
}

function nonDefaultCount(list: readonly WorkspaceListEntry[]): number {
  return list.filter((entry) => !isDefaultWorkspace(entry.id)).length;
}

export function upsertWorkspace(list: readonly WorkspaceListEntry[], config: WorkspaceConfig): WorkspaceListEntry[] {
  const index = list.findIndex((entry) => (config.id === '' ? entry.name === config.name : entry.id === config.id));
  if (index >= 0) {
    const old = list[index];
    return list.map((entry, i) => (i === index ? { ...old, ...config, isActive: old.isActive, isOpen: old.isOpen } : entry));
  }
  const added: WorkspaceListEntry = { ...config, position: config.position ?? nonDefaultCount(list), isActive: true, isOpen: false };
  return [...list.map((entry) => ({ ...entry, isActive: false })), added];
}

export function reorderWorkspaces(list: readonly WorkspaceListEntry[], draggedId: string, targetId: string): WorkspaceListEntry[] {
  const from = list.findIndex((entry) => entry.id === draggedId);
  const to = list.findIndex((entry) => entry.id === targetId);
  if (isDefaultWorkspace(draggedId) || isDefaultWorkspace(targetId) || draggedId === targetId || from < 0 || to < 0) return [...list];
  const next = [...list];
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved);
  let position = 0;
  return next.map((entry) => (isDefaultWorkspace(entry.id) ? entry : { ...entry, position: position++ }));
}

export function closeWorkspace(list: readonly WorkspaceListEntry[], id: string): { list: WorkspaceListEntry[]; closed: boolean; activateId?: string } {
  const target = list.find((entry) => entry.id === id);
  if (!target || isDefaultWorkspace(id) || !target.isOpen) return { list: [...list], closed: false };
  const next = list.map((entry) => (entry.id === id ? { ...entry, isOpen: false, isActive: false } : entry));
  if (!target.isActive) return { list: next, closed: true };
  const heir = next.find((entry) => entry.isOpen && !isDefaultWorkspace(entry.id)) ?? next.find((entry) => isDefaultWorkspace(entry.id));
  return { list: next, closed: true, activateId: heir?.id };
}

export function deleteWorkspace(list: readonly WorkspaceListEntry[], id: string): { list: WorkspaceListEntry[]; activateId?: string } {
  const target = list.find((entry) => entry.id === id);
  if (!target) throw new Error('Workspace id not found');
  const next = list.filter((entry) => entry.id !== id);
  return { list: next, activateId: target.isActive ? next[0]?.id : undefined };
}
