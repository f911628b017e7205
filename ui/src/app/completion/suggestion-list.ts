// What becomes of the suggestors' answers before the panel shows them: similar history lines grouped into a
// template, the filter mode (all, history only, context only) with duplicates merged, and the underlined
// matches of the typed words.
//
// Pure functions; page thread.

import { tokenizeCommandLine } from '../history-recording/command-pattern';
import { Suggestion } from '../command-specs/suggestion';
import { matchQuality, uniqueWords } from './ranking';

export type FilterMode = 'all' | 'context-only' | 'history-only';
export const FILTER_MODES: readonly FilterMode[] = ['all', 'context-only', 'history-only'];
export const MAX_SHOWN = 100;
const HISTORY_FIRST = 3;
const MERGE_BONUS = 8;

const parts = (source: string) => source.split(' + ');
export const isHistorySource = (source: string) => parts(source).some((part) => part.startsWith('history-'));
export const isLocalHistorySource = (source: string) => parts(source).includes('history-cmd-local');
const isRawHistoryLine = (suggestion: Suggestion) => suggestion.source === 'history-cmd' || suggestion.source === 'history-cmd-local';

export function nextFilterMode(mode: FilterMode): FilterMode {
  return FILTER_MODES[(FILTER_MODES.indexOf(mode) + 1) % FILTER_MODES.length];
}

const byScore = (a: Suggestion, b: Suggestion) => b.score - a.score;

// Three or more history lines that differ in one word become one template (the words before it and a slot),
// with the two best of them kept beside it.
export function groupSimilarLines(sorted: readonly Suggestion[], query: string): Suggestion[] {
  const raw = sorted.filter(isRawHistoryLine);
  if (raw.length < 3) return [...sorted];
  const tokens = new Map(raw.map((line) => [line, tokenizeCommandLine(line.label).map((token) => token.value)]));
  const candidates: { position: number; members: Suggestion[] }[] = [];
  const byCount = new Map<number, Suggestion[]>();
  for (const line of raw) {
    const count = tokens.get(line)!.length;
    byCount.set(count, [...(byCount.get(count) ?? []), line]);
  }
  for (const [count, lines] of byCount) {
    if (count < 2) continue;
    for (let position = 1; position < count; position++) {
      const groups = new Map<string, Suggestion[]>();
      for (const line of lines) {
        const words = tokens.get(line)!;
        const key = JSON.stringify([...words.slice(0, position), ...words.slice(position + 1)]);
        groups.set(key, [...(groups.get(key) ?? []), line]);
      }
      for (const members of groups.values()) {
        const distinct = new Set(members.map((line) => tokens.get(line)![position]));
        if (members.length >= 3 && distinct.size >= 2) candidates.push({ position, members });
      }
    }
  }
  candidates.sort((a, b) => b.members.length - a.members.length);
  const queryWords = query
    .toLowerCase()
    .split(/\s+/)
    .filter((word) => word !== '');
  const taken = new Set<Suggestion>();
  const dropped = new Set<Suggestion>();
  const grouped: Suggestion[] = [];
  for (const candidate of candidates) {
    if (candidate.members.some((member) => taken.has(member))) continue;
    candidate.members.forEach((member) => taken.add(member));
    const first = candidate.members[0];
    const prefix = tokens.get(first)!.slice(0, candidate.position).join(' ');
    const prefixWords = prefix.toLowerCase().split(/\s+/);
    if (queryWords.every((word) => prefixWords.some((candidateWord) => matchQuality(word, candidateWord) > 0))) {
      grouped.push({
        label: `${prefix} {arg1}`,
        insertText: `${prefix} `,
        description: 'Grouped commands — select to use as template',
        score: Math.max(...candidate.members.map((member) => member.score)) * 0.9,
        source: 'history-collapse',
        replaceStart: first.replaceStart,
        replaceEnd: first.replaceEnd,
        completionBehavior: 'continue',
        liveCollapsedFrom: [...new Set(candidate.members.map((member) => member.label))],
      });
      // The template stands for the group: only its two best lines stay beside it.
      [...candidate.members]
        .sort(byScore)
        .slice(2)
        .forEach((member) => dropped.add(member));
    }
    grouped.push(...candidate.members);
  }
  const ungrouped = raw.filter((line) => !taken.has(line));
  const others = sorted.filter((suggestion) => !isRawHistoryLine(suggestion));
  return [...grouped, ...ungrouped, ...others].filter((suggestion) => !dropped.has(suggestion)).sort(byScore);
}

