import { APP_MIGRATIONS } from './history-migrations';
import { CommandHistoryRepository, commandFilter } from './command-history-repository';
import { migrationList } from '../store/migration-entry';
import { SqliteStore, sqliteStoreAvailable } from '../store/testing/sqlite-store';
import { createPathAdapter } from '../shell-integration/path-adapter';
import { ShellContext } from '../shell-integration/shell-context';

const bash: ShellContext = { shellType: 'Bash', backendOs: 'linux' };

describe('command filter', () => {
  it.each([
    { token: '  ', sql: '', params: [] },
    { token: 'gi', sql: " AND c.command_text LIKE ? ESCAPE '\\'", params: ['%gi%'] },
    { token: '%_', sql: " AND c.command_text LIKE ? ESCAPE '\\'", params: ['%\\%\\_%'] },
    { token: ' git ', sql: ' AND s.command_id IN (SELECT rowid FROM command_fts WHERE command_fts MATCH ?)', params: ['"git"'] },
    { token: 'a"b OR c', sql: ' AND s.command_id IN (SELECT rowid FROM command_fts WHERE command_fts MATCH ?)', params: ['"a""b OR c"'] },
  ])('"$token" filters by $params', ({ token, sql, params }) => {
    expect(commandFilter(token)).toEqual({ sql, params });
  });
});

