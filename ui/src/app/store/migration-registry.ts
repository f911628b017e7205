// The window's registry of the features' migrations and the open of the store with all of them, the base
// group first. Runs on the page's script thread.

import { inject, Injectable } from '@angular/core';
import { DatabaseService, OpenReport } from '../core/services/database-service';
import { MigrationEntry, migrationList } from './migration-entry';

export type { MigrationEntry } from './migration-entry';
export { migrationGroup, migrationId, migrationList } from './migration-entry';

@Injectable({ providedIn: 'root' })
export class DatabaseMigrationService {
  private readonly database = inject(DatabaseService);
  private readonly registered: MigrationEntry[] = [];

  get registeredFeatureMigrations(): readonly MigrationEntry[] {
    return this.registered;
  }

  registerFeatureMigrations(entries: readonly MigrationEntry[]): void {
    this.registered.push(...entries);
  }

  async openDatabase(base: readonly MigrationEntry[], devMode: boolean, legacyPath?: string): Promise<OpenReport> {
    const migrations = migrationList([...base, ...this.registered]);
    return this.database.open(devMode, migrations, legacyPath);
  }
}
