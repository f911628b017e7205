// The command pattern of a history line: its stable words (the program, its options, a plain subcommand) kept,
// its variable words (file names, branches, hosts) turned into numbered slots. The autocompletion learns such
// patterns when the user picks a group of similar lines, and offers them back with the slots to fill.
//
// Pure functions; page thread.

export interface PatternToken {
  value: string;
  quoted: boolean;
}

export type PatternPart = { kind: 'stable'; value: string } | { kind: 'slot'; slotIndex: number };

export interface CommandPattern {
  signature: { key: string; parts: PatternPart[] };
  patternText: string;
  stableTokenCount: number;
  nonOptionStableTokenCount: number;
  variableSlotCount: number;
  slotValues: { slotIndex: number; value: string }[];
}

// Lines with these words chain, redirect or group commands: they have no single pattern.
const OPERATORS: ReadonlySet<string> = new Set(['|', '||', '&&', ';', '>', '>>', '<', '{']);
// A second word with any of these is a value (a path, a branch, a host, a number), not a subcommand.
const VARIABLE_SECOND = /[./\\\-@:~0-9]/;

// White space separates words outside quotes; a quote opens a run that the same quote closes (the quotes are
// not part of the word); inside a run a backslash takes the next character literally.
export function tokenizeCommandLine(line: string): PatternToken[] {
  const text = line.trim();
  const tokens: PatternToken[] = [];
  let value = '';
  let quoted = false;
  let open = false;
  let quote: string | undefined;
  for (let i = 0; i < text.length; i++) {
    const char = text[i];
    if (quote) {
      if (char === '\\' && i + 1 < text.length) value += text[++i];
      else if (char === quote) quote = undefined;
      else value += char;
      continue;
    }
    if (char === '"' || char === "'") {
      quote = char;
      quoted = true;
      open = true;
    } else if (/\s/.test(char)) {
      if (open) tokens.push({ value, quoted });
      value = '';
      quoted = false;
      open = false;
    } else {
      value += char;
      open = true;
    }
  }
  if (open) tokens.push({ value, quoted });
  return tokens;
}

function isStable(token: PatternToken, index: number): boolean {
  if (index === 0 || token.value.startsWith('-')) return true;
  if (index === 1) return !token.quoted && !VARIABLE_SECOND.test(token.value);
  return false;
}

// The pattern of a line, or nothing for a line with an operator or without any variable word.
export function extractCommandPattern(line: string): CommandPattern | undefined {
  const tokens = tokenizeCommandLine(line);
  if (tokens.length === 0 || tokens.some((token) => OPERATORS.has(token.value))) return undefined;
  const parts: PatternPart[] = [];
  const slotValues: { slotIndex: number; value: string }[] = [];
  tokens.forEach((token, index) => {
    if (isStable(token, index)) {
      parts.push({ kind: 'stable', value: token.value });
    } else {
      const slotIndex = slotValues.length;
      parts.push({ kind: 'slot', slotIndex });
      slotValues.push({ slotIndex, value: token.value });
    }
  });
  if (slotValues.length === 0) return undefined;
  const stable = parts.filter((part): part is { kind: 'stable'; value: string } => part.kind === 'stable');
  return {
    signature: {
      key: parts.map((part) => (part.kind === 'stable' ? `stable:${part.value.toLowerCase()}` : `slot:${part.slotIndex}`)).join('|'),
      parts,
    },
    patternText: parts.map((part) => (part.kind === 'stable' ? part.value : `{arg${part.slotIndex + 1}}`)).join(' '),
    stableTokenCount: stable.length,
    nonOptionStableTokenCount: stable.filter((part) => !part.value.startsWith('-')).length,
    variableSlotCount: slotValues.length,
    slotValues,
  };
}
