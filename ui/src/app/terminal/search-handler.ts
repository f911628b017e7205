// Searching one terminal's buffer for the search panel: matching lines page by page (optionally within one
// command's output block), highlights in the widget, and revealing one match in the middle of the view.
//
// Page thread; one per terminal widget.

import type { ISearchOptions, SearchAddon } from '@xterm/addon-search';
import { IDecoration, IDisposable, Terminal } from '@xterm/xterm';
import { settingAt, SettingsTree } from '../core/settings';
import type { SearchAddonSource } from './late-search-addon';

export const DEFAULT_RESULT_LINE_LIMIT = 200;

export interface SearchRequest {
  // Absent: every terminal (used to clear all highlights).
  terminalId?: string;
  query: string;
  caseSensitive: boolean;
  regularExpression: boolean;
  // 1-based lines of a block; both absent: the whole buffer.
  beginBufferLine?: number;
  endBufferLine?: number;
  // The first line to look at, for further pages.
  cursorBufferLine?: number;
  resultLineLimit?: number;
}

export interface RevealRequest {
  terminalId: string;
  query: string;
  caseSensitive: boolean;
  regularExpression: boolean;
  lineNumber: number;
  matchStartIndex: number;
  matchLength: number;
}

export interface SearchMatch {
  startIndex: number;
  endIndex: number;
}

export interface SearchLine {
  lineNumber: number;
  lineText: string;
  matches: SearchMatch[];
}

export interface SearchResult {
  terminalId: string;
  query: string;
  caseSensitive: boolean;
  regularExpression: boolean;
  beginBufferLine?: number;
  endBufferLine?: number;
  cursorBufferLine?: number;
  hasMore: boolean;
  nextCursorBufferLine?: number;
  lines: SearchLine[];
}

// The expression of a query; nothing for an invalid regular expression.
export function searchExpression(query: string, caseSensitive: boolean, regularExpression: boolean): RegExp | undefined {
  const source = regularExpression ? query : query.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  try {
    return new RegExp(source, caseSensitive ? 'g' : 'gi');
  } catch {
    return undefined;
  }
}

// Every non-empty match of a line; an empty match is skipped and the search goes on one character after it.
export function matchesOf(text: string, expression: RegExp): SearchMatch[] {
  const matches: SearchMatch[] = [];
  expression.lastIndex = 0;
  for (;;) {
    const match = expression.exec(text);
    if (!match) break;
    if (match[0].length === 0) {
      expression.lastIndex = match.index + 1;
      if (expression.lastIndex > text.length) break;
      continue;
    }
    matches.push({ startIndex: match.index, endIndex: match.index + match[0].length });
  }
  return matches;
}

export interface SearchedRange {
  begin?: number;
  end?: number;
}

// The range a request names: present when a begin or end line is given, clamped to the buffer.
export function rangeOf(request: SearchRequest, bufferLength: number): SearchedRange | undefined {
  if (request.beginBufferLine === undefined && request.endBufferLine === undefined) return undefined;
  return {
    begin: Math.max(1, request.beginBufferLine ?? 1),
    end: Math.min(bufferLength, request.endBufferLine ?? bufferLength),
  };
}

// One page of matching lines. `lineAt` gives the text of a 1-based line with its trailing blanks removed.
export function searchPage(request: SearchRequest, terminalId: string, bufferLength: number, lineAt: (lineNumber: number) => string): SearchResult {
  const query = request.query.trim();
  const range = rangeOf(request, bufferLength);
  const result: SearchResult = {
    terminalId,
    query,
    caseSensitive: request.caseSensitive,
    regularExpression: request.regularExpression,
    beginBufferLine: range?.begin,
    endBufferLine: range?.end,
    cursorBufferLine: request.cursorBufferLine,
    hasMore: false,
    lines: [],
  };
  const expression = query ? searchExpression(query, request.caseSensitive, request.regularExpression) : undefined;
  if (!expression) return result;
  const limit = Math.max(1, request.resultLineLimit ?? DEFAULT_RESULT_LINE_LIMIT);
  const last = range?.end ?? bufferLength;
  let line = Math.max(range?.begin ?? 1, request.cursorBufferLine ?? 1);
  for (; line <= last; line++) {
    const text = lineAt(line);
    if (!text) continue;
    const matches = matchesOf(text, expression);
    if (matches.length === 0) continue;
    if (result.lines.length === limit) {
      result.hasMore = true;
      break;
    }
    result.lines.push({ lineNumber: line, lineText: text, matches });
  }
  if (result.lines.length > 0) result.nextCursorBufferLine = result.lines[result.lines.length - 1].lineNumber + 1;
  return result;
}

