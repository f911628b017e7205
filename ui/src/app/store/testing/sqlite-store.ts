// A real SQLite store for unit tests of the interface's SQL: the migrations and statements run in the system's
// SQLite (through Python's module, which carries FTS5 with the trigram tokenizer) with the core's rules: foreign
// keys enforced, each migration and each batch one transaction, parameters bound by position, rows as objects.
// Every call runs one short-lived process against a file, so a test's store keeps its state between calls.

import type { ExecuteResult, Migration, OpenReport, Statement } from '../../core/services/database-service';

const SCRIPT = String.raw`
import json, sqlite3, sys
request = json.load(sys.stdin)
db = sqlite3.connect(request['path'], isolation_level=None)
db.execute('PRAGMA foreign_keys = ON')
def param(value):
    if isinstance(value, bool): return 1 if value else 0
    if isinstance(value, (list, dict)): return json.dumps(value, separators=(',', ':'))
    return value
def run(statement):
    cursor = db.execute(statement['sql'], [param(v) for v in statement.get('params', [])])
    return cursor
def script(sql):
    text = ''
    for line in sql.splitlines(True):
        text += line
        if sqlite3.complete_statement(text):
            db.execute(text)
            text = ''
try:
    kind = request['kind']
    if kind == 'open':
        db.execute('CREATE TABLE IF NOT EXISTS schema_migrations (id TEXT PRIMARY KEY, checksum TEXT NOT NULL, applied_at INTEGER NOT NULL)')
        done = {row[0] for row in db.execute('SELECT id FROM schema_migrations')}
        applied = []
        for migration in request['migrations']:
            if migration['id'] in done: continue
            if not migration['usesLegacy']:
                db.execute('BEGIN')
                script(migration['sql'])
                db.execute("INSERT INTO schema_migrations VALUES (?, '', 0)", [migration['id']])
                db.execute('COMMIT')
            else:
                db.execute("INSERT INTO schema_migrations VALUES (?, '', 0)", [migration['id']])
            applied.append(migration['id'])
        result = {'path': request['path'], 'recovery': None, 'appliedMigrations': applied, 'legacyErrors': []}
    elif kind == 'select':
        cursor = run(request['statement'])
        names = [d[0] for d in cursor.description or []]
        result = [dict(zip(names, row)) for row in cursor.fetchall()]
    elif kind == 'execute':
        cursor = run(request['statement'])
        result = {'rowsAffected': cursor.rowcount, 'lastInsertId': cursor.lastrowid or 0}
    else:
        db.execute('BEGIN')
        result = []
        for statement in request['statements']:
            cursor = run(statement)
            result.append({'rowsAffected': cursor.rowcount, 'lastInsertId': cursor.lastrowid or 0})
        db.execute('COMMIT')
    print(json.dumps({'ok': True, 'value': result}))
except Exception as error:
    print(json.dumps({'ok': False, 'error': str(error)}))
`;

interface NodeModules {
  child_process: { spawnSync(command: string, args: string[], options: object): { status: number | null; stdout: string; stderr: string; error?: Error } };
  os: { tmpdir(): string };
  fs: { mkdtempSync(prefix: string): string; rmSync(path: string, options: object): void; existsSync(path: string): boolean };
}

function builtin<K extends keyof NodeModules>(name: K): NodeModules[K] {
  const process = (globalThis as unknown as { process?: { getBuiltinModule?: (id: string) => unknown } }).process;
  const module = process?.getBuiltinModule?.(name);
  if (!module) throw new Error(`No ${name} module in this test runtime`);
  return module as NodeModules[K];
}

// The system's interpreter starts far faster than a version manager's wrapper; without site packages too.
function python(): { command: string; flags: string[] } {
  const system = '/usr/bin/python3';
  return builtin('fs').existsSync(system) ? { command: system, flags: ['-S', '-E'] } : { command: 'python3', flags: [] };
}

// Whether the tests can reach a SQLite with FTS5 and its trigram tokenizer.
export function sqliteStoreAvailable(): boolean {
  try {
    const { command, flags } = python();
    const probe = builtin('child_process').spawnSync(
      command,
      [...flags, '-c', "import sqlite3; sqlite3.connect(':memory:').execute(\"CREATE VIRTUAL TABLE t USING fts5(x, tokenize='trigram')\")"],
      { encoding: 'utf8', timeout: 10000 },
    );
    return probe.status === 0;
  } catch {
    return false;
  }
}

export class SqliteStore {
  private readonly dir = builtin('fs').mkdtempSync(`${builtin('os').tmpdir()}/velto-store-`);
  readonly path = `${this.dir}/store.db`;
  readonly calls: { kind: string; statements: Statement[] }[] = [];

  open(_devMode: boolean, migrations: Migration[]): Promise<OpenReport> {
    return this.ask({ kind: 'open', migrations });
  }

  execute(statement: Statement): Promise<ExecuteResult> {
    this.calls.push({ kind: 'execute', statements: [statement] });
    return this.ask({ kind: 'execute', statement });
  }

  select<T = Record<string, unknown>>(statement: Statement): Promise<T[]> {
    this.calls.push({ kind: 'select', statements: [statement] });
    return this.ask({ kind: 'select', statement });
  }

  batch(statements: Statement[]): Promise<ExecuteResult[]> {
    this.calls.push({ kind: 'batch', statements });
    return this.ask({ kind: 'batch', statements });
  }

  dispose(): void {
    builtin('fs').rmSync(this.dir, { recursive: true, force: true });
  }

  private ask<T>(request: Record<string, unknown>): Promise<T> {
    const { command, flags } = python();
    const run = builtin('child_process').spawnSync(command, [...flags, '-c', SCRIPT], {
      input: JSON.stringify({ ...request, path: this.path }),
      encoding: 'utf8',
      timeout: 20000,
    });
    if (run.status !== 0) return Promise.reject(new Error(`SQLite helper failed: ${run.stderr || run.error?.message}`));
    const reply = JSON.parse(run.stdout) as { ok: boolean; value?: T; error?: string };
    return reply.ok ? Promise.resolve(reply.value as T) : Promise.reject(reply.error);
  }
}
