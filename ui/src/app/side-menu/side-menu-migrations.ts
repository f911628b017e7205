// The migration group "side-menu-ui-state": which side panels are pinned, open, expanded, how wide and in which
// order. Declared by the feature "side-menu-ui-state".
//
// Shipped scripts are final (the core checks their checksums); a schema change is a new entry at the end.

import { migrationGroup } from '../store/migration-entry';

const INIT_UI_STATE = `CREATE TABLE side_menu_state (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  selected_item_label TEXT,
  is_pinned INTEGER NOT NULL DEFAULT 0,
  displacement INTEGER NOT NULL DEFAULT 0,
  panel_width_pixels INTEGER NOT NULL DEFAULT 360
);
`;

const IMPORT_LEGACY = `INSERT OR IGNORE INTO side_menu_state (id, selected_item_label, is_pinned, displacement, panel_width_pixels)
SELECT id, selected_item_label, COALESCE(is_pinned, 0), COALESCE(displacement, 0), COALESCE(panel_width_pixels, 360)
FROM legacy.side_menu_state NOT INDEXED
WHERE id = 1;
`;

const ADD_EXPANDED = `ALTER TABLE side_menu_state ADD COLUMN is_expanded INTEGER NOT NULL DEFAULT 0;
`;

const EXPANDED_PANELS = `CREATE TABLE side_menu_expanded_panel (
  label TEXT PRIMARY KEY
);

INSERT OR IGNORE INTO side_menu_expanded_panel (label)
SELECT selected_item_label FROM side_menu_state
WHERE is_expanded = 1 AND selected_item_label IS NOT NULL;

ALTER TABLE side_menu_state DROP COLUMN is_expanded;
`;

const PANEL_STATE = `CREATE TABLE side_menu_panel (
  label TEXT PRIMARY KEY,
  is_pinned INTEGER NOT NULL DEFAULT 0,
  is_expanded INTEGER NOT NULL DEFAULT 0,
  width_pixels INTEGER,
  is_open INTEGER NOT NULL DEFAULT 0
);

INSERT INTO side_menu_panel (label, is_expanded)
SELECT label, 1 FROM side_menu_expanded_panel;

INSERT INTO side_menu_panel (label, is_pinned, is_open, width_pixels)
SELECT selected_item_label,
  CASE WHEN is_pinned <> 0 THEN 1 ELSE 0 END,
  CASE WHEN is_pinned <> 0 THEN 1 ELSE 0 END,
  CASE WHEN panel_width_pixels = 360 THEN NULL ELSE panel_width_pixels END
FROM side_menu_state
WHERE selected_item_label IS NOT NULL
ON CONFLICT (label) DO UPDATE SET
  is_pinned = excluded.is_pinned,
  is_open = excluded.is_open,
  width_pixels = excluded.width_pixels;

DROP TABLE side_menu_expanded_panel;
DROP TABLE side_menu_state;
`;

const PANEL_POSITION = `ALTER TABLE side_menu_panel ADD COLUMN position INTEGER;
`;

export const SIDE_MENU_MIGRATIONS = migrationGroup('side-menu-ui-state', [
  { name: 'init-ui-state', sql: INIT_UI_STATE },
  { name: 'import-legacy', sql: IMPORT_LEGACY, usesLegacy: true },
  { name: 'add-expanded', sql: ADD_EXPANDED },
  { name: 'expanded-panels', sql: EXPANDED_PANELS },
  { name: 'panel-state', sql: PANEL_STATE },
  { name: 'panel-position', sql: PANEL_POSITION },
]);
