// The workspace host of the window, bound to the store, the claims of the window service, the tab bars, the
// grids and the live sessions.

import { computed, inject, InjectionToken, signal } from '@angular/core';
import { coreBridge } from '../bridge/ipc';
import { newId } from '../core/ids';
import { AppWindowService } from '../core/services/app-services';
import { DatabaseService } from '../core/services/database-service';
import { ProcessCommands } from '../core/services/process-commands';
import { settingAt } from '../core/settings';
import { SettingsSource } from '../settings/settings-source';
import { ErrorReporter } from '../core/error-reporter';
import { NOTICE_SINK } from '../core/notices';
import { GridListService } from '../panes/grid-list.service';
import { PaneSessionManager } from '../panes/pane-session-manager';
import { isSplitConfig, LeafConfig, PaneConfig } from '../panes/split-tree';
import { TabListService } from '../tab-bar/tab-list-service';
import { PendingSnapshots } from '../terminal/pending-snapshots';
import { SessionRegistry, ShellsFoundAtStart } from '../terminal/session-registry';
import { SessionPersistence, RestoreSettings } from './session-persistence';
import { DiscardMarker, WorkspaceHost } from './workspace-host';
import { WorkspaceRepository } from './workspace-repository';

export const DISCARD_SESSION_KEY = 'velto.workspace.discard-session';

// The pending discard of the saved session, in the web view's local storage; storage failures count as unset.
export const discardSessionMarker: DiscardMarker = {
  isSet: () => {
    try {
      return localStorage.getItem(DISCARD_SESSION_KEY) === '1';
    } catch {
      return false;
    }
  },
  set: () => {
    try {
      localStorage.setItem(DISCARD_SESSION_KEY, '1');
    } catch {
      // Nothing to keep then.
    }
  },
  clear: () => {
    try {
      localStorage.removeItem(DISCARD_SESSION_KEY);
    } catch {
      // Nothing to clear then.
    }
  },
};

function restoreSettings(settings: SettingsSource): RestoreSettings {
  const value = (key: string) => settingAt(settings.current, `general.session_restore.${key}`);
  return {
    enabled: () => value('enabled') !== false,
    scrollback: () => value('scrollback') !== false,
    maxLines: () => (typeof value('max_lines') === 'number' ? (value('max_lines') as number) : 1000),
  };
}

export function findLeaf(pane: PaneConfig, terminalId: string): LeafConfig | undefined {
  if (isSplitConfig(pane)) return findLeaf(pane.leftChild, terminalId) ?? findLeaf(pane.rightChild, terminalId);
  return (pane as LeafConfig).terminalId === terminalId ? (pane as LeafConfig) : undefined;
}

export const WORKSPACE_HOST = new InjectionToken<WorkspaceHost>('WorkspaceHost', {
  providedIn: 'root',
  factory: () => {
    const database = inject(DatabaseService);
    const repository = new WorkspaceRepository(database);
    const tabs = inject(TabListService);
    const grids = inject(GridListService);
    const registry = inject(SessionRegistry);
    const settings = restoreSettings(inject(SettingsSource));
    const reporter = inject(ErrorReporter);
    const notices = inject(NOTICE_SINK);
    const windows = inject(AppWindowService);
    const found = inject(ShellsFoundAtStart);
    const processes = inject(ProcessCommands);
    const sessions = inject(PaneSessionManager);
    const gridChanges = signal(0);
    grids.changed$.subscribe(() => gridChanges.update((n) => n + 1));
    const persistence = new SessionPersistence({
      repository,
      pending: inject(PendingSnapshots),
      settings,
      terminalIdsOf: (workspaceId) => grids.terminalIdsForWorkspace(workspaceId),
      live: {
        snapshotOf: (terminalId, maxLines) => {
          const host = registry.get(terminalId)?.host;
          try {
            return host?.snapshot(maxLines);
          } catch {
            return undefined;
          }
        },
        // The quit waits for these writes (within its budget): a command still running is history too.
        recordAbortedCommands: async () => {
          await Promise.all(registry.all().map((entry) => entry.host.recordAbortedCommand().catch(() => undefined)));
        },
      },
    });
    return new WorkspaceHost({
      repository,
      persistence,
      claims: { claim: (id) => windows.claimWorkspace(id), release: (id) => windows.releaseWorkspace(id) },
      tabs,
      grids,
      settings,
      marker: discardSessionMarker,
      reporter: {
        report: (error, source, context, notify) => reporter.reportException({ error, handled: true, notify, source, context }),
        notify: (notice) => notices.publish({ ...notice, timestamp: Date.now() }),
      },
      windowLabel: coreBridge().label,
      // The panes need the shell profiles before their first session starts.
      findShells: () => Promise.all([found.find(), sessions.prepare()]).then(() => undefined),
      newId: (prefix) => newId(prefix),
      runtimeChanges: computed(() => [tabs.changes(), gridChanges(), grids.state()]),
      currentFolders: async (terminalIds) => {
        const folders = new Map<string, string>();
        await Promise.all(
          terminalIds.map(async (terminalId) => {
            const cwd = await processes.processTree(terminalId).then(
              (tree) => tree.rootProcess.currentWorkingDirectory,
              () => null,
            );
            if (cwd) folders.set(terminalId, cwd);
          }),
        );
        return folders;
      },
    });
  },
});
