// How history rows rank for a command line: word matches weighted by how rare the word is, how often and how
// recently the command ran and was picked (here and anywhere), and how often it followed the last command.
// Learned patterns and visited directories rank with the same parts.
//
// Pure functions; page thread.

import { CommandMatch, DirectoryMatch, PatternMatch } from '../history/command-history-repository';

export const COMMAND_WEIGHTS = {
  text: 0.32,
  cwd: 0.26,
  select: 0.12,
  exec: 0.04,
  recencySelect: 0.06,
  recencyExec: 0.04,
  transitionProbability: 0.11,
  transitionCount: 0.03,
  transitionRecency: 0.02,
};
export const SATURATION = { cwd: 8, select: 10, exec: 20, transition: 5 };
export const HALF_LIFE = { select: 259_200_000, exec: 604_800_000, transition: 604_800_000, cwd: 14_400_000 };
export const BONUS = { sameCommand: 8, currentCwd: 18, currentCwdSelection: 6, currentCwdRecency: 22 };
export const TRANSITION_PRIOR = 1;

export const PATTERN = {
  minimumPatternCount: 2,
  minimumSlotCount: 1,
  minimumStableTokenCount: 2,
  minimumNonOptionStableTokenCount: 1,
  minimumSlotDistinctValueCount: 2,
  maximumTopValueDominanceRatio: 0.9,
  minimumScore: 55,
  genericPenalty: 24,
  selectionBonusWeight: 18,
  patternAgeHalfLifeMs: 1_209_600_000,
  stalePatternMaxPenalty: 42,
};

export const DIRECTORY = {
  weights: { text: 0.45, hitCount: 0.1, select: 0.2, visit: 0.15, recencyVisit: 0.06, recencySelect: 0.04 },
  saturation: { hitCount: 6, select: 10, visit: 14 },
  halfLife: { visit: 604_800_000, select: 432_000_000 },
};

// 1 when the word starts with the query token, 0.7 when it contains it, 0.5 when its letters appear in order.
export function matchQuality(query: string, word: string): number {
  if (!query || !word) return 0;
  if (word.startsWith(query)) return 1;
  if (word.includes(query)) return 0.7;
  let at = 0;
  for (const char of word) if (char === query[at]) at++;
  return at >= query.length ? 0.5 : 0;
}

export function sat(x: number, k: number): number {
  return x <= 0 ? 0 : x / (x + k);
}

export function age(time: number | undefined, now: number): number {
  if (time === undefined || !Number.isFinite(time) || time <= 0) return Infinity;
  return Math.max(0, now - time);
}

export function decay(ageMs: number, halfLife: number): number {
  if (!Number.isFinite(ageMs) || ageMs < 0 || halfLife <= 0) return 0;
  return Math.exp((-Math.LN2 * ageMs) / halfLife);
}

export function wordsOf(text: string): string[] {
  return text
    .toLowerCase()
    .split(/\s+/)
    .filter((word) => word !== '');
}

export function uniqueWords(text: string): string[] {
  return [...new Set(wordsOf(text))];
}

export function firstWord(text: string): string {
  return wordsOf(text)[0] ?? '';
}

// The text part of a row for the query words, or nothing when a query word matches none of its words.
export function textScore(
  rowWords: readonly string[],
  queryWords: readonly string[],
  documentFrequency: (word: string) => number,
  n: number,
): number | undefined {
  let weighted = 0;
  let idfSum = 0;
  for (const query of queryWords) {
    const qualities = rowWords
      .map((word) => matchQuality(query, word))
      .filter((quality) => quality > 0)
      .sort((a, b) => b - a);
    if (qualities.length === 0) return undefined;
    const match = qualities.reduce((sum, quality, k) => sum + quality * 0.3 ** k, 0);
    const df = documentFrequency(query);
    const idf = Math.log(1 + (n - df + 0.5) / (df + 0.5));
    weighted += match * idf;
    idfSum += idf;
  }
  return idfSum > 0 ? weighted / idfSum : 0;
}

export interface CommandScoreInput {
  row: CommandMatch;
  queryWords: readonly string[];
  inputFirstWord: string;
  documentFrequency: (word: string) => number;
  n: number;
  now: number;
}

// The score of a history row with an empty query: counts first, then recency.
export function frequencyScore(row: CommandMatch): number {
  return (
    row.selectCount * 1000 +
    row.execCount * 100 +
    row.cwdSelectCount * 2500 +
    row.cwdExecCount * 350 +
    Math.floor(Math.max(row.lastSelectAt || 0, row.lastExecAt || 0) / 1000) +
    Math.floor(Math.max(row.cwdLastSelectAt || 0, row.cwdLastExecAt || 0) / 250)
  );
}

