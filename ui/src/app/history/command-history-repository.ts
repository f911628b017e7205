// The command and directory history of one shell context in the window's store: executions with their
// statistics, visited directories, transitions between commands, and the searches the completion and the history
// panel run. Every value reaches SQL as a bound parameter; every write is one batch, which the core runs as one
// transaction, so the log, the statistics and the trimming of one execution stay together.
//
// Paths are raw paths from the shell, normalised with the context's adapter; an operation whose path cannot be
// normalised does nothing or returns nothing. Runs on the page's script thread.

import type { DatabaseService, Statement } from '../core/services/database-service';
import { PathAdapter } from '../shell-integration/path-adapter';
import { contextKey, ShellContext } from '../shell-integration/shell-context';
import { extractCommandPattern } from '../history-recording/command-pattern';

export type StoreClient = Pick<DatabaseService, 'select' | 'execute' | 'batch'>;

export type RecentScope = 'global' | 'cwd' | 'session';

export interface RecentRequest {
  scope: RecentScope | string;
  cwdRaw?: string;
  groupId?: string;
  limit?: number;
}

export interface RecentCommand {
  command: string;
  executedAt: number;
  isCurrentSession: number;
  isCurrentCwd: number;
}

export interface DirectoryMatch {
  path: string;
  basename: string;
  visitCount: number;
  selectCount: number;
  lastVisitAt: number;
  lastSelectAt: number;
}

export interface CommandMatch {
  command: string;
  execCount: number;
  selectCount: number;
  lastExecAt: number;
  lastSelectAt: number;
  cwdExecCount: number;
  cwdSelectCount: number;
  cwdLastExecAt: number;
  cwdLastSelectAt: number;
  transitionCount: number;
  outgoingTransitionCount: number;
  lastTransitionAt: number;
}

export interface SlotStatistics {
  slotIndex: number;
  totalCount: number;
  distinctValueCount: number;
  topValue: string;
  topValueCount: number;
}

export interface PatternMatch {
  signature: { key: string; parts: unknown };
  totalCount: number;
  stableTokenCount: number;
  nonOptionStableTokenCount: number;
  variableSlotCount: number;
  lastSeenAt: number;
  selectedCount: number;
  lastSelectedAt?: number;
  slotStatistics: SlotStatistics[];
}

export interface ExecutionFacts {
  durationMs?: number;
  returnCode?: number;
}

export interface ImportedCommand {
  command: string;
  timestamp: number;
}

const IMPORT_CHUNK = 500;
const RECENT_LIMIT = 500;
const SEARCH_LIMIT = 50;
const PATH_ID = '(SELECT id FROM path WHERE path = ?)';
const COMMAND_ID = '(SELECT id FROM command WHERE command_text = ?)';

// The fragment for LIKE with backslash as the escape character.
export function likeEscape(text: string): string {
  return text.replace(/[\\%_]/g, (c) => `\\${c}`);
}

// The token as one FTS5 string, so that its characters are never read as query syntax.
export function ftsString(token: string): string {
  return `"${token.replace(/"/g, '""')}"`;
}

// How a command search filters by its token: everything, the trigram index, or LIKE for short tokens, which the
// trigram index cannot serve.
export function commandFilter(token: string): { sql: string; params: unknown[] } {
  const text = token.trim();
  if (text === '') return { sql: '', params: [] };
  if ([...text].length >= 3) {
    return { sql: ' AND s.command_id IN (SELECT rowid FROM command_fts WHERE command_fts MATCH ?)', params: [ftsString(text)] };
  }
  return { sql: " AND c.command_text LIKE ? ESCAPE '\\'", params: [`%${likeEscape(text)}%`] };
}

export class CommandHistoryRepository {
  private constructor(
    private readonly db: StoreClient,
    private readonly adapter: PathAdapter,
    private readonly contextId: number,
    private readonly now: () => number,
  ) {}

  static async createForContext(db: StoreClient, context: ShellContext, adapter: PathAdapter, now: () => number = Date.now): Promise<CommandHistoryRepository> {
    const key = [...contextKey(context)];
    await db.execute({
      sql: 'INSERT OR IGNORE INTO shell_context (backend_os, shell_type, wsl_distro, host, created_at) VALUES (?, ?, ?, ?, ?)',
      params: [...key, now()],
    });
    const rows = await db.select<{ id: number }>({
      sql: 'SELECT id FROM shell_context WHERE backend_os = ? AND shell_type = ? AND wsl_distro = ? AND host = ?',
      params: key,
    });
    if (rows.length === 0) throw new Error('ensureContextId failed');
    return new CommandHistoryRepository(db, adapter, rows[0].id, now);
  }

