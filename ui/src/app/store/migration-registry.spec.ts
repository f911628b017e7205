import { TestBed } from '@angular/core/testing';
import { DatabaseService, Migration, OpenReport } from '../core/services/database-service';
import { APP_MIGRATIONS } from '../history/history-migrations';
import { SIDE_MENU_MIGRATIONS } from '../side-menu/side-menu-migrations';
import { WORKSPACE_MIGRATIONS } from '../workspaces/workspace-migrations';
import { importNotice, openReportNotices, recoveryNotice } from './database-startup';
import { DatabaseMigrationService, MigrationEntry, migrationGroup, migrationId } from './migration-registry';

class RecordingDatabase {
  readonly opened: { devMode: boolean; migrations: Migration[]; legacyPath?: string }[] = [];
  open(devMode: boolean, migrations: Migration[], legacyPath?: string): Promise<OpenReport> {
    this.opened.push({ devMode, migrations, legacyPath });
    return Promise.resolve({ path: '/x', recovery: null, appliedMigrations: [], legacyErrors: [] });
  }
}

function setup() {
  const database = new RecordingDatabase();
  TestBed.configureTestingModule({ providers: [{ provide: DatabaseService, useValue: database }] });
  return { database, service: TestBed.inject(DatabaseMigrationService) };
}

describe('migration registry', () => {
  it('sends the sixteen migrations of this build in their order, with their ids and legacy flags', async () => {
    const { database, service } = setup();
    service.registerFeatureMigrations([...WORKSPACE_MIGRATIONS, ...SIDE_MENU_MIGRATIONS]);
    await service.openDatabase(APP_MIGRATIONS, true, '/home/u/.velto/velto.db');
    const sent = database.opened[0];
    expect(sent.devMode).toBe(true);
    expect(sent.legacyPath).toBe('/home/u/.velto/velto.db');
    expect(sent.migrations.map((m) => [m.id, m.usesLegacy])).toEqual([
      ['app/init-history', false],
      ['app/import-legacy-history', true],
      ['app/recent-history-indexes', false],
      ['app/shell-context-host', false],
      ['workspace/init-schema', false],
      ['workspace/import-legacy', true],
      ['workspace/unique-terminal-session', false],
      ['workspace/workspace-open-state', false],
      ['workspace/tab-stack', false],
      ['workspace/drop-tab-system-title', false],
      ['side-menu-ui-state/init-ui-state', false],
      ['side-menu-ui-state/import-legacy', true],
      ['side-menu-ui-state/add-expanded', false],
      ['side-menu-ui-state/expanded-panels', false],
      ['side-menu-ui-state/panel-state', false],
      ['side-menu-ui-state/panel-position', false],
    ]);
    // The core needs all three keys of every entry.
    for (const migration of sent.migrations) expect(Object.keys(migration)).toEqual(['id', 'sql', 'usesLegacy']);
  });

  it('keeps an absent legacy flag absent in a group and fills in false only for the core', () => {
    const group = migrationGroup('g', [
      { name: 'a', sql: 'A' },
      { name: 'b', sql: 'B', usesLegacy: true },
    ]);
    expect(group).toEqual([
      { source: 'g', name: 'a', sql: 'A' },
      { source: 'g', name: 'b', sql: 'B', usesLegacy: true },
    ]);
    expect(migrationId(group[1])).toBe('g/b');
  });

  it('refuses a repeated id without asking the core', async () => {
    const { database, service } = setup();
    const twice: MigrationEntry[] = [{ source: 'side', name: 'x', sql: '1' }];
    service.registerFeatureMigrations(twice);
    await expect(service.openDatabase(twice, false)).rejects.toThrow('Duplicate migration id in code: side/x');
    expect(database.opened).toEqual([]);
  });
});

describe('store open notices', () => {
  const table = (name: string, rowsRestored: number, error: string | null = null) => ({ name, rowsRestored, error });
  it.each([
    {
      name: 'no reasons, every table copied',
      recovery: { reasons: [], quarantinedPath: '/q', tables: [table('a', 0), table('b', 0)] },
      body: 'The database was damaged (unknown).\n0 rows recovered. The damaged file was kept at /q.',
    },
    {
      name: 'unreadable tables',
      recovery: { reasons: ['malformed', 'other'], quarantinedPath: '/q', tables: [table('a', 3), table('b', 0, 'bad'), table('c', 2, 'x')] },
      body: 'The database was damaged (malformed).\n5 rows recovered. The damaged file was kept at /q.\nNot readable: b, c.',
    },
  ])('recovery: $name', ({ recovery, body }) => {
    expect(recoveryNotice(recovery)).toEqual({ header: 'Database recovered', body });
  });

  it('lists every failed import and follows the recovery notice', () => {
    const report: OpenReport = {
      path: '/p',
      recovery: { reasons: ['r'], quarantinedPath: '/q', tables: [] },
      appliedMigrations: [],
      legacyErrors: [
        { id: 'app/import-legacy-history', error: 'no such table: legacy.context' },
        { id: 'workspace/import-legacy', error: 'e' },
      ],
    };
    expect(openReportNotices(report).map((n) => n.header)).toEqual(['Database recovered', 'Import incomplete']);
    expect(importNotice(report.legacyErrors).body).toBe(
      'Some data from the previous database could not be imported:\napp/import-legacy-history: no such table: legacy.context\nworkspace/import-legacy: e',
    );
  });
});
