// The migration group "workspace": workspaces, their tabs, tab stacks and pane grids, and the terminal snapshots
// kept for session restore. Declared by the feature "workspace".
//
// Shipped scripts are final (the core checks their checksums); a schema change is a new entry at the end.

import { migrationGroup } from '../store/migration-entry';

const INIT_SCHEMA = `CREATE TABLE workspace (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  color TEXT,
  position INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);

CREATE TABLE workspace_tab (
  workspace_id TEXT NOT NULL REFERENCES workspace (id) ON DELETE CASCADE,
  tab_id TEXT NOT NULL,
  is_active INTEGER NOT NULL DEFAULT 0,
  color TEXT,
  user_title TEXT,
  system_title TEXT,
  position INTEGER NOT NULL,
  PRIMARY KEY (workspace_id, tab_id)
);
CREATE UNIQUE INDEX ux_workspace_tab_active ON workspace_tab (workspace_id) WHERE is_active = 1;

CREATE TABLE workspace_grid (
  workspace_id TEXT NOT NULL,
  tab_id TEXT NOT NULL,
  pane_json TEXT NOT NULL,
  PRIMARY KEY (workspace_id, tab_id),
  FOREIGN KEY (workspace_id, tab_id) REFERENCES workspace_tab (workspace_id, tab_id) ON DELETE CASCADE
);

CREATE TABLE terminal_session (
  workspace_id TEXT NOT NULL REFERENCES workspace (id) ON DELETE CASCADE,
  terminal_id TEXT NOT NULL,
  session_data TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (workspace_id, terminal_id)
);
`;

// The old file kept its times as DATETIME texts; they become epoch milliseconds, a missing one the time of the
// import. Every read is a table scan, since the old file's indexes may be broken.
const IMPORT_LEGACY = `INSERT OR IGNORE INTO workspace (id, name, color, position, created_at, updated_at)
SELECT w.id,
  COALESCE(w.name, 'Workspace'),
  w.color,
  COALESCE(w.position, ROW_NUMBER() OVER (ORDER BY w.created_at, w.id) - 1),
  CASE
    WHEN typeof(w.created_at) = 'integer' THEN w.created_at
    WHEN julianday(w.created_at) IS NOT NULL THEN CAST(ROUND((julianday(w.created_at) - 2440587.5) * 86400000) AS INTEGER)
    ELSE CAST(ROUND((julianday('now') - 2440587.5) * 86400000) AS INTEGER)
  END,
  CASE
    WHEN typeof(w.updated_at) = 'integer' THEN w.updated_at
    WHEN julianday(w.updated_at) IS NOT NULL THEN CAST(ROUND((julianday(w.updated_at) - 2440587.5) * 86400000) AS INTEGER)
    ELSE CAST(ROUND((julianday('now') - 2440587.5) * 86400000) AS INTEGER)
  END
FROM legacy.workspaces AS w NOT INDEXED
WHERE w.id IS NOT NULL;

INSERT OR IGNORE INTO workspace_tab (workspace_id, tab_id, is_active, color, user_title, system_title, position)
SELECT t.workspace_id,
  t.tab_id,
  COALESCE(t.is_active, 0),
  t.color,
  t.user_title,
  COALESCE(t.system_title, t.title),
  COALESCE(t.position, ROW_NUMBER() OVER (PARTITION BY t.workspace_id ORDER BY t.position, t.tab_id) - 1)
FROM legacy.workspace_tabs AS t NOT INDEXED
WHERE EXISTS (SELECT 1 FROM workspace WHERE workspace.id = t.workspace_id);

INSERT OR IGNORE INTO workspace_grid (workspace_id, tab_id, pane_json)
SELECT g.workspace_id, g.tab_id, g.pane_json
FROM legacy.workspace_grids AS g NOT INDEXED
WHERE EXISTS (
  SELECT 1 FROM workspace_tab
  WHERE workspace_tab.workspace_id = g.workspace_id AND workspace_tab.tab_id = g.tab_id
);

INSERT OR IGNORE INTO terminal_session (workspace_id, terminal_id, session_data, updated_at)
SELECT s.workspace_id,
  s.terminal_id,
  s.session_data,
  CASE
    WHEN typeof(s.updated_at) = 'integer' THEN s.updated_at
    WHEN julianday(s.updated_at) IS NOT NULL THEN CAST(ROUND((julianday(s.updated_at) - 2440587.5) * 86400000) AS INTEGER)
    ELSE CAST(ROUND((julianday('now') - 2440587.5) * 86400000) AS INTEGER)
  END
FROM legacy.terminal_sessions AS s NOT INDEXED
WHERE EXISTS (SELECT 1 FROM workspace WHERE workspace.id = s.workspace_id);
`;

// A snapshot belongs to one terminal and so to one workspace: where old rows share a terminal id, the newest
// wins, ties going to the smaller workspace id.
const UNIQUE_TERMINAL_SESSION = `CREATE TABLE terminal_session_unique (
  terminal_id TEXT NOT NULL PRIMARY KEY,
  workspace_id TEXT NOT NULL REFERENCES workspace (id) ON DELETE CASCADE,
  session_data TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);

INSERT INTO terminal_session_unique (terminal_id, workspace_id, session_data, updated_at)
SELECT terminal_id, workspace_id, session_data, updated_at
FROM (
  SELECT terminal_id, workspace_id, session_data, updated_at,
    ROW_NUMBER() OVER (PARTITION BY terminal_id ORDER BY updated_at DESC, workspace_id ASC) AS rank
  FROM terminal_session
)
WHERE rank = 1;

DROP TABLE terminal_session;
ALTER TABLE terminal_session_unique RENAME TO terminal_session;
CREATE INDEX ix_terminal_session_workspace ON terminal_session (workspace_id);
`;

const WORKSPACE_OPEN_STATE = `ALTER TABLE workspace ADD COLUMN is_open INTEGER NOT NULL DEFAULT 0;
ALTER TABLE workspace ADD COLUMN is_active INTEGER NOT NULL DEFAULT 0;
`;

const TAB_STACK = `CREATE TABLE workspace_tab_stack (
  stack_id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL REFERENCES workspace (id) ON DELETE CASCADE,
  name TEXT,
  color TEXT,
  current_tab_id TEXT,
  is_expanded INTEGER NOT NULL DEFAULT 0
);

ALTER TABLE workspace_tab ADD COLUMN stack_id TEXT REFERENCES workspace_tab_stack (stack_id);
`;

// A tab's system title comes from its panes at restore; it is never stored.
const DROP_TAB_SYSTEM_TITLE = `ALTER TABLE workspace_tab DROP COLUMN system_title;
`;

export const WORKSPACE_MIGRATIONS = migrationGroup('workspace', [
  { name: 'init-schema', sql: INIT_SCHEMA },
  { name: 'import-legacy', sql: IMPORT_LEGACY, usesLegacy: true },
  { name: 'unique-terminal-session', sql: UNIQUE_TERMINAL_SESSION },
  { name: 'workspace-open-state', sql: WORKSPACE_OPEN_STATE },
  { name: 'tab-stack', sql: TAB_STACK },
  { name: 'drop-tab-system-title', sql: DROP_TAB_SYSTEM_TITLE },
]);
