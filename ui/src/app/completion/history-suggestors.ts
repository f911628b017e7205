// The history's suggestors: whole commands run in this shell context, learned command patterns, and visited
// directories for "cd". Each reads the terminal's SessionCommandLog, which answers empty results when the
// store fails, and ranks with the functions of ranking.ts.
//
// Page thread; one set per terminal.

import { SessionCommandLog } from '../history/session-command-log';
import { createPathAdapter } from '../shell-integration/path-adapter';
import {
  appendDirectorySeparator,
  escapePathForAutocompleteInsert,
  isParentTraversalOnly,
  normalizeCwd,
  shortenParentTraversalDisplay,
  splitAutocompleteFragmentTokens,
  toDisplayPath,
} from '../shell-integration/path-display';
import { InputContext, Suggestion, Suggestor } from '../command-specs/suggestion';
import {
  commandScore,
  directoryScore,
  firstWord,
  frequencyScore,
  isHelpfulPattern,
  matchQuality,
  patternLabel,
  patternScore,
  uniqueWords,
  wordsOf,
} from './ranking';

export const HISTORY_ROWS = 250;
export const MAX_SUGGESTIONS = 100;

type Log = Pick<SessionCommandLog, 'searchCommands' | 'searchCommandPatterns' | 'searchDirectories'>;

export class HistoryCommandSuggestor implements Suggestor {
  readonly id = 'history-command';

  constructor(
    private readonly log: () => Log | undefined,
    private readonly now: () => number = Date.now,
  ) {}

  matches(context: InputContext): boolean {
    return context.mode === 'command';
  }

  async suggest(context: InputContext): Promise<Suggestion[]> {
    const log = this.log();
    if (!log) return [];
    const queryWords = uniqueWords(context.query);
    const rows = await log.searchCommands(queryWords[0] ?? '', context.cwd ?? '', HISTORY_ROWS);
    if (context.query.trim() === '' && rows.length === 0) return [];
    if (context.query.trim() !== '' && queryWords.length === 0) return [];
    const n = Math.max(rows.length, 1);
    const rowWords = rows.map((row) => wordsOf(row.command));
    const df = new Map<string, number>();
    const documentFrequency = (word: string) => {
      let count = df.get(word);
      if (count === undefined) {
        count = rowWords.filter((words) => words.some((candidate) => matchQuality(word, candidate) > 0)).length;
        df.set(word, count);
      }
      return count;
    };
    const lineWords = new Set(wordsOf(context.input));
    const inputFirstWord = firstWord(context.input);
    const now = this.now();
    const out: Suggestion[] = [];
    rows.forEach((row, index) => {
      if (rowWords[index].every((word) => lineWords.has(word))) return;
      const score = queryWords.length === 0 ? frequencyScore(row) : commandScore({ row, queryWords, inputFirstWord, documentFrequency, n, now });
      if (score === undefined) return;
      const local = row.cwdExecCount > 0;
      out.push({
        label: row.command,
        insertText: row.command,
        description: local ? 'executed in current directory' : 'executed elsewhere on this computer',
        source: local ? 'history-cmd-local' : 'history-cmd',
        score,
        replaceStart: 0,
        replaceEnd: context.input.length,
        selectedCommand: row.command,
      });
    });
    return out.sort((a, b) => b.score - a.score).slice(0, MAX_SUGGESTIONS);
  }
}

export class HistoryPatternSuggestor implements Suggestor {
  readonly id = 'history-command-pattern';

  constructor(
    private readonly log: () => Log | undefined,
    private readonly now: () => number = Date.now,
  ) {}

  matches(context: InputContext): boolean {
    return context.mode === 'command' && context.textBeforeCursor.trim() !== '';
  }

  async suggest(context: InputContext): Promise<Suggestion[]> {
    const log = this.log();
    if (!log || context.query.trim() === '') return [];
    const queryWords = uniqueWords(context.query);
    const now = this.now();
    const out: Suggestion[] = [];
    for (const pattern of await log.searchCommandPatterns(context.query, 100)) {
      if (!isHelpfulPattern(pattern)) continue;
      const label = patternLabel(pattern);
      const score = patternScore(pattern, label, queryWords, now);
      if (score === undefined) continue;
      const placeholder = /\{arg\d+\}/.exec(label);
      out.push({
        label,
        description: 'Learned command pattern',
        insertText: placeholder ? label.slice(0, placeholder.index) : label,
        source: 'history-pattern',
        score,
        replaceStart: 0,
        replaceEnd: context.input.length,
        selectedPatternSignature: pattern.signature.key,
        completionBehavior: 'continue',
      });
    }
    return out;
  }
}

export class HistoryDirectorySuggestor implements Suggestor {
  readonly id = 'history-directory';

  constructor(
    private readonly log: () => Log | undefined,
    private readonly now: () => number = Date.now,
  ) {}

  matches(context: InputContext): boolean {
    return context.mode === 'cd' && /^\s*cd(\s.*)?$/s.test(context.textBeforeCursor);
  }

  async suggest(context: InputContext): Promise<Suggestion[]> {
    const log = this.log();
    if (!log) return [];
    const shell = context.shellContext;
    let adapter;
    try {
      adapter = createPathAdapter(shell);
    } catch {
      return [];
    }
    const words = splitAutocompleteFragmentTokens(context.query, shell).map((word) => word.toLowerCase());
    const rows = await log.searchDirectories(words[0] ?? context.query, 100);
    const cwd = normalizeCwd(context.cwd ?? '', adapter);
    const now = this.now();
    const out: Suggestion[] = [];
    for (const row of rows) {
      const score = directoryScore(row, words, now);
      if (score === undefined || row.path === cwd) continue;
      let display: string;
      try {
        display = toDisplayPath(row.path, cwd, adapter);
      } catch {
        continue;
      }
      if (display === '.' || display === '..' || isParentTraversalOnly(display)) continue;
      const path = appendDirectorySeparator(display, shell);
      out.push({
        label: shortenParentTraversalDisplay(path, shell),
        insertText: escapePathForAutocompleteInsert(path, shell),
        source: 'history-dir',
        score,
        replaceStart: context.replaceStart,
        replaceEnd: context.replaceEnd,
        selectedPath: row.path,
        completionBehavior: 'continue',
      });
    }
    return out;
  }
}
