// The store commands of the core. Rejections are the store's plain error texts.

import { Injectable } from '@angular/core';
import { invoke } from '../../bridge/ipc';

export interface Migration {
  // The group name, "/" and the migration's name.
  id: string;
  sql: string;
  // The script reads the legacy store, attached as "legacy".
  usesLegacy: boolean;
}

export interface Statement {
  sql: string;
  params?: unknown[];
}

export interface ExecuteResult {
  rowsAffected: number;
  lastInsertId: number;
}

export interface OpenReport {
  path: string;
  recovery: Record<string, unknown> | null;
  appliedMigrations: string[];
  legacyErrors: { id: string; error: string }[];
}

@Injectable({ providedIn: 'root' })
export class DatabaseService {
  open(devMode: boolean, migrations: Migration[], legacyPath?: string): Promise<OpenReport> {
    return invoke('db_open', { devMode, migrations, legacyPath: legacyPath ?? null });
  }

  execute(statement: Statement): Promise<ExecuteResult> {
    return invoke('db_execute', { statement });
  }

  select<T = Record<string, unknown>>(statement: Statement): Promise<T[]> {
    return invoke('db_select', { statement });
  }

  batch(statements: Statement[]): Promise<ExecuteResult[]> {
    return invoke('db_batch', { statements });
  }
}
