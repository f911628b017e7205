// The store's schema as the interface declares it: features name their tables as groups of migrations, and the
// registry turns the base group and every feature's groups into the one ordered list that the core applies.
//
// A migration that has shipped is never edited or moved: the core compares each applied migration's checksum
// and refuses to open a store whose recorded text differs. Every schema change is a new entry at the end of its
// group.

import type { Migration } from '../core/services/database-service';

export interface MigrationEntry {
  // The group's name; with the migration's name it makes the id.
  source: string;
  name: string;
  sql: string;
  // The script reads the previous generation's store, attached as "legacy".
  usesLegacy?: boolean;
}

export interface GroupMigration {
  name: string;
  sql: string;
  usesLegacy?: boolean;
}

export function migrationGroup(source: string, migrations: readonly GroupMigration[]): MigrationEntry[] {
  return migrations.map((migration) => {
    const entry: MigrationEntry = { source, name: migration.name, sql: migration.sql };
    if (migration.usesLegacy !== undefined) entry.usesLegacy = migration.usesLegacy;
    return entry;
  });
}

export function migrationId(entry: MigrationEntry): string {
  return `${entry.source}/${entry.name}`;
}

// The list the core receives; a repeated id is a fault of the code and stops the open before the core is asked.
export function migrationList(entries: readonly MigrationEntry[]): Migration[] {
  const seen = new Set<string>();
  return entries.map((entry) => {
    const id = migrationId(entry);
    if (seen.has(id)) throw new Error(`Duplicate migration id in code: ${id}`);
    seen.add(id);
    return { id, sql: entry.sql, usesLegacy: entry.usesLegacy ?? false };
  });
}
