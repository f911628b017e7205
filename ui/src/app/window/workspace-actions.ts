// The workspace actions: "select_workspace_default" restores the default workspace (the first of the list),
// "select_workspace_1" .. "_9" the n-th after it, and "clear_restore_data" deletes the saved session after
// asking.

import { inject, Injectable } from '@angular/core';
import { ActionHandlers } from '../actions/action-handlers';
import { WorkspacePanelService } from './workspace-panel';
import { WINDOW_WORKSPACES } from './window-ports';

// The action whose shortcut a tile at this index shows, if any.
export function tileShortcutAction(index: number): string | undefined {
  if (index === 0) return 'select_workspace_default';
  return index <= 9 ? `select_workspace_${index}` : undefined;
}

@Injectable({ providedIn: 'root' })
export class WorkspaceActions {
  constructor() {
    const handlers = inject(ActionHandlers);
    const workspaces = inject(WINDOW_WORKSPACES);
    const panel = inject(WorkspacePanelService);
    const restoreAt = (index: number) => () => {
      const entry = workspaces.entries()[index];
      if (!entry) return false;
      void workspaces.restoreWorkspace(entry.id);
      return true;
    };
    handlers.handle('select_workspace_default', restoreAt(0));
    for (let n = 1; n <= 9; n++) handlers.handle(`select_workspace_${n}`, restoreAt(n));
    handlers.handle('clear_restore_data', () => void panel.clearRestoreData());
  }
}
