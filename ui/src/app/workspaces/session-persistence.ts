// The terminal snapshots of session restore: loaded from the store for the panes that will spawn new shells,
// and written for every terminal of a workspace when it is saved. A terminal whose pending snapshot no pane has
// taken yet keeps it by storing it again.

import { isValidSnapshot, TerminalSnapshot } from '../terminal/terminal-snapshot';
import { PendingSnapshots } from '../terminal/pending-snapshots';
import { SnapshotToSave, WorkspaceRepository } from './workspace-repository';

export interface RestoreSettings {
  enabled(): boolean;
  // False keeps no scrollback.
  scrollback(): boolean;
  maxLines(): number;
}

export interface LiveSessions {
  // The live terminal's snapshot with at most `maxLines` lines, or nothing when no session shows it.
  snapshotOf(terminalId: string, maxLines: number): TerminalSnapshot | undefined;
  // Settles once every live terminal's running command is written to the history.
  recordAbortedCommands(): Promise<void>;
}

export interface SessionPersistenceDeps {
  repository: Pick<WorkspaceRepository, 'getTerminalSessions' | 'saveTerminalSessions'>;
  pending: PendingSnapshots;
  live: LiveSessions;
  settings: RestoreSettings;
  terminalIdsOf(workspaceId: string): string[];
}

export class SessionPersistence {
  constructor(private readonly deps: SessionPersistenceDeps) {}

  // The workspaces' rows are asked for all at once: the first pane waits for them. A workspace whose rows
  // cannot be read keeps the others' from being lost; its failure is the one reported.
  async loadPendingSnapshots(workspaceIds: readonly string[]): Promise<void> {
    if (!this.deps.settings.enabled()) return;
    const read = await Promise.allSettled(workspaceIds.map((workspaceId) => this.deps.repository.getTerminalSessions(workspaceId)));
    for (const outcome of read) {
      if (outcome.status === 'rejected') continue;
      for (const row of outcome.value) {
        let snapshot: unknown;
        try {
          snapshot = JSON.parse(row.sessionData);
        } catch {
          continue;
        }
        if (isValidSnapshot(snapshot)) this.deps.pending.set(row.terminalId, snapshot);
      }
    }
    const failed = read.find((outcome): outcome is PromiseRejectedResult => outcome.status === 'rejected');
    if (failed) throw failed.reason;
  }

  async persistWorkspace(workspaceId: string): Promise<void> {
    const settings = this.deps.settings;
    if (!settings.enabled()) return;
    const budget = settings.scrollback() ? settings.maxLines() : 0;
    const sessions: SnapshotToSave[] = [];
    for (const terminalId of new Set(this.deps.terminalIdsOf(workspaceId))) {
      const snapshot = this.deps.live.snapshotOf(terminalId, budget) ?? this.deps.pending.peek(terminalId);
      if (snapshot) sessions.push({ terminalId, sessionData: JSON.stringify(snapshot) });
    }
    await this.deps.repository.saveTerminalSessions(workspaceId, sessions);
  }

  forgetPendingSnapshots(): void {
    this.deps.pending.clear();
  }

  recordAbortedCommands(): Promise<void> {
    return this.deps.live.recordAbortedCommands();
  }
}
