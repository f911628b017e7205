import { CommandMatch } from '../history/command-history-repository';
import { makeInputContext, Suggestion } from '../command-specs/suggestion';
import { HistoryCommandSuggestor, HistoryDirectorySuggestor, HistoryPatternSuggestor } from './history-suggestors';
import { decay, matchQuality } from './ranking';
import { applyFilterMode, applySuggestion, groupSimilarLines, matchRanges, mergeDuplicates } from './suggestion-list';

const NOW = 1_800_000_000_000;
const bash = { shellType: 'Bash' as const, backendOs: 'linux' as const };

const row = (command: string, facts: Partial<CommandMatch> = {}): CommandMatch => ({
  command,
  execCount: 0,
  selectCount: 0,
  lastExecAt: 0,
  lastSelectAt: 0,
  cwdExecCount: 0,
  cwdSelectCount: 0,
  cwdLastExecAt: 0,
  cwdLastSelectAt: 0,
  transitionCount: 0,
  outgoingTransitionCount: 0,
  lastTransitionAt: 0,
  ...facts,
});

function historyOf(rows: CommandMatch[]) {
  const asked: string[] = [];
  const log = {
    searchCommands: async (token: string) => {
      asked.push(token);
      return rows;
    },
    searchCommandPatterns: async () => [],
    searchDirectories: async () => [],
  };
  const suggestor = new HistoryCommandSuggestor(
    () => log,
    () => NOW,
  );
  const suggest = (text: string, manual = false) =>
    suggestor.suggest(makeInputContext({ text, cursorIndex: text.length, cwd: '/src', shellContext: bash, terminalId: 'TE1' }, manual)!);
  return { suggest, asked };
}

const suggestion = (label: string, source: string, score: number, extra: Partial<Suggestion> = {}): Suggestion => ({
  label,
  insertText: label,
  source,
  score,
  replaceStart: 0,
  replaceEnd: 3,
  ...extra,
});

describe('history ranking', () => {
  it.each([
    ['git', 'github', 1],
    ['hub', 'github', 0.7],
    ['gtb', 'github', 0.5],
    ['bg', 'github', 0],
    ['', 'github', 0],
  ])('the match of %s in %s is %s', (query, word, quality) => expect(matchQuality(query, word)).toBe(quality));

  it('halves a recency per half-life and gives nothing for a missing time', () => {
    expect(decay(1000, 1000)).toBeCloseTo(0.5);
    expect(decay(Infinity, 1000)).toBe(0);
  });

  it('ranks a command of this directory first and says where it ran', async () => {
    const { suggest, asked } = historyOf([
      row('git stash', { execCount: 5, lastExecAt: NOW - 60_000 }),
      row('git status', { execCount: 5, lastExecAt: NOW - 60_000, cwdExecCount: 5, cwdLastExecAt: NOW - 60_000 }),
    ]);
    const [first, second] = await suggest('git');
    expect(asked).toEqual(['git']);
    expect(first).toMatchObject({
      label: 'git status',
      description: 'executed in current directory',
      source: 'history-cmd-local',
      selectedCommand: 'git status',
    });
    expect(second).toMatchObject({ label: 'git stash', description: 'executed elsewhere on this computer', source: 'history-cmd' });
    // The current directory's bonus (18) and its recency (almost 22) make the difference.
    expect(first.score - second.score).toBeGreaterThan(18 + 21);
  });

  it.each([
    { query: 'gt sts', shown: ['git status'] },
    { query: 'git xyz', shown: [] },
    { query: 'git status', shown: [] },
  ])('for "$query" shows $shown', async ({ query, shown }) => {
    const { suggest } = historyOf([row('git status', { execCount: 1, lastExecAt: NOW })]);
    expect((await suggest(query)).map((s) => s.label)).toEqual(shown);
  });

  it('orders by frequency and recency on an empty line (manual trigger)', async () => {
    const { suggest } = historyOf([
      row('ls', { execCount: 9, lastExecAt: NOW - 1000 }),
      row('make', { selectCount: 1, execCount: 1, lastExecAt: NOW - 5000 }),
      row('pwd', { cwdExecCount: 3, cwdLastExecAt: NOW - 9000 }),
    ]);
    expect((await suggest('', true)).map((s) => s.label)).toEqual(['pwd', 'make', 'ls']);
  });

  it('offers a learned pattern only when its slot really varies, with the text up to the slot to insert', async () => {
    const pattern = (topValueCount: number) => ({
      signature: {
        key: 'stable:git|stable:checkout|slot:0',
        parts: [
          { kind: 'stable', value: 'git' },
          { kind: 'stable', value: 'checkout' },
          { kind: 'slot', slotIndex: 0 },
        ],
      },
      totalCount: 6,
      stableTokenCount: 2,
      nonOptionStableTokenCount: 2,
      variableSlotCount: 1,
      lastSeenAt: NOW - 1000,
      selectedCount: 2,
      slotStatistics: [{ slotIndex: 0, totalCount: 6, distinctValueCount: 3, topValue: 'main', topValueCount }],
    });
    const suggestorOf = (count: number) =>
      new HistoryPatternSuggestor(
        () => ({ searchCommands: async () => [], searchDirectories: async () => [], searchCommandPatterns: async () => [pattern(count)] }),
        () => NOW,
      );
    const context = makeInputContext({ text: 'git ch', cursorIndex: 6, shellContext: bash, terminalId: 'TE1' })!;
    const [learned] = await suggestorOf(2).suggest(context);
    expect(learned).toMatchObject({
      label: 'git checkout {arg1}',
      insertText: 'git checkout ',
      source: 'history-pattern',
      selectedPatternSignature: 'stable:git|stable:checkout|slot:0',
      completionBehavior: 'continue',
    });
    expect(await suggestorOf(6).suggest(context)).toEqual([]);
  });
});