  async upsertWorkingDirectory(dir: string): Promise<void> {
    const path = this.normalized(dir);
    if (path === undefined) return;
    const now = this.now();
    await this.db.batch([
      ...this.pathStatements(path, now),
      {
        sql: `INSERT INTO dir_stat (context_id, path_id, visit_count, last_visit_at, select_count, last_select_at)
VALUES (?, ${PATH_ID}, 1, ?, 0, NULL)
ON CONFLICT (context_id, path_id) DO UPDATE SET visit_count = dir_stat.visit_count + 1, last_visit_at = excluded.last_visit_at`,
        params: [this.contextId, path, now],
      },
    ]);
  }

  upsertCommandExecution(text: string, dir: string, sessionId: string | undefined, limit?: number, facts: ExecutionFacts = {}): Promise<void> {
    return this.recordExecution(text, dir, sessionId, limit, facts, true);
  }

  appendCommandExecution(text: string, dir: string, sessionId: string | undefined, limit?: number, facts: ExecutionFacts = {}): Promise<void> {
    return this.recordExecution(text, dir, sessionId, limit, facts, false);
  }

  async getRecentCommands(request: RecentRequest): Promise<RecentCommand[]> {
    const limit = request.limit ?? RECENT_LIMIT;
    const cwd = request.cwdRaw === undefined ? undefined : this.normalized(request.cwdRaw);
    let scope = '';
    const scopeParams: unknown[] = [];
    if (request.scope === 'cwd') {
      if (cwd === undefined) return [];
      scope = ` AND l.cwd_path_id = ${PATH_ID}`;
      scopeParams.push(cwd);
    } else if (request.scope === 'session') {
      if (!request.groupId) return [];
      scope = ' AND l.session_id = ?';
      scopeParams.push(request.groupId);
    }
    // The newer neighbour in the history's own order decides whether an execution repeats it.
    return this.db.select<RecentCommand>({
      sql: `SELECT command, executedAt, isCurrentSession, isCurrentCwd FROM (
  SELECT c.command_text AS command,
    l.executed_at AS executedAt,
    CASE WHEN l.session_id = ? THEN 1 ELSE 0 END AS isCurrentSession,
    CASE WHEN l.cwd_path_id = ${PATH_ID} THEN 1 ELSE 0 END AS isCurrentCwd,
    l.id AS logId,
    l.command_id AS commandId,
    LAG(l.command_id) OVER (ORDER BY l.executed_at DESC, l.id DESC) AS newerCommandId
  FROM command_log AS l
  JOIN command AS c ON c.id = l.command_id
  WHERE l.context_id = ?${scope}
)
WHERE newerCommandId IS NULL OR newerCommandId <> commandId
ORDER BY executedAt DESC, logId DESC
LIMIT ?`,
      params: [request.groupId ?? null, cwd ?? null, this.contextId, ...scopeParams, limit],
    });
  }

  async hasAnyCommands(): Promise<boolean> {
    const rows = await this.db.select<{ present: number }>({
      sql: 'SELECT EXISTS (SELECT 1 FROM command_log WHERE context_id = ?) AS present',
      params: [this.contextId],
    });
    return rows[0]?.present === 1;
  }

  async bulkImportCommands(entries: readonly ImportedCommand[], homeDir: string): Promise<void> {
    const home = this.normalized(homeDir);
    if (home === undefined) return;
    const kept = entries.map((entry) => ({ command: entry.command.trim(), timestamp: entry.timestamp })).filter((entry) => entry.command !== '');
    for (let start = 0; start < kept.length; start += IMPORT_CHUNK) {
      const statements = this.pathStatements(home, this.now());
      for (const entry of kept.slice(start, start + IMPORT_CHUNK)) {
        statements.push(
          this.commandStatement(entry.command, entry.timestamp),
          {
            sql: `INSERT INTO command_stat (context_id, cwd_path_id, command_id, exec_count, last_exec_at)
VALUES (?, ${PATH_ID}, ${COMMAND_ID}, 1, ?)
ON CONFLICT (context_id, cwd_path_id, command_id) DO UPDATE SET
  exec_count = command_stat.exec_count + 1,
  last_exec_at = MAX(COALESCE(command_stat.last_exec_at, 0), excluded.last_exec_at)`,
            params: [this.contextId, home, entry.command, entry.timestamp],
          },
          {
            sql: `INSERT INTO command_log (context_id, session_id, cwd_path_id, command_id, executed_at)
VALUES (?, NULL, ${PATH_ID}, ${COMMAND_ID}, ?)`,
            params: [this.contextId, home, entry.command, entry.timestamp],
          },
        );
      }
      await this.db.batch(statements);
    }
  }

