// The workspace panel's model: the entries with the keyboard selection, moves in the tile grid, and the
// panel's commands on the workspaces (with the busy-terminal question before a delete or close, and the
// confirmation before the restore data goes), plus the create and edit dialogs.

import { computed, inject, Injectable, signal } from '@angular/core';
import { CONFIRM_DIALOGS, ConfirmDialogs } from './confirm-dialog';
import { TerminalBusyStateService } from './terminal-busy-state';
import { WINDOW_WORKSPACES, WindowWorkspaces, WorkspaceDraft, WorkspaceEntry } from './window-ports';

export type GridDirection = 'up' | 'down' | 'left' | 'right';

// The cell an arrow key moves to in a grid of `count` tiles, `columns` per row; every direction wraps.
export function moveInGrid(index: number, count: number, columns: number, direction: GridDirection): number {
  if (count < 2) return index;
  const c = Math.max(1, columns);
  const rows = Math.ceil(count / c);
  const row = Math.floor(index / c);
  const column = index % c;
  const first = (candidates: Iterable<number>) => {
    for (const candidate of candidates) if (candidate >= 0 && candidate < count && candidate !== index) return candidate;
    return index;
  };
  const cyclic = function* (start: number, size: number, step: 1 | -1) {
    for (let n = 0; n < size; n++) yield (((start + step * n) % size) + size) % size;
  };
  switch (direction) {
    case 'right':
      if (column + 1 < c && index + 1 < count) return index + 1;
      return first([...cyclic(row, rows, 1)].map((r) => r * c));
    case 'left':
      if (column > 0) return index - 1;
      return first([...cyclic(row, rows, -1)].map((r) => Math.min(r * c + c - 1, count - 1)));
    case 'down':
      if (index + c < count) return index + c;
      if (row + 1 < rows) return count - 1;
      return first(cyclic(column, c, 1));
    case 'up': {
      if (row > 0) return index - c;
      const bottom = (k: number) => {
        const lowest = Math.floor((count - 1 - k) / c);
        return lowest < 0 ? -1 : lowest * c + k;
      };
      return first([...cyclic(column, c, -1)].map(bottom));
    }
  }
}

export interface PanelEntry extends WorkspaceEntry {
  isSelected: boolean;
}

export interface EditDialog {
  title: string;
  draft: WorkspaceDraft;
}

@Injectable({ providedIn: 'root' })
export class WorkspacePanelService {
  private readonly workspaces: WindowWorkspaces = inject(WINDOW_WORKSPACES);
  private readonly busy = inject(TerminalBusyStateService);
  private readonly dialogs: ConfirmDialogs = inject(CONFIRM_DIALOGS);
  private readonly chosen = signal<string | undefined>(undefined);
  private columnCount?: () => number;
  // The create or edit dialog that is open.
  readonly editDialog = signal<EditDialog | undefined>(undefined);

  // The user's selection while it exists, else the active workspace, else the first.
  private readonly selectedId = computed(() => {
    const entries = this.workspaces.entries();
    const chosen = this.chosen();
    if (chosen && entries.some((entry) => entry.id === chosen)) return chosen;
    return (entries.find((entry) => entry.isActive) ?? entries[0])?.id;
  });

  readonly workspaceEntries = computed<PanelEntry[]>(() => {
    const selected = this.selectedId();
    return this.workspaces.entries().map((entry) => ({ ...entry, isSelected: entry.id === selected }));
  });

  select(id: string): void {
    this.chosen.set(id);
  }

  selectNext(direction: GridDirection): void {
    const entries = this.workspaceEntries();
    const index = entries.findIndex((entry) => entry.isSelected);
    const next = moveInGrid(Math.max(0, index), entries.length, this.columnCount?.() ?? 1, direction);
    const entry = entries[next];
    if (entry) this.chosen.set(entry.id);
  }

  registerColumnCount(columns: () => number): void {
    this.columnCount = columns;
  }

  unregisterColumnCount(columns?: () => number): void {
    if (columns === undefined || this.columnCount === columns) this.columnCount = undefined;
  }

  async restoreSelectedWorkspace(): Promise<void> {
    const id = this.selectedId();
    if (id) await this.restoreWorkspace(id);
  }

  restoreWorkspace(id: string): Promise<void> {
    return this.workspaces.restoreWorkspace(id);
  }

  saveWorkspace(id: string): Promise<void> {
    return this.workspaces.saveWorkspace(id);
  }

  async deleteWorkspace(id: string): Promise<void> {
    if (!(await this.busy.confirmProceedIfNoBusyTerminalsInWorkspace('delete this workspace', id))) return;
    await this.workspaces.deleteWorkspace(id);
  }

  async closeWorkspace(id: string): Promise<void> {
    if (!(await this.busy.confirmProceedIfNoBusyTerminalsInWorkspace('close this workspace', id))) return;
    await this.workspaces.closeWorkspace(id);
  }

  reorderWorkspaces(draggedId: string, targetId: string): void {
    this.workspaces.reorderWorkspaces(draggedId, targetId);
  }

  persistWorkspaceOrder(): Promise<void> {
    return this.workspaces.persistWorkspaceOrder();
  }

  async clearRestoreData(): Promise<void> {
    const answer = await this.dialogs.confirm({
      title: 'Delete restore data',
      message: 'Delete the saved session? The terminals that are open now stay as they are. The next launch starts fresh.',
      buttons: ['Delete', 'Cancel'],
      closable: true,
      width: '32rem',
      maxWidth: 'calc(100vw - 2rem)',
    });
    if (answer === 'Delete') await this.workspaces.clearRestoreData();
  }

  openCreateWorkspaceDialog(): void {
    this.editDialog.set({ title: 'Create workspace', draft: this.workspaces.newDraft() });
  }

  openEditWorkspaceDialog(id: string): void {
    const entry = this.workspaces.entries().find((each) => each.id === id);
    if (!entry) return;
    this.editDialog.set({ title: `Edit ${entry.name}`, draft: { id: entry.id, name: entry.name, color: entry.color, isNew: false } });
  }

  // The dialog's answer: a trimmed, non-empty name saves the draft (not awaited); either way it closes.
  finishEdit(draft: WorkspaceDraft | undefined): void {
    this.editDialog.set(undefined);
    if (!draft) return;
    const name = draft.name.trim();
    if (name === '') return;
    void this.workspaces.save({ ...draft, name });
  }
}
