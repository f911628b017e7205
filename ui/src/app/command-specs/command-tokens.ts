// Command-line words for the walk through a command spec: the shell's escape character (backslash, the
// backquote in PowerShell) keeps the next character, quotes group words and are dropped, white space outside
// quotes separates words. Each word keeps where it stands in the text.

import { ShellType } from '../shell-integration/shell-context';

export interface CommandToken {
  value: string;
  start: number;
  end: number;
}

export function tokenizeForSpec(text: string, shellType: ShellType): CommandToken[] {
  const escape = shellType === 'PowerShell' ? '`' : '\\';
  const tokens: CommandToken[] = [];
  let value = '';
  let start = -1;
  let quote: string | undefined;
  for (let i = 0; i < text.length; i++) {
    const char = text[i];
    if (char === escape && i + 1 < text.length && quote !== "'") {
      if (start < 0) start = i;
      value += text[++i];
    } else if (quote) {
      if (char === quote) quote = undefined;
      else value += char;
    } else if (char === '"' || char === "'") {
      if (start < 0) start = i;
      quote = char;
    } else if (/\s/.test(char)) {
      if (start >= 0) tokens.push({ value, start, end: i });
      value = '';
      start = -1;
    } else {
      if (start < 0) start = i;
      value += char;
    }
  }
  if (start >= 0) tokens.push({ value, start, end: text.length });
  return tokens;
}

// The word being typed: a new empty one at the end after white space (or in an empty text), else the last one.
export function activeToken(tokens: readonly CommandToken[], text: string): { token: CommandToken; isNew: boolean } {
  const last = tokens[tokens.length - 1];
  if (!last || last.end < text.length) {
    return { token: { value: '', start: text.length, end: text.length }, isNew: true };
  }
  return { token: last, isNew: false };
}
