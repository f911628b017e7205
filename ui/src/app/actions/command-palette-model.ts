// The command palette's list: every action entry by label, a filter over labels and names, and a selection
// that wraps around. Plain signals; the panel component only shows it.

import { computed, signal } from '@angular/core';
import { ActionDefinition } from './action-event';
import { ActionEntry } from './action-entries';

export interface PaletteRow {
  definition: ActionDefinition;
  label: string;
  // The label's search form: the action name with spaces.
  spacedName: string;
  keyLabel: string;
}

export function paletteRows(entries: readonly ActionEntry[], keyLabel: (shortcut: string) => string): PaletteRow[] {
  return entries
    .map((entry) => {
      const spacedName = entry.actionDefinition.actionName.replace(/_/g, ' ');
      return { definition: entry.actionDefinition, label: entry.label ?? spacedName, spacedName, keyLabel: keyLabel(entry.keybinding) };
    })
    .sort((a, b) => a.label.localeCompare(b.label));
}

export class CommandPaletteModel {
  readonly query = signal('');
  readonly selected = signal(0);
  // The rows are made from their source when first read (the palette opened), not when the keys change.
  private readonly source = signal<() => readonly PaletteRow[]>(() => []);
  private readonly rows = computed(() => this.source()());

  readonly visible = computed(() => {
    const query = this.query().toLowerCase();
    if (query === '') return this.rows();
    return this.rows().filter((row) => row.label.toLowerCase().includes(query) || row.spacedName.toLowerCase().includes(query));
  });

  setRows(rows: readonly PaletteRow[]): void {
    this.setRowsFrom(() => rows);
  }

  setRowsFrom(make: () => readonly PaletteRow[]): void {
    this.source.set(make);
    this.selected.set(0);
  }

  setQuery(query: string): void {
    this.query.set(query);
    this.selected.set(0);
  }

  move(delta: number): void {
    const count = this.visible().length;
    if (count === 0) return;
    this.selected.set((((this.selected() + delta) % count) + count) % count);
  }

  // The definition of the selected row (or of the given one), if any.
  choose(index = this.selected()): ActionDefinition | undefined {
    return this.visible()[index]?.definition;
  }

  clear(): void {
    this.setQuery('');
  }
}