  async upsertCommandTransition(previous: string, next: string): Promise<void> {
    const from = previous.trim();
    const to = next.trim();
    if (from === '' || to === '' || from === to) return;
    const now = this.now();
    await this.db.batch([
      this.commandStatement(from, now),
      this.commandStatement(to, now),
      {
        sql: `INSERT INTO command_transition_stat (context_id, previous_command_id, next_command_id, transition_count, last_transition_at)
VALUES (?, ${COMMAND_ID}, ${COMMAND_ID}, 1, ?)
ON CONFLICT (context_id, previous_command_id, next_command_id) DO UPDATE SET
  transition_count = command_transition_stat.transition_count + 1,
  last_transition_at = excluded.last_transition_at`,
        params: [this.contextId, from, to, now],
      },
    ]);
  }

  searchDirectories(fragment: string, limit = SEARCH_LIMIT): Promise<DirectoryMatch[]> {
    const pattern = `%${likeEscape(fragment.trim().toLowerCase())}%`;
    return this.db.select<DirectoryMatch>({
      sql: `SELECT p.path AS path, p.basename AS basename, d.visit_count AS visitCount, d.select_count AS selectCount,
  d.last_visit_at AS lastVisitAt, COALESCE(d.last_select_at, 0) AS lastSelectAt
FROM dir_stat AS d
JOIN path AS p ON p.id = d.path_id
WHERE d.context_id = ? AND (lower(p.path) LIKE ? ESCAPE '\\' OR lower(p.basename) LIKE ? ESCAPE '\\')
ORDER BY d.select_count DESC, d.visit_count DESC, d.last_visit_at DESC
LIMIT ?`,
      params: [this.contextId, pattern, pattern, limit],
    });
  }

  async searchCommands(token: string, dir: string, previousCommand?: string, limit = SEARCH_LIMIT): Promise<CommandMatch[]> {
    const cwd = this.normalized(dir);
    if (cwd === undefined) return [];
    const filter = commandFilter(token);
    const previous = previousCommand?.trim() || null;
    return this.db.select<CommandMatch>({
      sql: `SELECT c.command_text AS command,
  SUM(s.exec_count) AS execCount,
  SUM(s.select_count) AS selectCount,
  COALESCE(MAX(s.last_exec_at), 0) AS lastExecAt,
  COALESCE(MAX(s.last_select_at), 0) AS lastSelectAt,
  COALESCE(SUM(CASE WHEN s.cwd_path_id = here.id THEN s.exec_count END), 0) AS cwdExecCount,
  COALESCE(SUM(CASE WHEN s.cwd_path_id = here.id THEN s.select_count END), 0) AS cwdSelectCount,
  COALESCE(MAX(CASE WHEN s.cwd_path_id = here.id THEN s.last_exec_at END), 0) AS cwdLastExecAt,
  COALESCE(MAX(CASE WHEN s.cwd_path_id = here.id THEN s.last_select_at END), 0) AS cwdLastSelectAt,
  COALESCE(MAX(t.transition_count), 0) AS transitionCount,
  COALESCE(MAX(outgoing.total), 0) AS outgoingTransitionCount,
  COALESCE(MAX(t.last_transition_at), 0) AS lastTransitionAt
FROM command_stat AS s
JOIN command AS c ON c.id = s.command_id
LEFT JOIN (SELECT id FROM path WHERE path = ?1) AS here ON 1
LEFT JOIN (SELECT id FROM command WHERE command_text = ?2) AS source ON 1
LEFT JOIN command_transition_stat AS t
  ON t.context_id = s.context_id AND t.previous_command_id = source.id AND t.next_command_id = s.command_id
LEFT JOIN (
  SELECT SUM(transition_count) AS total FROM command_transition_stat
  WHERE context_id = ?3 AND previous_command_id = (SELECT id FROM command WHERE command_text = ?2)
) AS outgoing ON 1
WHERE s.context_id = ?3${filter.sql.replace('?', '?4')}
GROUP BY s.command_id
ORDER BY selectCount DESC, execCount DESC, lastExecAt DESC
LIMIT ?5`,
      params: [cwd, previous, this.contextId, filter.params[0] ?? null, limit],
    });
  }

