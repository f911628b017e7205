// The migration group "app": the command and directory history's tables, the one-time import of the previous
// generation's history, and the later changes. The window passes this group as the base of every store open.
//
// Shipped scripts are final: the core refuses a store whose recorded checksum differs from the text here. A
// change to the schema is a new migration at the end of the group.

import { migrationGroup } from '../store/migration-entry';

const INIT_HISTORY = `CREATE TABLE shell_context (
  id INTEGER PRIMARY KEY,
  backend_os TEXT NOT NULL,
  shell_type TEXT NOT NULL,
  wsl_distro TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  UNIQUE (backend_os, shell_type, wsl_distro)
);

CREATE TABLE path (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  parent_id INTEGER REFERENCES path (id),
  basename TEXT NOT NULL,
  depth INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX idx_path_parent ON path (parent_id);

CREATE TABLE dir_stat (
  context_id INTEGER NOT NULL REFERENCES shell_context (id),
  path_id INTEGER NOT NULL REFERENCES path (id),
  visit_count INTEGER NOT NULL DEFAULT 0,
  last_visit_at INTEGER NOT NULL,
  select_count INTEGER NOT NULL DEFAULT 0,
  last_select_at INTEGER,
  PRIMARY KEY (context_id, path_id)
);
CREATE INDEX idx_dir_stat_recent ON dir_stat (context_id, last_visit_at DESC);

CREATE TABLE command (
  id INTEGER PRIMARY KEY,
  command_text TEXT NOT NULL UNIQUE,
  created_at INTEGER NOT NULL
);

CREATE VIRTUAL TABLE command_fts USING fts5(
  command_text,
  content = 'command',
  content_rowid = 'id',
  tokenize = 'trigram'
);

CREATE TRIGGER command_fts_insert AFTER INSERT ON command BEGIN
  INSERT INTO command_fts (rowid, command_text) VALUES (new.id, new.command_text);
END;

CREATE TRIGGER command_fts_delete AFTER DELETE ON command BEGIN
  INSERT INTO command_fts (command_fts, rowid, command_text) VALUES ('delete', old.id, old.command_text);
END;

CREATE TRIGGER command_fts_update AFTER UPDATE OF command_text ON command BEGIN
  INSERT INTO command_fts (command_fts, rowid, command_text) VALUES ('delete', old.id, old.command_text);
  INSERT INTO command_fts (rowid, command_text) VALUES (new.id, new.command_text);
END;

CREATE TABLE command_log (
  id INTEGER PRIMARY KEY,
  context_id INTEGER NOT NULL REFERENCES shell_context (id),
  session_id TEXT,
  cwd_path_id INTEGER NOT NULL REFERENCES path (id),
  command_id INTEGER NOT NULL REFERENCES command (id),
  executed_at INTEGER NOT NULL,
  duration_ms INTEGER,
  return_code INTEGER
);
CREATE INDEX idx_command_log_global ON command_log (context_id, executed_at DESC);
CREATE INDEX idx_command_log_cwd ON command_log (context_id, cwd_path_id, executed_at DESC);
CREATE INDEX idx_command_log_session ON command_log (context_id, session_id, executed_at DESC);
CREATE INDEX idx_command_log_command ON command_log (command_id);

CREATE TABLE command_stat (
  context_id INTEGER NOT NULL REFERENCES shell_context (id),
  cwd_path_id INTEGER NOT NULL REFERENCES path (id),
  command_id INTEGER NOT NULL REFERENCES command (id),
  exec_count INTEGER NOT NULL DEFAULT 0,
  last_exec_at INTEGER,
  select_count INTEGER NOT NULL DEFAULT 0,
  last_select_at INTEGER,
  PRIMARY KEY (context_id, cwd_path_id, command_id)
);
CREATE INDEX idx_command_stat_command ON command_stat (context_id, command_id);
CREATE INDEX idx_command_stat_cwd_recent ON command_stat (context_id, cwd_path_id, last_exec_at DESC);

CREATE TABLE command_transition_stat (
  context_id INTEGER NOT NULL REFERENCES shell_context (id),
  previous_command_id INTEGER NOT NULL REFERENCES command (id),
  next_command_id INTEGER NOT NULL REFERENCES command (id),
  transition_count INTEGER NOT NULL DEFAULT 0,
  last_transition_at INTEGER NOT NULL,
  PRIMARY KEY (context_id, previous_command_id, next_command_id)
);
CREATE INDEX idx_command_transition_previous
  ON command_transition_stat (context_id, previous_command_id, transition_count DESC);

CREATE TABLE command_pattern (
  context_id INTEGER NOT NULL REFERENCES shell_context (id),
  signature_key TEXT NOT NULL,
  signature_parts_json TEXT NOT NULL,
  pattern_text TEXT NOT NULL,
  stable_token_count INTEGER NOT NULL,
  non_option_stable_token_count INTEGER NOT NULL,
  variable_slot_count INTEGER NOT NULL,
  total_count INTEGER NOT NULL DEFAULT 0,
  last_seen_at INTEGER NOT NULL,
  selected_count INTEGER NOT NULL DEFAULT 0,
  last_selected_at INTEGER,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (context_id, signature_key)
);
CREATE INDEX idx_command_pattern_recent ON command_pattern (context_id, total_count DESC, last_seen_at DESC);

CREATE TABLE command_pattern_slot_value (
  context_id INTEGER NOT NULL,
  signature_key TEXT NOT NULL,
  slot_index INTEGER NOT NULL,
  slot_value TEXT NOT NULL,
  value_count INTEGER NOT NULL DEFAULT 0,
  last_seen_at INTEGER NOT NULL,
  PRIMARY KEY (context_id, signature_key, slot_index, slot_value),
  FOREIGN KEY (context_id, signature_key) REFERENCES command_pattern (context_id, signature_key) ON DELETE CASCADE
);
`;