export function commandScore(input: CommandScoreInput): number | undefined {
  const { row, now, n } = input;
  const text = textScore(wordsOf(row.command), input.queryWords, input.documentFrequency, n);
  if (text === undefined) return undefined;
  const cwd = sat(row.cwdExecCount + 1.5 * row.cwdSelectCount, SATURATION.cwd);
  const select = sat(row.selectCount, SATURATION.select);
  const exec = sat(row.execCount, SATURATION.exec);
  const recencySelect = Math.max(decay(age(row.lastSelectAt, now), HALF_LIFE.select), decay(age(row.cwdLastSelectAt, now), HALF_LIFE.select));
  const recencyExec = Math.max(decay(age(row.lastExecAt, now), HALF_LIFE.exec), decay(age(row.cwdLastExecAt, now), HALF_LIFE.exec));
  const probability =
    row.transitionCount > 0 && row.outgoingTransitionCount > 0 && n > 0
      ? (row.transitionCount + TRANSITION_PRIOR) / (row.outgoingTransitionCount + TRANSITION_PRIOR * n)
      : 0;
  const w = COMMAND_WEIGHTS;
  const d =
    w.text * text +
    w.cwd * cwd +
    w.select * select +
    w.exec * exec +
    w.recencySelect * recencySelect +
    w.recencyExec * recencyExec +
    w.transitionProbability * probability +
    w.transitionCount * sat(row.transitionCount, SATURATION.transition) +
    w.transitionRecency * decay(age(row.lastTransitionAt, now), HALF_LIFE.transition);
  let bonus = 0;
  if (input.inputFirstWord !== '' && input.inputFirstWord === firstWord(row.command)) bonus += BONUS.sameCommand;
  if (row.cwdExecCount > 0) bonus += BONUS.currentCwd;
  if (row.cwdSelectCount > 0) bonus += BONUS.currentCwdSelection;
  if (row.cwdExecCount > 0) {
    bonus += BONUS.currentCwdRecency * decay(age(Math.max(row.cwdLastSelectAt || 0, row.cwdLastExecAt || 0), now), HALF_LIFE.cwd);
  }
  return 100 * d + bonus;
}

function emptyMatch(command: string): CommandMatch {
  return {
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
  };
}

function isGenuinelyVariable(slot: PatternMatch['slotStatistics'][number]): boolean {
  return (
    slot.totalCount >= PATTERN.minimumPatternCount &&
    slot.distinctValueCount >= PATTERN.minimumSlotDistinctValueCount &&
    slot.topValueCount / slot.totalCount <= PATTERN.maximumTopValueDominanceRatio
  );
}

type Part = { kind: 'stable'; value: string } | { kind: 'slot'; slotIndex: number };

function partsOf(pattern: PatternMatch): Part[] {
  const parts = pattern.signature.parts;
  return Array.isArray(parts) ? (parts as Part[]) : [];
}

export function isHelpfulPattern(pattern: PatternMatch): boolean {
  const parts = partsOf(pattern);
  return (
    pattern.selectedCount >= 1 &&
    pattern.totalCount >= PATTERN.minimumPatternCount &&
    pattern.variableSlotCount >= PATTERN.minimumSlotCount &&
    pattern.stableTokenCount >= PATTERN.minimumStableTokenCount &&
    pattern.nonOptionStableTokenCount >= PATTERN.minimumNonOptionStableTokenCount &&
    pattern.slotStatistics.some(isGenuinelyVariable) &&
    parts[0]?.kind === 'stable'
  );
}

// The pattern as the user sees it: slots that hardly vary show their usual value, the others "{argN}".
export function patternLabel(pattern: PatternMatch): string {
  let number = 0;
  return partsOf(pattern)
    .map((part) => {
      if (part.kind === 'stable') return part.value;
      const slot = pattern.slotStatistics.find((entry) => entry.slotIndex === part.slotIndex);
      if (slot && !isGenuinelyVariable(slot)) return slot.topValue;
      number++;
      return `{arg${number}}`;
    })
    .join(' ');
}

export function patternScore(pattern: PatternMatch, label: string, queryWords: readonly string[], now: number): number | undefined {
  const row = { ...emptyMatch(label), execCount: pattern.totalCount, lastExecAt: pattern.lastSeenAt };
  const base = commandScore({ row, queryWords, inputFirstWord: '', documentFrequency: () => 1, n: 1, now });
  if (base === undefined) return undefined;
  const variety = pattern.slotStatistics.reduce((sum, slot) => sum + (slot.totalCount > 0 ? slot.distinctValueCount / slot.totalCount : 0), 0);
  let score = base + 14 * variety + 2 * pattern.totalCount + PATTERN.selectionBonusWeight * pattern.selectedCount;
  if (pattern.stableTokenCount < 2) score -= PATTERN.genericPenalty;
  score -= (1 - decay(age(pattern.lastSeenAt, now), PATTERN.patternAgeHalfLifeMs)) * PATTERN.stalePatternMaxPenalty;
  return score >= PATTERN.minimumScore ? score : undefined;
}

// Non-overlapping occurrences of the word in the text.
export function occurrences(text: string, word: string): number {
  if (!word) return 0;
  let count = 0;
  for (let at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + word.length)) count++;
  return count;
}

export function directoryScore(row: DirectoryMatch, fragmentWords: readonly string[], now: number): number | undefined {
  const path = row.path.toLowerCase();
  const candidates = [row.basename.toLowerCase(), ...path.split(/[\\/]/).filter((segment) => segment !== '')];
  let quality = 0;
  let hits = 0;
  for (const word of fragmentWords) {
    const best = Math.max(0, ...candidates.map((candidate) => matchQuality(word, candidate)));
    if (best === 0) return undefined;
    quality += best;
    hits += occurrences(path, word);
  }
  const text = fragmentWords.length > 0 ? quality / fragmentWords.length : 0;
  const { weights: w, saturation: s, halfLife: h } = DIRECTORY;
  return (
    100 *
    (w.text * text +
      w.hitCount * sat(hits, s.hitCount) +
      w.select * sat(row.selectCount, s.select) +
      w.visit * sat(row.visitCount, s.visit) +
      w.recencyVisit * decay(age(row.lastVisitAt, now), h.visit) +
      w.recencySelect * decay(age(row.lastSelectAt, now), h.select))
  );
}