  async searchCommandPatterns(query: string, limit = SEARCH_LIMIT): Promise<PatternMatch[]> {
    const text = query.trim().toLowerCase();
    if (text === '') return [];
    const firstWord = text.split(/\s+/)[0];
    const patterns = await this.db.select<Record<string, unknown>>({
      sql: `SELECT signature_key, signature_parts_json, total_count, stable_token_count, non_option_stable_token_count,
  variable_slot_count, last_seen_at, selected_count, last_selected_at
FROM command_pattern
WHERE context_id = ? AND selected_count > 0 AND lower(pattern_text) LIKE ? ESCAPE '\\'
ORDER BY total_count DESC, last_seen_at DESC
LIMIT ?`,
      params: [this.contextId, `%${likeEscape(firstWord)}%`, limit],
    });
    if (patterns.length === 0) return [];
    const keys = patterns.map((row) => String(row['signature_key']));
    const slots = await this.db.select<{
      key: string;
      slotIndex: number;
      totalCount: number;
      distinctValueCount: number;
      topValue: string;
      topValueCount: number;
    }>({
      sql: `SELECT v.signature_key AS key, v.slot_index AS slotIndex, SUM(v.value_count) AS totalCount,
  COUNT(*) AS distinctValueCount,
  (SELECT top.slot_value FROM command_pattern_slot_value AS top
   WHERE top.context_id = v.context_id AND top.signature_key = v.signature_key AND top.slot_index = v.slot_index
   ORDER BY top.value_count DESC, top.last_seen_at DESC, top.slot_value ASC LIMIT 1) AS topValue,
  MAX(v.value_count) AS topValueCount
FROM command_pattern_slot_value AS v
WHERE v.context_id = ? AND v.signature_key IN (${keys.map(() => '?').join(', ')})
GROUP BY v.signature_key, v.slot_index
ORDER BY v.signature_key, v.slot_index`,
      params: [this.contextId, ...keys],
    });
    return patterns.map((row) => {
      const key = String(row['signature_key']);
      const match: PatternMatch = {
        signature: { key, parts: parseJson(row['signature_parts_json']) },
        totalCount: Number(row['total_count']),
        stableTokenCount: Number(row['stable_token_count']),
        nonOptionStableTokenCount: Number(row['non_option_stable_token_count']),
        variableSlotCount: Number(row['variable_slot_count']),
        lastSeenAt: Number(row['last_seen_at']),
        selectedCount: Number(row['selected_count']),
        slotStatistics: slots
          .filter((slot) => slot.key === key)
          .map(({ slotIndex, totalCount, distinctValueCount, topValue, topValueCount }) => ({
            slotIndex,
            totalCount,
            distinctValueCount,
            topValue,
            topValueCount,
          })),
      };
      if (row['last_selected_at'] !== null && row['last_selected_at'] !== undefined) match.lastSelectedAt = Number(row['last_selected_at']);
      return match;
    });
  }

  // Learns the pattern of the first line from a group the user picked: the pattern counts as seen and selected,
  // and the slot values of every line with the same signature count once each.
  async confirmLivePattern(lines: readonly string[]): Promise<void> {
    const pattern = lines.length > 0 ? extractCommandPattern(lines[0]) : undefined;
    if (!pattern) return;
    const now = this.now();
    const key = pattern.signature.key;
    const statements: Statement[] = [
      {
        sql: `INSERT INTO command_pattern (context_id, signature_key, signature_parts_json, pattern_text, stable_token_count,
  non_option_stable_token_count, variable_slot_count, total_count, last_seen_at, selected_count, last_selected_at, created_at)
VALUES (?, ?, ?, ?, ?, ?, ?, 1, ?, 1, ?, ?)
ON CONFLICT (context_id, signature_key) DO UPDATE SET
  total_count = command_pattern.total_count + 1,
  selected_count = command_pattern.selected_count + 1,
  last_seen_at = excluded.last_seen_at,
  last_selected_at = excluded.last_selected_at`,
        params: [
          this.contextId,
          key,
          JSON.stringify(pattern.signature.parts),
          pattern.patternText,
          pattern.stableTokenCount,
          pattern.nonOptionStableTokenCount,
          pattern.variableSlotCount,
          now,
          now,
          now,
        ],
      },
    ];
    for (const line of lines) {
      const member = extractCommandPattern(line);
      if (member?.signature.key !== key) continue;
      for (const slot of member.slotValues) {
        statements.push({
          sql: `INSERT INTO command_pattern_slot_value (context_id, signature_key, slot_index, slot_value, value_count, last_seen_at)
VALUES (?, ?, ?, ?, 1, ?)
ON CONFLICT (context_id, signature_key, slot_index, slot_value) DO UPDATE SET
  value_count = command_pattern_slot_value.value_count + 1,
  last_seen_at = excluded.last_seen_at`,
          params: [this.contextId, key, slot.slotIndex, slot.value, now],
        });
      }
    }
    await this.db.batch(statements);
  }

