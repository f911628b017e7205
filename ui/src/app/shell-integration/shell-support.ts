// The three shells the interface supports, one record each: the name of their profiles, how they start by
// default and rank when shells are detected, the integration files they need, how their paths are written,
// and what their line editor can do natively through the integration.

import { IntegrationShell } from './integration-files';
import { createPathAdapter, PathAdapter } from './path-adapter';
import { ShellContext, ShellType } from './shell-context';

export type SupportOs = 'windows' | 'linux' | 'macos';

export interface ShellSupport {
  shellType: ShellType;
  profileName: string;
  defaultArgumentsByOs: Partial<Record<SupportOs, string[]>>;
  sortWeightByOs: Record<SupportOs, number>;
  // Whose integration files it needs.
  integration: IntegrationShell;
}

export interface InsertSanitizer {
  // Prepares a text and cursor for the line editor: line continuations of a multi-line text are joined.
  prepareInsert(text: string, cursorIndex: number): { text: string; cursorIndex: number };
  // Wraps a text for a raw write into the terminal.
  wrapForPtyWrite(text: string): string;
}

export interface LineEditorSupport {
  insertSanitizer?: InsertSanitizer;
  nativeActionsViaShellIntegration: readonly string[];
  nativeInputByAction?: Readonly<Record<string, string>>;
}

export interface ShellSupportEntry {
  support: ShellSupport;
  pathAdapter: (context: ShellContext) => PathAdapter;
  lineEditor: LineEditorSupport;
}

export const BRACKETED_PASTE_START = '\u001b[200~';
export const BRACKETED_PASTE_END = '\u001b[201~';

// A text with a line feed travels in bracketed paste, so the shell takes it as text, not as lines to run.
export function wrapInBracketedPaste(text: string): string {
  return text.includes('\n') ? `${BRACKETED_PASTE_START}${text}${BRACKETED_PASTE_END}` : text;
}

// Joins the backslash line continuations of a multi-line text the way the POSIX shells read them: outside
// quotes the blanks around a continuation become one space, inside double quotes it vanishes, inside single
// quotes it is text.
export function prepareInsert(text: string, cursorIndex: number): { text: string; cursorIndex: number } {
  if (!text.includes('\n')) return { text, cursorIndex };
  let out = '';
  // Where each position of the text lands in the result; positions inside a removed stretch land where it was.
  const map: number[] = new Array<number>(text.length + 1);
  let quote: 'none' | 'single' | 'double' = 'none';
  let i = 0;
  const copy = (count: number) => {
    for (let k = 0; k < count && i < text.length; k++) {
      map[i] = out.length;
      out += text[i++];
    }
  };
  while (i < text.length) {
    const c = text[i];
    if (quote === 'single') {
      if (c === "'") quote = 'none';
      copy(1);
      continue;
    }
    if (c === '\\') {
      const continuation = text[i + 1] === '\n' ? 2 : text[i + 1] === '\r' && text[i + 2] === '\n' ? 3 : 0;
      if (!continuation) {
        copy(2);
        continue;
      }
      let from = i;
      let to = i + continuation;
      if (quote === 'none') {
        while (from > 0 && /[ \t]/.test(text[from - 1]) && map[from - 1] === out.length - (i - from + 1)) from--;
        while (/[ \t]/.test(text[to] ?? '')) to++;
        out = out.slice(0, out.length - (i - from));
      }
      for (let k = from; k < to; k++) map[k] = out.length;
      if (quote === 'none' && to - from > continuation) out += ' ';
      i = to;
      continue;
    }
    if (c === '"') quote = quote === 'double' ? 'none' : 'double';
    else if (c === "'" && quote === 'none') quote = 'single';
    copy(1);
  }
  map[text.length] = out.length;
  const at = Math.min(Math.max(0, cursorIndex), text.length);
  return { text: out, cursorIndex: Math.min(map[at], out.length) };
}

const POSIX_SANITIZER: InsertSanitizer = { prepareInsert, wrapForPtyWrite: wrapInBracketedPaste };

export const SHELL_SUPPORT_LIST: readonly ShellSupportEntry[] = [
  {
    support: {
      shellType: 'Bash',
      profileName: 'bash',
      defaultArgumentsByOs: {},
      sortWeightByOs: { windows: 3, linux: 3, macos: 3 },
      integration: 'bash',
    },
    pathAdapter: createPathAdapter,
    lineEditor: { insertSanitizer: POSIX_SANITIZER, nativeActionsViaShellIntegration: ['replaceCurrentInput'] },
  },
  {
    support: {
      shellType: 'ZSH',
      profileName: 'zsh',
      defaultArgumentsByOs: { windows: ['-l', '-i'], linux: ['-l', '-i'], macos: ['-l', '-i'] },
      sortWeightByOs: { windows: 4, linux: 2, macos: 2 },
      integration: 'zsh',
    },
    pathAdapter: createPathAdapter,
    lineEditor: { insertSanitizer: POSIX_SANITIZER, nativeActionsViaShellIntegration: ['replaceCurrentInput'] },
  },
  {
    support: {
      shellType: 'PowerShell',
      profileName: 'powershell',
      defaultArgumentsByOs: { windows: ['-NoLogo'], linux: ['-NoLogo'], macos: ['-NoLogo'] },
      sortWeightByOs: { windows: 1, linux: 4, macos: 4 },
      integration: 'pwsh',
    },
    pathAdapter: createPathAdapter,
    lineEditor: {
      nativeActionsViaShellIntegration: [
        'clearLine',
        'clearLineToEnd',
        'clearLineToStart',
        'deletePreviousWord',
        'deleteNextWord',
        'deleteSelection',
        'goToNextWord',
        'goToPreviousWord',
        'replaceCurrentInput',
      ],
    },
  },
];

export function shellSupportOf(shellType: string | undefined): ShellSupportEntry | undefined {
  return SHELL_SUPPORT_LIST.find((entry) => entry.support.shellType === shellType);
}

export function lineEditorSupportOf(shellType: string | undefined): LineEditorSupport | undefined {
  return shellSupportOf(shellType)?.lineEditor;
}

// Sort weight of a detected shell: lower first, 99 for a shell without a record.
export function sortWeightOf(shellType: string, os: SupportOs): number {
  return shellSupportOf(shellType)?.support.sortWeightByOs[os] ?? 99;
}
