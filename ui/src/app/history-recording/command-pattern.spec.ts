import { APP_MIGRATIONS } from '../history/history-migrations';
import { CommandHistoryRepository } from '../history/command-history-repository';
import { migrationList } from '../store/migration-entry';
import { SqliteStore, sqliteStoreAvailable } from '../store/testing/sqlite-store';
import { createPathAdapter } from '../shell-integration/path-adapter';
import { ShellContext } from '../shell-integration/shell-context';
import { extractCommandPattern, tokenizeCommandLine } from './command-pattern';

describe('command pattern of a line', () => {
  it.each([
    { line: 'git checkout feature/x', text: 'git checkout {arg1}', key: 'stable:git|stable:checkout|slot:0', counts: [2, 2, 1], slots: ['feature/x'] },
    {
      line: 'kubectl -n prod get pods',
      text: 'kubectl -n {arg1} {arg2} {arg3}',
      key: 'stable:kubectl|stable:-n|slot:0|slot:1|slot:2',
      counts: [2, 1, 3],
      slots: ['prod', 'get', 'pods'],
    },
    { line: 'ssh me@host', text: 'ssh {arg1}', key: 'stable:ssh|slot:0', counts: [1, 1, 1], slots: ['me@host'] },
    {
      line: 'Git  Commit -m "fix the  bug"',
      text: 'Git Commit -m {arg1}',
      key: 'stable:git|stable:commit|stable:-m|slot:0',
      counts: [3, 2, 1],
      slots: ['fix the  bug'],
    },
    { line: 'cat "notes"', text: 'cat {arg1}', key: 'stable:cat|slot:0', counts: [1, 1, 1], slots: ['notes'] },
    { line: "echo 'a\\'b' c", text: 'echo {arg1} {arg2}', key: 'stable:echo|slot:0|slot:1', counts: [1, 1, 2], slots: ["a'b", 'c'] },
  ])('$line', ({ line, text, key, counts, slots }) => {
    const pattern = extractCommandPattern(line)!;
    expect(pattern.patternText).toBe(text);
    expect(pattern.signature.key).toBe(key);
    expect([pattern.stableTokenCount, pattern.nonOptionStableTokenCount, pattern.variableSlotCount]).toEqual(counts);
    expect(pattern.slotValues.map((slot) => slot.value)).toEqual(slots);
  });

  it.each(['git status', 'ls -la', 'cat a | grep b', 'make && make install', 'echo x > f', '   '])('"%s" has no pattern', (line) => {
    expect(extractCommandPattern(line)).toBeUndefined();
  });

  it('marks quoted tokens, also empty ones', () => {
    expect(tokenizeCommandLine(`a "" 'b c'`)).toEqual([
      { value: 'a', quoted: false },
      { value: '', quoted: true },
      { value: 'b c', quoted: true },
    ]);
  });
});

describe.skipIf(!sqliteStoreAvailable())('learned patterns in the store', { timeout: 30000 }, () => {
  const bash: ShellContext = { shellType: 'Bash', backendOs: 'linux' };
  let store: SqliteStore;
  let repo: CommandHistoryRepository;

  beforeEach(async () => {
    store = new SqliteStore();
    await store.open(false, migrationList(APP_MIGRATIONS));
    repo = await CommandHistoryRepository.createForContext(store, bash, createPathAdapter(bash), () => 5000);
  });
  afterEach(() => store.dispose());

  it('counts a confirmed group and the slot values of its members with the same signature', async () => {
    await repo.confirmLivePattern(['git checkout a', 'git checkout b', 'git status', 'git checkout a']);
    await repo.confirmLivePattern(['git checkout c']);
    const [pattern] = await repo.searchCommandPatterns('git');
    expect(pattern).toMatchObject({
      signature: { key: 'stable:git|stable:checkout|slot:0' },
      totalCount: 2,
      selectedCount: 2,
      stableTokenCount: 2,
      slotStatistics: [{ slotIndex: 0, totalCount: 4, distinctValueCount: 3, topValue: 'a', topValueCount: 2 }],
    });
    await repo.confirmLivePattern(['git status']);
    expect(await repo.searchCommandPatterns('status')).toEqual([]);
  });
});
