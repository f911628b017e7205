// Every query on the workspace tables of the window's store. Each write of one workspace is one batch, which the
// core runs as one transaction; every value is a bound parameter. The grid rows go with their tab rows through
// the cascade, which needs the store's enforced foreign keys.

import type { DatabaseService, Statement } from '../core/services/database-service';
import { parsePaneConfig, PaneConfig } from '../panes/split-tree';
import { WorkspaceConfig, WorkspaceGridConfig, WorkspaceStackConfig, WorkspaceTabConfig } from './workspace-config';

export type StoreClient = Pick<DatabaseService, 'select' | 'execute' | 'batch'>;

export interface StoredSnapshot {
  terminalId: string;
  sessionData: string;
  // ISO date text.
  updatedAt: string;
}

export interface SnapshotToSave {
  terminalId: string;
  sessionData: string;
}

type Row = Record<string, unknown>;

function text(value: unknown): string | undefined {
  return value === null || value === undefined ? undefined : String(value);
}

function withoutUndefined<T extends object>(value: T): T {
  return Object.fromEntries(Object.entries(value).filter(([, v]) => v !== undefined)) as T;
}

// The workspace rows with their tabs, stacks and grids, as the four selects return them.
export function workspacesFromRows(workspaceRows: Row[], tabRows: Row[], stackRows: Row[], gridRows: Row[]): WorkspaceConfig[] {
  return workspaceRows.map((row) => {
    const id = String(row['id']);
    const tabs: WorkspaceTabConfig[] = tabRows
      .filter((tab) => tab['workspace_id'] === id)
      .map((tab) =>
        withoutUndefined({
          tabId: String(tab['tab_id']),
          isActive: tab['is_active'] === 1,
          color: text(tab['color']),
          userTitle: text(tab['user_title']),
          stackId: text(tab['stack_id']),
        }),
      );
    const firstUse = (stackId: string) => {
      const index = tabs.findIndex((tab) => tab.stackId === stackId);
      return index < 0 ? Number.MAX_SAFE_INTEGER : index;
    };
    const stacks: WorkspaceStackConfig[] = stackRows
      .filter((stack) => stack['workspace_id'] === id)
      .map((stack) =>
        withoutUndefined({
          stackId: String(stack['stack_id']),
          name: text(stack['name']),
          color: text(stack['color']),
          currentTabId: text(stack['current_tab_id']),
          isExpanded: stack['is_expanded'] === 1,
        }),
      )
      .sort((a, b) => firstUse(a.stackId) - firstUse(b.stackId));
    const grids: WorkspaceGridConfig[] = gridRows
      .filter((grid) => grid['workspace_id'] === id)
      .map((grid) => ({ tabId: String(grid['tab_id']), pane: parsePaneConfig(String(grid['pane_json'] ?? '')) }));
    return withoutUndefined({
      id,
      name: String(row['name']),
      color: text(row['color']),
      position: typeof row['position'] === 'number' ? row['position'] : undefined,
      isOpen: row['is_open'] === 1,
      isActive: row['is_active'] === 1,
      tabs,
      stacks,
      grids,
    });
  });
}

export class WorkspaceRepository {
  constructor(
    private readonly db: StoreClient,
    private readonly now: () => number = Date.now,
  ) {}

  async getAllWorkspaces(): Promise<WorkspaceConfig[]> {
    const [workspaces, tabs, stacks, grids] = await Promise.all([
      this.db.select({ sql: 'SELECT id, name, color, position, is_open, is_active FROM workspace ORDER BY position, created_at, id' }),
      this.db.select({ sql: 'SELECT workspace_id, tab_id, is_active, color, user_title, stack_id FROM workspace_tab ORDER BY workspace_id, position' }),
      this.db.select({ sql: 'SELECT stack_id, workspace_id, name, color, current_tab_id, is_expanded FROM workspace_tab_stack' }),
      this.db.select({ sql: 'SELECT workspace_id, tab_id, pane_json FROM workspace_grid' }),
    ]);
    return workspacesFromRows(workspaces, tabs, stacks, grids);
  }

