// The side panels' stored state: one row per panel that differs from the defaults.

import type { DatabaseService } from '../core/services/database-service';

export type StoreClient = Pick<DatabaseService, 'select' | 'batch'>;

export interface PanelRow {
  label: string;
  isPinned: boolean;
  isExpanded: boolean;
  widthPixels: number | null;
  isOpen: boolean;
  position: number | null;
}

export class SideMenuRepository {
  constructor(private readonly db: StoreClient) {}

  async loadPanels(): Promise<PanelRow[]> {
    const rows = await this.db.select<Record<string, unknown>>({
      sql: 'SELECT label, is_pinned, is_expanded, width_pixels, is_open, position FROM side_menu_panel ORDER BY position',
    });
    return rows.map((row) => ({
      label: String(row['label']),
      isPinned: row['is_pinned'] === 1,
      isExpanded: row['is_expanded'] === 1,
      widthPixels: typeof row['width_pixels'] === 'number' ? row['width_pixels'] : null,
      isOpen: row['is_open'] === 1,
      position: typeof row['position'] === 'number' ? row['position'] : null,
    }));
  }

  async savePanels(rows: readonly PanelRow[]): Promise<void> {
    await this.db.batch([
      { sql: 'DELETE FROM side_menu_panel' },
      ...rows.map((row) => ({
        sql: 'INSERT INTO side_menu_panel (label, is_pinned, is_expanded, width_pixels, is_open, position) VALUES (?1, ?2, ?3, ?4, ?5, ?6)',
        params: [row.label, row.isPinned ? 1 : 0, row.isExpanded ? 1 : 0, row.widthPixels, row.isOpen ? 1 : 0, row.position],
      })),
    ]);
  }
}