  async markCommandPatternSelected(key: string): Promise<void> {
    await this.db.execute({
      sql: 'UPDATE command_pattern SET selected_count = selected_count + 1, last_selected_at = ? WHERE context_id = ? AND signature_key = ?',
      params: [this.now(), this.contextId, key],
    });
  }

  async markDirectorySelected(dir: string): Promise<void> {
    const path = this.normalized(dir);
    if (path === undefined) return;
    await this.db.execute({
      sql: `UPDATE dir_stat SET select_count = select_count + 1, last_select_at = ? WHERE context_id = ? AND path_id = ${PATH_ID}`,
      params: [this.now(), this.contextId, path],
    });
  }

  async markCommandSelected(text: string, dir: string): Promise<void> {
    const path = this.normalized(dir);
    const command = text.trim();
    if (path === undefined || command === '') return;
    await this.db.execute({
      sql: `UPDATE command_stat SET select_count = select_count + 1, last_select_at = ?
WHERE context_id = ? AND cwd_path_id = ${PATH_ID} AND command_id = ${COMMAND_ID}`,
      params: [this.now(), this.contextId, path, command],
    });
  }

  private async recordExecution(
    text: string,
    dir: string,
    sessionId: string | undefined,
    limit: number | undefined,
    facts: ExecutionFacts,
    withStatistics: boolean,
  ): Promise<void> {
    const command = text.trim();
    const path = this.normalized(dir);
    if (command === '' || path === undefined) return;
    const now = this.now();
    const statements = [...this.pathStatements(path, now), this.commandStatement(command, now)];
    if (withStatistics) {
      statements.push({
        sql: `INSERT INTO command_stat (context_id, cwd_path_id, command_id, exec_count, last_exec_at)
VALUES (?, ${PATH_ID}, ${COMMAND_ID}, 1, ?)
ON CONFLICT (context_id, cwd_path_id, command_id) DO UPDATE SET
  exec_count = command_stat.exec_count + 1,
  last_exec_at = excluded.last_exec_at`,
        params: [this.contextId, path, command, now],
      });
    }
    statements.push({
      sql: `INSERT INTO command_log (context_id, session_id, cwd_path_id, command_id, executed_at, duration_ms, return_code)
VALUES (?, ?, ${PATH_ID}, ${COMMAND_ID}, ?, ?, ?)`,
      params: [this.contextId, sessionId ?? null, path, command, now, facts.durationMs ?? null, facts.returnCode ?? null],
    });
    if (limit !== undefined) {
      statements.push({
        sql: `DELETE FROM command_log WHERE context_id = ?1 AND id NOT IN (
  SELECT id FROM command_log WHERE context_id = ?1 ORDER BY executed_at DESC, id DESC LIMIT ?2
)`,
        params: [this.contextId, Math.max(0, Math.floor(limit))],
      });
    }
    await this.db.batch(statements);
  }

  // The directory and its ancestors, root first, each tied to its parent.
  private pathStatements(path: string, now: number): Statement[] {
    const chain: string[] = [];
    const seen = new Set<string>();
    for (let at: string | undefined = path; at !== undefined && !seen.has(at); at = this.adapter.parentOf(at)) {
      seen.add(at);
      chain.unshift(at);
    }
    return chain.map((entry, index) => ({
      sql: `INSERT INTO path (path, parent_id, basename, depth, created_at)
VALUES (?, ${PATH_ID}, ?, ?, ?)
ON CONFLICT (path) DO UPDATE SET
  parent_id = COALESCE(excluded.parent_id, path.parent_id),
  basename = excluded.basename,
  depth = excluded.depth`,
      params: [entry, index === 0 ? null : chain[index - 1], this.adapter.basenameOf(entry), this.adapter.depthOf(entry), now],
    }));
  }

  private commandStatement(text: string, createdAt: number): Statement {
    return { sql: 'INSERT OR IGNORE INTO command (command_text, created_at) VALUES (?, ?)', params: [text, createdAt] };
  }

  private normalized(raw: string): string | undefined {
    try {
      return this.adapter.normalize(raw);
    } catch {
      return undefined;
    }
  }
}

function parseJson(value: unknown): unknown {
  try {
    return JSON.parse(String(value));
  } catch {
    return [];
  }
}