describe('suggestion list', () => {
  it('groups three lines that differ in one word into a template beside the two best of them', () => {
    const lines = [
      suggestion('git checkout a', 'history-cmd', 50),
      suggestion('git checkout b', 'history-cmd-local', 40),
      suggestion('git checkout c', 'history-cmd', 30),
      suggestion('ls', 'history-cmd', 20),
      suggestion('checkout', 'spec-sub', 10),
    ];
    const grouped = groupSimilarLines(lines, 'git');
    expect(grouped.map((s) => [s.label, s.score])).toEqual([
      ['git checkout a', 50],
      ['git checkout {arg1}', 45],
      ['git checkout b', 40],
      ['ls', 20],
      ['checkout', 10],
    ]);
    expect(grouped[1]).toMatchObject({
      insertText: 'git checkout ',
      source: 'history-collapse',
      liveCollapsedFrom: ['git checkout a', 'git checkout b', 'git checkout c'],
    });
    // A query that the template's words do not match keeps the lines as they are.
    expect(groupSimilarLines(lines, 'zz').map((s) => s.label)).toEqual(lines.map((s) => s.label));
  });

  it('puts three history suggestions first in mode all, then the context, then the other history', () => {
    const history = Array.from({ length: 10 }, (_, i) => suggestion(`h${i}`, 'history-cmd', 100 - i));
    const context = Array.from({ length: 10 }, (_, i) => suggestion(`c${i}`, 'spec-sub', 50 - i));
    const shown = applyFilterMode([...history, ...context], 'all').map((s) => s.label);
    expect(shown).toEqual(['h0', 'h1', 'h2', ...context.map((s) => s.label), 'h3', 'h4', 'h5', 'h6', 'h7', 'h8', 'h9']);
    expect(applyFilterMode([...history, ...context], 'context-only')).toHaveLength(10);
    expect(applyFilterMode([...history, ...context], 'history-only').every((s) => s.source === 'history-cmd')).toBe(true);
  });

  it('merges the same label and range from two sources', () => {
    const [merged] = mergeDuplicates([
      suggestion('status', 'spec-sub', 135, { description: 'Show the working tree status' }),
      suggestion('Status', 'history-cmd', 140, { selectedCommand: 'status' }),
    ]);
    expect(merged).toMatchObject({ source: 'history-cmd + spec-sub', score: 148, description: 'Show the working tree status', selectedCommand: 'status' });
  });

  it.each([
    {
      label: 'git status',
      input: 'git st',
      ranges: [
        [0, 3],
        [4, 6],
      ],
    },
    { label: 'aaaa', input: 'aa a', ranges: [[0, 4]] },
    { label: 'make', input: '', ranges: [] },
  ])('underlines $input in $label', ({ label, input, ranges }) => expect(matchRanges(label, input)).toEqual(ranges));

  it.each([
    { input: 'cd sr', insert: 'src/', start: 3, end: 5, text: 'cd src/', cursor: 7 },
    { input: 'git', insert: 'git status', start: 0, end: 3, text: 'git status', cursor: 10 },
    { input: 'ls', insert: 'x', start: 3, end: 5, text: 'ls x', cursor: 4 },
  ])('applies $insert to "$input"', ({ input, insert, start, end, text, cursor }) => {
    expect(applySuggestion(input, { insertText: insert, replaceStart: start, replaceEnd: end })).toEqual({ text, cursorIndex: cursor });
  });
});

describe('history directories for cd', () => {
  const dir = (path: string, facts: Partial<{ visitCount: number; selectCount: number; lastVisitAt: number }> = {}) => ({
    path,
    basename: path.split('/').pop() ?? '',
    visitCount: 1,
    selectCount: 0,
    lastVisitAt: NOW - 1000,
    lastSelectAt: 0,
    ...facts,
  });

  it('offers visited directories seen from the current one, escaped for the shell, and keeps suggesting', async () => {
    const asked: string[] = [];
    const rows = [
      dir('/home/me/src/app', { visitCount: 3 }),
      dir('/home/me/src', { visitCount: 9 }),
      dir('/home/me/my docs/src'),
      dir('/home/me'),
      dir('/srv/data'),
    ];
    const suggestor = new HistoryDirectorySuggestor(
      () => ({ searchCommands: async () => [], searchCommandPatterns: async () => [], searchDirectories: async (text: string) => (asked.push(text), rows) }),
      () => NOW,
    );
    const context = makeInputContext({ text: 'cd sr', cursorIndex: 5, cwd: '/home/me/src', shellContext: bash, terminalId: 'TE1' })!;
    expect(suggestor.matches(context)).toBe(true);
    const found = (await suggestor.suggest(context)).sort((a, b) => b.score - a.score);
    expect(asked).toEqual(['sr']);
    // The current directory and its parent (only "..") are left out; /home/me has no segment matching "sr".
    expect(found.map((s) => [s.label, s.insertText, s.selectedPath])).toEqual([
      ['app/', 'app/', '/home/me/src/app'],
      ['../my docs/src/', '../my\\ docs/src/', '/home/me/my docs/src'],
      ['/srv/data/', '/srv/data/', '/srv/data'],
    ]);
    expect(found[0]).toMatchObject({ source: 'history-dir', replaceStart: 3, replaceEnd: 5, completionBehavior: 'continue' });
  });
});