// The cells of a buffer line, as the widget's lines give them.
export interface CellLine {
  readonly length: number;
  getCell(x: number): { getChars(): string; getWidth(): number } | undefined;
}

// The cell column of every offset of a line's text, and of its end (one more entry than the text is long). A
// wide character (CJK, most emoji) fills two cells, so after one the offsets and the columns part.
export function cellColumnsOf(line: CellLine): number[] {
  const columns: number[] = [];
  for (let x = 0; x < line.length;) {
    const cell = line.getCell(x);
    const chars = cell?.getChars() || ' ';
    for (let i = 0; i < chars.length; i++) columns.push(x);
    x += cell?.getWidth() || 1;
  }
  columns.push(line.length);
  return columns;
}

// The cells a match covers: its first column and its width (at least one cell).
export function cellSpanOf(columns: readonly number[], match: SearchMatch): { x: number; width: number } {
  const x = columns[match.startIndex] ?? match.startIndex;
  const end = columns[match.endIndex] ?? columns[columns.length - 1] ?? match.endIndex;
  return { x, width: Math.max(1, end - x) };
}

export interface MatchColours {
  matchBackground?: string;
  matchBorder?: string;
  matchOverviewRuler: string;
  activeMatchBackground?: string;
  activeMatchBorder?: string;
  activeMatchColorOverviewRuler: string;
}

function colour(settings: SettingsTree, key: string): string | undefined {
  const value = settingAt(settings, key);
  return typeof value === 'string' && value ? `#${value.replace(/^#/, '')}` : undefined;
}

// The highlight colours of the settings; none at all when either overview-ruler colour is missing.
export function matchColoursOf(settings: SettingsTree): MatchColours | undefined {
  const ruler = colour(settings, 'terminal.decoration.color.overview_ruler');
  const activeRuler = colour(settings, 'terminal.decoration.active_color.overview_ruler');
  if (!ruler || !activeRuler) return undefined;
  return {
    matchBackground: colour(settings, 'terminal.decoration.color.background'),
    matchBorder: colour(settings, 'terminal.decoration.color.border'),
    matchOverviewRuler: ruler,
    activeMatchBackground: colour(settings, 'terminal.decoration.active_color.background'),
    activeMatchBorder: colour(settings, 'terminal.decoration.active_color.border'),
    activeMatchColorOverviewRuler: activeRuler,
  };
}

export interface SearchEnvironment {
  terminalId: () => string | undefined;
  settings: () => SettingsTree;
  publish: (result: SearchResult) => void;
}

export class SearchHandler {
  private blockDecorations: IDecoration[] = [];
  private readonly lineCache = new Map<number, string>();
  private readonly disposables: IDisposable[] = [];

  constructor(
    private readonly terminal: Terminal,
    private readonly addon: SearchAddonSource,
    private readonly env: SearchEnvironment,
  ) {
    this.disposables.push(terminal.onWriteParsed(() => this.lineCache.clear()));
  }

  dispose(): void {
    this.clearBlockDecorations();
    this.disposables.splice(0).forEach((disposable) => disposable.dispose());
  }

  search(request: SearchRequest): void {
    const terminalId = this.env.terminalId();
    if (!terminalId) return;
    const named = request.terminalId === terminalId;
    const query = request.query.trim();
    const buffer = this.terminal.buffer.active;
    if (!query) {
      this.clearBlockDecorations();
      this.addon.useIfAsked((addon) => addon.clearDecorations());
      if (named) this.env.publish(searchPage(request, terminalId, buffer.length, () => ''));
      return;
    }
    const range = rangeOf(request, buffer.length);
    if (!searchExpression(query, request.caseSensitive, request.regularExpression)) {
      this.clearBlockDecorations();
      this.addon.useIfAsked((addon) => addon.clearDecorations());
      const empty = searchPage({ ...request, query: '' }, terminalId, buffer.length, () => '');
      this.env.publish({ ...empty, query });
      return;
    }
    const colours = matchColoursOf(this.env.settings());
    if (!range) {
      this.clearBlockDecorations();
      const options = this.addonOptions(request, colours);
      this.addon.use((addon) => addon.findNext(query, options));
    } else {
      this.addon.useIfAsked((addon) => addon.clearDecorations());
    }
    const result = searchPage(request, terminalId, buffer.length, (line) => this.lineAt(line));
    if (range) {
      const firstPage = request.cursorBufferLine === undefined || request.cursorBufferLine <= (range.begin ?? 1);
      if (firstPage) this.clearBlockDecorations();
      this.decorate(result, colours);
    }
    this.env.publish(result);
  }

