// The letter badge of a workspace: its first letter in its colour, with a marker for a failed autosave, for
// unsaved edits (while session restore is off) or for the active workspace.

import { WorkspaceEntry } from './window-ports';

export interface WorkspaceBadge {
  letter: string;
  color: string;
  marker?: { icon: string; color?: string; tooltip?: string };
}

export function workspaceBadge(
  entry: Pick<WorkspaceEntry, 'name' | 'color' | 'isActive' | 'isDirty' | 'autosaveFailed'>,
  restoreEnabled: boolean,
): WorkspaceBadge {
  const letter = entry.name.length > 0 ? [...entry.name][0] : '?';
  const color = `var(--color-${entry.color ?? 'green'})`;
  if (restoreEnabled && entry.autosaveFailed) {
    return { letter, color, marker: { icon: 'mdiAlert', color: 'var(--color-error)', tooltip: `${entry.name} \u00b7 auto-save failed` } };
  }
  if (!restoreEnabled && entry.isDirty) return { letter, color, marker: { icon: 'mdiViewDashboardEdit' } };
  if (entry.isActive) return { letter, color, marker: { icon: 'mdiCheck' } };
  return { letter, color };
}

// The glyph a marker is drawn with.
export const MARKER_GLYPHS: Record<string, string> = { mdiAlert: '!', mdiViewDashboardEdit: '✎', mdiCheck: '✓' };