// Suggestions with the same label and range become one: the sources united, the better score and its
// description kept, the missing facts taken from the other, 8 more for each further source.
export function mergeDuplicates(suggestions: readonly Suggestion[]): Suggestion[] {
  const merged = new Map<string, { suggestion: Suggestion; sources: Set<string> }>();
  for (const suggestion of suggestions) {
    const key = `${suggestion.label.toLowerCase()}\u0000${suggestion.replaceStart}\u0000${suggestion.replaceEnd}`;
    const known = merged.get(key);
    if (!known) {
      merged.set(key, { suggestion: { ...suggestion }, sources: new Set(parts(suggestion.source)) });
      continue;
    }
    parts(suggestion.source).forEach((source) => known.sources.add(source));
    const [better, other] = suggestion.score > known.suggestion.score ? [suggestion, known.suggestion] : [known.suggestion, suggestion];
    known.suggestion = {
      ...other,
      ...better,
      description: better.description ?? other.description,
      selectedPath: better.selectedPath ?? other.selectedPath,
      selectedCommand: better.selectedCommand ?? other.selectedCommand,
      selectedPatternSignature: better.selectedPatternSignature ?? other.selectedPatternSignature,
    };
  }
  return [...merged.values()].map(({ suggestion, sources }) => ({
    ...suggestion,
    source: [...sources].sort().join(' + '),
    score: suggestion.score + MERGE_BONUS * (sources.size - 1),
  }));
}

export function applyFilterMode(sorted: readonly Suggestion[], mode: FilterMode): Suggestion[] {
  if (mode === 'history-only') return sorted.filter((s) => isHistorySource(s.source)).slice(0, MAX_SHOWN);
  if (mode === 'context-only') return sorted.filter((s) => !isHistorySource(s.source)).slice(0, MAX_SHOWN);
  const merged = mergeDuplicates(sorted).sort(byScore);
  const history = merged.filter((s) => isHistorySource(s.source));
  const context = merged.filter((s) => !isHistorySource(s.source));
  return [...history.slice(0, HISTORY_FIRST), ...context, ...history.slice(HISTORY_FIRST)].slice(0, MAX_SHOWN);
}

// Every non-overlapping occurrence of each word of the input in the label, sorted and merged.
export function matchRanges(label: string, input: string): [number, number][] {
  const lower = label.toLowerCase();
  const ranges: [number, number][] = [];
  for (const word of uniqueWords(input)) {
    for (let at = lower.indexOf(word); at >= 0; at = lower.indexOf(word, at + word.length)) ranges.push([at, at + word.length]);
  }
  ranges.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  const merged: [number, number][] = [];
  for (const range of ranges) {
    const last = merged[merged.length - 1];
    if (last && range[0] <= last[1]) last[1] = Math.max(last[1], range[1]);
    else merged.push([...range]);
  }
  return merged;
}

export function highlight(suggestions: readonly Suggestion[], input: string): Suggestion[] {
  return suggestions.map((suggestion) => ({ ...suggestion, matchRanges: matchRanges(suggestion.label, input) }));
}

// Applying a suggestion: the input padded to the range's end, the range clamped and replaced, the cursor after
// the inserted text.
export function applySuggestion(
  input: string,
  suggestion: Pick<Suggestion, 'insertText' | 'replaceStart' | 'replaceEnd'>,
): { text: string; cursorIndex: number } {
  const padded = input.padEnd(suggestion.replaceEnd, ' ');
  const end = Math.min(Math.max(0, suggestion.replaceEnd), padded.length);
  const start = Math.min(Math.max(0, suggestion.replaceStart), end);
  const text = padded.slice(0, start) + suggestion.insertText + padded.slice(end);
  return { text, cursorIndex: start + suggestion.insertText.length };
}

export function leavesInputUnchanged(input: string, suggestion: Suggestion): boolean {
  return applySuggestion(input, suggestion).text === input;
}