// Every read of the old file is a table scan: its indexes may be broken. Ids are kept so that references carry
// over; each reference is checked against what was imported, since OR IGNORE does not cover foreign keys.
const IMPORT_LEGACY_HISTORY = `PRAGMA defer_foreign_keys = ON;

INSERT OR IGNORE INTO shell_context (id, backend_os, shell_type, wsl_distro, created_at)
WITH keyed AS (
  SELECT id, created_at,
    substr(context_key, 11, instr(context_key, '|shell=') - 11) AS backend_os,
    substr(context_key, instr(context_key, '|shell=') + 7) AS rest
  FROM legacy.context NOT INDEXED
  WHERE context_key LIKE 'backendOs=%|shell=%'
)
SELECT id,
  backend_os,
  CASE WHEN instr(rest, '|wsl=') > 0 THEN substr(rest, 1, instr(rest, '|wsl=') - 1) ELSE rest END,
  CASE WHEN instr(rest, '|wsl=') > 0 THEN substr(rest, instr(rest, '|wsl=') + 5) ELSE '' END,
  created_at
FROM keyed;

INSERT OR IGNORE INTO path (id, path, parent_id, basename, depth, created_at)
SELECT id, path, parent_id, basename, depth, created_at FROM legacy.path NOT INDEXED;

UPDATE path SET parent_id = NULL
WHERE parent_id IS NOT NULL AND NOT EXISTS (SELECT 1 FROM path AS parent WHERE parent.id = path.parent_id);

INSERT OR IGNORE INTO command (id, command_text, created_at)
SELECT id, command_text, created_at FROM legacy.command NOT INDEXED;

INSERT OR IGNORE INTO command_log (id, context_id, session_id, cwd_path_id, command_id, executed_at)
SELECT l.id, l.context_id, l.group_id, l.cwd_path_id, l.command_id, l.executed_at
FROM legacy.command_log AS l NOT INDEXED
WHERE EXISTS (SELECT 1 FROM shell_context WHERE shell_context.id = l.context_id)
  AND EXISTS (SELECT 1 FROM path WHERE path.id = l.cwd_path_id)
  AND EXISTS (SELECT 1 FROM command WHERE command.id = l.command_id);

INSERT OR IGNORE INTO command_stat (context_id, cwd_path_id, command_id, exec_count, last_exec_at, select_count, last_select_at)
SELECT s.context_id, s.cwd_path_id, s.command_id,
  MAX(s.exec_count), MAX(s.last_exec_at), MAX(s.select_count), MAX(s.last_select_at)
FROM legacy.command_stat AS s NOT INDEXED
WHERE s.deleted_at IS NULL
  AND EXISTS (SELECT 1 FROM shell_context WHERE shell_context.id = s.context_id)
  AND EXISTS (SELECT 1 FROM path WHERE path.id = s.cwd_path_id)
  AND EXISTS (SELECT 1 FROM command WHERE command.id = s.command_id)
GROUP BY s.context_id, s.cwd_path_id, s.command_id;

INSERT OR IGNORE INTO dir_stat (context_id, path_id, visit_count, last_visit_at, select_count, last_select_at)
SELECT d.context_id, d.to_path_id,
  MAX(d.visit_count), MAX(d.last_visit_at), MAX(d.select_count), MAX(d.last_select_at)
FROM legacy.dir_stat AS d NOT INDEXED
WHERE d.deleted_at IS NULL
  AND EXISTS (SELECT 1 FROM shell_context WHERE shell_context.id = d.context_id)
  AND EXISTS (SELECT 1 FROM path WHERE path.id = d.to_path_id)
GROUP BY d.context_id, d.to_path_id;

INSERT OR IGNORE INTO command_transition_stat
  (context_id, previous_command_id, next_command_id, transition_count, last_transition_at)
SELECT t.context_id, t.previous_command_id, t.next_command_id, MAX(t.transition_count), MAX(t.last_transition_at)
FROM legacy.command_transition_stat AS t NOT INDEXED
WHERE t.deleted_at IS NULL
  AND EXISTS (SELECT 1 FROM shell_context WHERE shell_context.id = t.context_id)
  AND EXISTS (SELECT 1 FROM command WHERE command.id = t.previous_command_id)
  AND EXISTS (SELECT 1 FROM command WHERE command.id = t.next_command_id)
GROUP BY t.context_id, t.previous_command_id, t.next_command_id;

INSERT OR IGNORE INTO command_pattern (context_id, signature_key, signature_parts_json, pattern_text,
  stable_token_count, non_option_stable_token_count, variable_slot_count, total_count, last_seen_at,
  selected_count, last_selected_at, created_at)
SELECT p.context_id, p.signature_key, p.signature_parts_json, p.pattern_text,
  p.stable_token_count, p.non_option_stable_token_count, p.variable_slot_count, p.total_count, p.last_seen_at,
  p.selected_count, p.last_selected_at, p.created_at
FROM legacy.command_pattern_stat AS p NOT INDEXED
WHERE p.deleted_at IS NULL AND p.selected_count > 0
  AND EXISTS (SELECT 1 FROM shell_context WHERE shell_context.id = p.context_id);

INSERT OR IGNORE INTO command_pattern_slot_value
  (context_id, signature_key, slot_index, slot_value, value_count, last_seen_at)
SELECT v.context_id, v.signature_key, v.slot_index, v.slot_value, MAX(v.value_count), MAX(v.last_seen_at)
FROM legacy.command_pattern_slot_value_stat AS v NOT INDEXED
WHERE v.deleted_at IS NULL
  AND EXISTS (
    SELECT 1 FROM command_pattern
    WHERE command_pattern.context_id = v.context_id AND command_pattern.signature_key = v.signature_key
  )
GROUP BY v.context_id, v.signature_key, v.slot_index, v.slot_value;
`;

