// The window's start-up open of the store: once the configuration is read ("ConfigLoaded"), every window opens
// the store with all migrations, shows what the core recovered or could not import, and then announces
// "DBInitialized", whether the open worked or not. The first window migrates; later windows get the core's
// empty report for the store that is already open, so they show nothing.

import { inject, Injectable } from '@angular/core';
import { AppBus } from '../actions/app-bus';
import { OpenReport } from '../core/services/database-service';
import { ErrorReporter } from '../features/error-reporter';
import { NOTICE_SINK } from '../features/notices';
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
  private readonly bus = inject(AppBus);
  private readonly migrations = inject(DatabaseMigrationService);
  private readonly environment = inject(EnvironmentService);
  private readonly reporter = inject(ErrorReporter);
  private readonly notices = inject(NOTICE_SINK);
  private started = false;
  private opened?: Promise<void>;

  // Opens the store on the first "ConfigLoaded" and then announces it; later calls do nothing.
  start(): void {
    if (this.started) return;
    this.started = true;
    const stop = this.bus.listen('ConfigLoaded', () => {
      stop();
      this.opened = this.openApplicationDatabase().then(() => void this.bus.publish({ type: 'DBInitialized' }));
    });
  }

  // Resolves once "DBInitialized" was published (for tests and late joiners).
  whenOpened(): Promise<void> | undefined {
    return this.opened;
  }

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
