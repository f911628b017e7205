// The window's start-up open of the store: once the configuration is read, the window's root has every window
// open the store with all migrations and show what the core recovered or could not import, before it announces
// "DBInitialized". The first window migrates; later windows get the core's empty report for the store that is
// already open, so they show nothing.

import { inject, Injectable } from '@angular/core';
import { OpenReport } from '../core/services/database-service';
import { ErrorReporter } from '../core/error-reporter';
import { NOTICE_SINK } from '../core/notices';
import { APP_MIGRATIONS } from '../history/history-migrations';
import { EnvironmentService } from '../settings/environment-service';
import { DatabaseMigrationService } from './migration-registry';

interface TableRecovery {
  name: string;
  rowsRestored: number;
  error: string | null;
}

interface RecoveryReport {
  reasons: string[];
  quarantinedPath: string;
  tables: TableRecovery[];
}

export interface StoreNotice {
  header: string;
  body: string;
}

// What a rebuilt store tells the user.
export function recoveryNotice(recovery: RecoveryReport): StoreNotice {
  const rows = recovery.tables.reduce((sum, table) => sum + table.rowsRestored, 0);
  const unreadable = recovery.tables.filter((table) => table.error !== null && table.error !== undefined);
  const lines = [
    `The database was damaged (${recovery.reasons[0] ?? 'unknown'}).`,
    `${rows} rows recovered. The damaged file was kept at ${recovery.quarantinedPath}.`,
  ];
  if (unreadable.length > 0) lines.push(`Not readable: ${unreadable.map((table) => table.name).join(', ')}.`);
  return { header: 'Database recovered', body: lines.join('\n') };
}

export function importNotice(errors: OpenReport['legacyErrors']): StoreNotice {
  return {
    header: 'Import incomplete',
    body: ['Some data from the previous database could not be imported:', ...errors.map((e) => `${e.id}: ${e.error}`)].join('\n'),
  };
}

export function openReportNotices(report: OpenReport): StoreNotice[] {
  const notices: StoreNotice[] = [];
  if (report.recovery) notices.push(recoveryNotice(report.recovery as unknown as RecoveryReport));
  if (report.legacyErrors.length > 0) notices.push(importNotice(report.legacyErrors));
  return notices;
}

@Injectable({ providedIn: 'root' })
export class DatabaseStartup {
  private readonly migrations = inject(DatabaseMigrationService);
  private readonly environment = inject(EnvironmentService);
  private readonly reporter = inject(ErrorReporter);
  private readonly notices = inject(NOTICE_SINK);
  // Never throws: failures go to the error reporter, and the store's users then get the core's refusals.
  async openApplicationDatabase(): Promise<void> {
    try {
      const legacyPath = this.legacyPath();
      const report = await this.migrations.openDatabase(APP_MIGRATIONS, this.environment.isDevMode(), legacyPath);
      for (const notice of openReportNotices(report)) {
        this.notices.publish({ body: notice.body, header: notice.header, source: 'Database', timestamp: Date.now(), type: 'warning' });
      }
    } catch (error: unknown) {
      this.reporter.reportException({ error, handled: true, notify: true, source: 'Database', context: { operation: 'open' } });
    }
  }

  private legacyPath(): string | undefined {
    try {
      return this.environment.legacyDatabaseFilePath() || undefined;
    } catch {
      return undefined;
    }
  }
}