// The newest-first order of the history, equal timestamps included, comes from the index.
const RECENT_HISTORY_INDEXES = `DROP INDEX idx_command_log_global;
DROP INDEX idx_command_log_cwd;
DROP INDEX idx_command_log_session;
CREATE INDEX idx_command_log_global ON command_log (context_id, executed_at DESC, id DESC);
CREATE INDEX idx_command_log_cwd ON command_log (context_id, cwd_path_id, executed_at DESC, id DESC);
CREATE INDEX idx_command_log_session ON command_log (context_id, session_id, executed_at DESC, id DESC);
`;

// A unique constraint cannot change in place, so the table is built again under the same ids. The other tables
// name it in their references; with the checks deferred, the rows wait in the copy until the new table exists,
// and the deferred count is back at zero when the transaction commits.
const SHELL_CONTEXT_HOST = `PRAGMA defer_foreign_keys = ON;

CREATE TEMP TABLE shell_context_copy AS
SELECT id, backend_os, shell_type, wsl_distro, created_at FROM shell_context;

DROP TABLE shell_context;

CREATE TABLE shell_context (
  id INTEGER PRIMARY KEY,
  backend_os TEXT NOT NULL,
  shell_type TEXT NOT NULL,
  wsl_distro TEXT NOT NULL DEFAULT '',
  host TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  UNIQUE (backend_os, shell_type, wsl_distro, host)
);

INSERT INTO shell_context (id, backend_os, shell_type, wsl_distro, host, created_at)
SELECT id, backend_os, shell_type, wsl_distro, '', created_at FROM shell_context_copy;

DROP TABLE shell_context_copy;
`;

export const APP_MIGRATIONS = migrationGroup('app', [
  { name: 'init-history', sql: INIT_HISTORY },
  { name: 'import-legacy-history', sql: IMPORT_LEGACY_HISTORY, usesLegacy: true },
  { name: 'recent-history-indexes', sql: RECENT_HISTORY_INDEXES },
  { name: 'shell-context-host', sql: SHELL_CONTEXT_HOST },
]);