  async upsertWorkspace(config: WorkspaceConfig): Promise<void> {
    const now = this.now();
    const position = config.position ?? null;
    const statements: Statement[] = [
      {
        sql: `INSERT INTO workspace (id, name, color, position, created_at, updated_at)
VALUES (?, ?, ?, COALESCE(?, (SELECT COALESCE(MAX(position) + 1, 0) FROM workspace)), ?, ?)
ON CONFLICT (id) DO UPDATE SET
  name = excluded.name,
  color = excluded.color,
  position = COALESCE(?, position),
  updated_at = excluded.updated_at`,
        params: [config.id, config.name, config.color ?? null, position, now, now, position],
      },
      { sql: 'DELETE FROM workspace_tab WHERE workspace_id = ?', params: [config.id] },
      { sql: 'DELETE FROM workspace_tab_stack WHERE workspace_id = ?', params: [config.id] },
    ];
    for (const stack of config.stacks) {
      statements.push({
        sql: `INSERT INTO workspace_tab_stack (stack_id, workspace_id, name, color, current_tab_id, is_expanded)
VALUES (?, ?, ?, ?, ?, ?)`,
        params: [stack.stackId, config.id, stack.name ?? null, stack.color ?? null, stack.currentTabId ?? null, stack.isExpanded ? 1 : 0],
      });
    }
    config.tabs.forEach((tab, index) => {
      statements.push({
        sql: `INSERT INTO workspace_tab (workspace_id, tab_id, is_active, color, user_title, position, stack_id)
VALUES (?, ?, ?, ?, ?, ?, ?)`,
        params: [config.id, tab.tabId, tab.isActive ? 1 : 0, tab.color ?? null, tab.userTitle ?? null, index, tab.stackId ?? null],
      });
    });
    for (const grid of config.grids) {
      statements.push({
        sql: 'INSERT INTO workspace_grid (workspace_id, tab_id, pane_json) VALUES (?, ?, ?)',
        params: [config.id, grid.tabId, JSON.stringify(grid.pane satisfies PaneConfig)],
      });
    }
    await this.db.batch(statements);
  }

  async saveOpenState(openIds: readonly string[], activeId: string | undefined): Promise<void> {
    const open = openIds.length === 0 ? '0' : `id IN (${openIds.map(() => '?').join(', ')})`;
    await this.db.execute({
      sql: `UPDATE workspace SET is_open = (${open}), is_active = (id = ?)`,
      params: [...openIds, activeId ?? ''],
    });
  }

  async clearRestoreData(defaultId: string): Promise<void> {
    await this.db.batch([
      { sql: 'DELETE FROM terminal_session' },
      { sql: 'UPDATE workspace SET is_open = 0, is_active = 0' },
      { sql: 'DELETE FROM workspace WHERE id = ?', params: [defaultId] },
    ]);
  }

  async deleteWorkspace(id: string): Promise<void> {
    await this.db.execute({ sql: 'DELETE FROM workspace WHERE id = ?', params: [id] });
  }

  async reorderWorkspaces(ids: readonly string[]): Promise<void> {
    const now = this.now();
    await this.db.batch(ids.map((id, position) => ({ sql: 'UPDATE workspace SET position = ?, updated_at = ? WHERE id = ?', params: [position, now, id] })));
  }

  // Replaces the workspace's snapshots. A terminal's snapshot may still sit under another workspace (a pane moved
  // between workspaces, or another window saved it last); the row then moves here instead of failing the save
  // on its key again and again.
  async saveTerminalSessions(workspaceId: string, sessions: readonly SnapshotToSave[]): Promise<void> {
    const now = this.now();
    await this.db.batch([
      { sql: 'DELETE FROM terminal_session WHERE workspace_id = ?', params: [workspaceId] },
      ...sessions.map((session) => ({
        sql: `INSERT INTO terminal_session (workspace_id, terminal_id, session_data, updated_at)
VALUES (?, ?, ?, ?)
ON CONFLICT (terminal_id) DO UPDATE SET
  workspace_id = excluded.workspace_id,
  session_data = excluded.session_data,
  updated_at = excluded.updated_at`,
        params: [workspaceId, session.terminalId, session.sessionData, now],
      })),
    ]);
  }

  async deleteTerminalSession(workspaceId: string, terminalId: string): Promise<void> {
    await this.db.execute({
      sql: 'DELETE FROM terminal_session WHERE workspace_id = ? AND terminal_id = ?',
      params: [workspaceId, terminalId],
    });
  }

  async getTerminalSessions(workspaceId: string): Promise<StoredSnapshot[]> {
    const rows = await this.db.select<{ terminal_id: string; session_data: string; updated_at: number }>({
      sql: 'SELECT terminal_id, session_data, updated_at FROM terminal_session WHERE workspace_id = ? ORDER BY terminal_id',
      params: [workspaceId],
    });
    return rows.map((row) => ({
      terminalId: row.terminal_id,
      sessionData: row.session_data,
      updatedAt: new Date(Number(row.updated_at)).toISOString(),
    }));
  }
}