describe.skipIf(!sqliteStoreAvailable())('command history store', { timeout: 30000 }, () => {
  let store: SqliteStore;
  let clock: number;
  let repo: CommandHistoryRepository;

  beforeEach(async () => {
    store = new SqliteStore();
    clock = 1000;
    await store.open(false, migrationList(APP_MIGRATIONS));
    repo = await CommandHistoryRepository.createForContext(store, bash, createPathAdapter(bash), () => clock++);
  });
  afterEach(() => store.dispose());

  const recent = (scope = 'global', extra = {}) => repo.getRecentCommands({ scope, ...extra }).then((rows) => rows.map((r) => r.command));

  it('keeps the limit of newest log rows while the statistics count every execution', async () => {
    for (const command of ['make', 'make', 'make']) await repo.upsertCommandExecution(command, '/src', 'TE1', 2);
    expect(await store.select({ sql: 'SELECT COUNT(*) AS n FROM command_log' })).toEqual([{ n: 2 }]);
    expect(await store.select({ sql: 'SELECT exec_count FROM command_stat' })).toEqual([{ exec_count: 3 }]);
  });

  it.each([
    { commands: ['ls', 'ls'], shown: ['ls'] },
    { commands: ['ls', 'pwd', 'ls'], shown: ['ls', 'pwd', 'ls'] },
    { commands: ['a', 'b', 'b', 'a'], shown: ['a', 'b', 'a'] },
  ])('recent list of $commands', async ({ commands, shown }) => {
    for (const command of commands) await repo.upsertCommandExecution(command, '/src', 'TE1');
    expect(await recent()).toEqual(shown);
  });

  it('scopes the recent list by directory and by terminal', async () => {
    await repo.upsertCommandExecution('one', '/a', 'TE1');
    await repo.upsertCommandExecution('two', '/b', 'TE2');
    await repo.appendCommandExecution('three', '/a', 'TE2');
    expect(await recent('cwd', { cwdRaw: '/a/' })).toEqual(['three', 'one']);
    expect(await recent('session', { groupId: 'TE2' })).toEqual(['three', 'two']);
    expect(await recent('session', {})).toEqual([]);
    const rows = await repo.getRecentCommands({ scope: 'global', cwdRaw: '/b', groupId: 'TE1' });
    expect(rows.map((r) => [r.command, r.isCurrentSession, r.isCurrentCwd])).toEqual([
      ['three', 0, 0],
      ['two', 0, 1],
      ['one', 1, 0],
    ]);
  });

  it('searches commands by fragment anywhere, short tokens and wildcards literally', async () => {
    for (const command of ['git status', 'grep -r x', 'echo 100%', 'echo 1000', 'ls a_b', 'ls axb']) await repo.upsertCommandExecution(command, '/src', 'TE1');
    const search = (token: string) => repo.searchCommands(token, '/src').then((rows) => rows.map((r) => r.command).sort());
    expect(await search('tatu')).toEqual(['git status']);
    expect(await search('STA')).toEqual(['git status']);
    expect(await search('gr')).toEqual(['grep -r x']);
    expect(await search('0%')).toEqual(['echo 100%']);
    expect(await search('a_b')).toEqual(['ls a_b']);
    expect(await search('')).toHaveLength(6);
    expect(await repo.searchCommands('git', 'relative')).toEqual([]);
  });

  it('ranks by selections and executions and reports the directory and the transition', async () => {
    await repo.upsertCommandExecution('make test', '/src', 'TE1');
    await repo.upsertCommandExecution('make test', '/other', 'TE1');
    await repo.upsertCommandExecution('make', '/src', 'TE1');
    await repo.markCommandSelected('make', '/src');
    await repo.upsertCommandTransition('cd src', 'make test');
    await repo.upsertCommandTransition('cd src', 'make test');
    await repo.upsertCommandTransition('cd src', 'make');
    const rows = await repo.searchCommands('make', '/other', 'cd src');
    expect(rows.map((r) => [r.command, r.execCount, r.selectCount, r.cwdExecCount, r.transitionCount, r.outgoingTransitionCount])).toEqual([
      ['make', 1, 1, 0, 1, 3],
      ['make test', 2, 0, 1, 2, 3],
    ]);
  });

  it('imports shell history once per line without moving the last execution back', async () => {
    const lines = [
      { command: 'ls', timestamp: 50 },
      { command: ' ', timestamp: 60 },
      { command: 'vim x', timestamp: 40 },
    ];
    await repo.upsertCommandExecution('ls', '/home/u', undefined);
    await repo.bulkImportCommands(lines, '/home/u');
    await repo.bulkImportCommands(lines, '/home/u');
    expect(await store.select({ sql: 'SELECT command_text FROM command ORDER BY id' })).toEqual([{ command_text: 'ls' }, { command_text: 'vim x' }]);
    expect(await store.select({ sql: 'SELECT exec_count, last_exec_at FROM command_stat ORDER BY command_id' })).toEqual([
      { exec_count: 3, last_exec_at: 1001 },
      { exec_count: 2, last_exec_at: 40 },
    ]);
  });

  it('finds visited directories by path or name, with LIKE wildcards taken literally', async () => {
    await repo.upsertWorkingDirectory('/home/u/src_x');
    await repo.upsertWorkingDirectory('/home/u/srcax');
    await repo.upsertWorkingDirectory('/home/u/srcax');
    await repo.markDirectorySelected('/home/u/src_x');
    expect((await repo.searchDirectories('SRC')).map((d) => [d.basename, d.visitCount, d.selectCount])).toEqual([
      ['src_x', 1, 1],
      ['srcax', 2, 0],
    ]);
    expect((await repo.searchDirectories('c_x')).map((d) => d.path)).toEqual(['/home/u/src_x']);
    expect(
      await store.select({
        sql: "SELECT p.path AS path, parent.path AS parent FROM path AS p LEFT JOIN path AS parent ON parent.id = p.parent_id WHERE p.path = '/home/u/srcax'",
      }),
    ).toEqual([{ path: '/home/u/srcax', parent: '/home/u' }]);
  });

  it('keeps one context row per key and knows whether it has commands', async () => {
    const again = await CommandHistoryRepository.createForContext(store, bash, createPathAdapter(bash), () => clock++);
    const remote = await CommandHistoryRepository.createForContext(store, { ...bash, host: 'peer' }, createPathAdapter(bash), () => clock++);
    await again.upsertCommandExecution('ls', '/', undefined);
    expect(await repo.hasAnyCommands()).toBe(true);
    expect(await remote.hasAnyCommands()).toBe(false);
    expect(await store.select({ sql: 'SELECT host FROM shell_context ORDER BY id' })).toEqual([{ host: '' }, { host: 'peer' }]);
  });
});
