// What the completion offers for a command line, and the input it works from: the text up to the cursor, the
// mode ("cd" completes directories, "command" everything else), the range a suggestion replaces, and the
// terminal's directory and shell context.
//
// Pure types and functions; page thread.

import { ShellContext } from '../shell-integration/shell-context';

export type CompletionBehavior = 'continue' | 'final';

export interface Suggestion {
  label: string;
  description?: string;
  insertText: string;
  score: number;
  source: string;
  replaceStart: number;
  replaceEnd: number;
  selectedPath?: string;
  selectedCommand?: string;
  selectedPatternSignature?: string;
  completionBehavior?: CompletionBehavior;
  liveCollapsedFrom?: string[];
  matchRanges?: [number, number][];
}

export interface InputContext {
  mode: 'command' | 'cd';
  // The whole input line and the text before the cursor (padded with spaces up to the cursor).
  input: string;
  textBeforeCursor: string;
  // Command mode: the trimmed text before the cursor. Cd mode: the fragment after "cd ".
  query: string;
  replaceStart: number;
  replaceEnd: number;
  cursorIndex: number;
  cwd?: string;
  shellContext: ShellContext;
  terminalId: string;
}

export interface Suggestor {
  readonly id: string;
  matches(context: InputContext): boolean;
  suggest(context: InputContext): Promise<Suggestion[]>;
}

export interface InputFacts {
  text: string;
  cursorIndex: number;
  cwd?: string;
  shellContext: ShellContext;
  terminalId: string;
}

const CD_PREFIX = /^\s*cd\s+/;

// The context of an input line; nothing for a blank line unless the user asked (a manual trigger), which makes
// a command context with an empty query.
export function makeInputContext(facts: InputFacts, manual = false): InputContext | undefined {
  const cursor = Math.max(0, facts.cursorIndex);
  const textBeforeCursor = facts.text.padEnd(cursor, ' ').slice(0, cursor);
  const base = { input: facts.text, textBeforeCursor, cursorIndex: cursor, cwd: facts.cwd, shellContext: facts.shellContext, terminalId: facts.terminalId };
  if (!textBeforeCursor.trim()) {
    return manual ? { ...base, mode: 'command', query: '', replaceStart: 0, replaceEnd: cursor } : undefined;
  }
  const cd = CD_PREFIX.exec(textBeforeCursor);
  if (cd) return { ...base, mode: 'cd', query: textBeforeCursor.slice(cd[0].length), replaceStart: cd[0].length, replaceEnd: cursor };
  return { ...base, mode: 'command', query: textBeforeCursor.trim(), replaceStart: 0, replaceEnd: cursor };
}