  // Selects the asked-for match, stepping the addon from match to match so that it shows as the active one,
  // and scrolls it to the middle of the view.
  reveal(request: RevealRequest): void {
    const query = request.query.trim();
    if (!query || request.lineNumber < 1) return;
    this.addon.use((addon) => this.revealWith(addon, query, request));
  }

  private revealWith(addon: SearchAddon, query: string, request: RevealRequest): void {
    const wantedRow = request.lineNumber - 1;
    const buffer = this.terminal.buffer.active;
    const options: ISearchOptions = { regex: request.regularExpression, caseSensitive: request.caseSensitive };
    const seen = new Set<string>();
    const steps = buffer.length + this.terminal.rows;
    // The request counts in the line's text; the selection counts in cells.
    const line = buffer.getLine(wantedRow);
    const columns = line ? cellColumnsOf(line) : [];
    const cells = cellSpanOf(columns, { startIndex: request.matchStartIndex, endIndex: request.matchStartIndex + request.matchLength });
    let found = false;
    for (let step = 0; step < steps; step++) {
      if (!addon.findNext(query, options)) break;
      const position = this.terminal.getSelectionPosition();
      if (!position) break;
      const key = `${position.start.y}:${position.start.x}`;
      if (position.start.y === wantedRow && position.start.x === cells.x) {
        found = true;
        break;
      }
      if (seen.has(key)) break;
      seen.add(key);
    }
    if (!found) this.terminal.select(cells.x, wantedRow, cells.width);
    const top = Math.max(0, wantedRow - Math.floor(this.terminal.rows / 2));
    this.terminal.scrollToLine(top);
  }

  private addonOptions(request: SearchRequest, colours: MatchColours | undefined): ISearchOptions {
    const options: ISearchOptions = { regex: request.regularExpression, caseSensitive: request.caseSensitive };
    if (colours) options.decorations = colours;
    return options;
  }

  private lineAt(lineNumber: number): string {
    const cached = this.lineCache.get(lineNumber);
    if (cached !== undefined) return cached;
    const text = (this.terminal.buffer.active.getLine(lineNumber - 1)?.translateToString(true) ?? '').replace(/\s+$/, '');
    this.lineCache.set(lineNumber, text);
    return text;
  }

  private decorate(result: SearchResult, colours: MatchColours | undefined): void {
    const buffer = this.terminal.buffer.active;
    const cursorLine = buffer.baseY + buffer.cursorY;
    for (const line of result.lines) {
      const cells = buffer.getLine(line.lineNumber - 1);
      const columns = cells ? cellColumnsOf(cells) : [];
      for (const match of line.matches) {
        const marker = this.terminal.registerMarker(line.lineNumber - 1 - cursorLine);
        if (!marker) continue;
        const span = cellSpanOf(columns, match);
        const decoration = this.terminal.registerDecoration({
          marker,
          x: span.x,
          width: span.width,
          backgroundColor: colours?.matchBackground,
          overviewRulerOptions: colours ? { color: colours.matchOverviewRuler, position: 'center' } : undefined,
        });
        if (!decoration) {
          marker.dispose();
          continue;
        }
        decoration.onRender((element) => {
          element.classList.add('xterm-find-result-decoration');
          if (colours?.matchBorder) element.style.outline = `1px solid ${colours.matchBorder}`;
        });
        decoration.onDispose(() => marker.dispose());
        this.blockDecorations.push(decoration);
      }
    }
  }

  private clearBlockDecorations(): void {
    this.blockDecorations.splice(0).forEach((decoration) => decoration.dispose());
  }
}
