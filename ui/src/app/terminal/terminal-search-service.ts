// The state of the terminal search panel: the query and its flags, the terminal it searches (the focused one at
// the first search, kept until the panel closes), an optional block range of one command's output, and the
// matching lines page by page. Requests travel over the window's bus to the terminals' search handlers, whose
// results come back as facts.
//
// Page thread; one per window.

import { BehaviorSubject } from 'rxjs';
import { BlockRange } from './terminal-model';
import { DEFAULT_RESULT_LINE_LIMIT, RevealRequest, SearchLine, SearchRequest, SearchResult } from './search-handler';

export const SEARCH_DELAY_MS = 120;
export const TERMINAL_SEARCH_REQUESTED = 'TerminalSearchRequested';
export const TERMINAL_SEARCH_REVEAL_REQUESTED = 'TerminalSearchRevealRequested';

export interface SearchPanelState {
  query: string;
  results: SearchLine[];
  caseSensitive: boolean;
  regularExpression: boolean;
  hasMoreResults: boolean;
  activeTerminalId?: string;
  beginBufferLine?: number;
  endBufferLine?: number;
  nextCursorBufferLine?: number;
}

export interface SearchServiceEnvironment {
  publish(message: { type: string; payload: SearchRequest | RevealRequest }): void;
  focusedTerminalId(): string | undefined;
  openPanel?(): void;
}

const EMPTY: SearchPanelState = { query: '', results: [], caseSensitive: false, regularExpression: false, hasMoreResults: false };

export function resultKey(line: SearchLine): string {
  return `${line.lineNumber}:${line.lineText}`;
}

export class TerminalSearchService {
  readonly state$ = new BehaviorSubject<SearchPanelState>(EMPTY);
  private timer?: ReturnType<typeof setTimeout>;
  private selectedKey?: string;
  private open = false;

  constructor(private readonly env: SearchServiceEnvironment) {}

  get state(): SearchPanelState {
    return this.state$.value;
  }

  get isBlockSearchActive(): boolean {
    return this.state.beginBufferLine !== undefined || this.state.endBufferLine !== undefined;
  }

  // The line chosen last while it is still listed, else the last line of the results.
  get selectedSearchResultId(): string | undefined {
    const results = this.state.results;
    if (this.selectedKey && results.some((line) => resultKey(line) === this.selectedKey)) return this.selectedKey;
    const last = results[results.length - 1];
    return last ? resultKey(last) : undefined;
  }

  submitSearchQuery(text: string): void {
    this.update({ query: text });
    this.cancelPending();
    this.timer = setTimeout(() => {
      this.timer = undefined;
      this.repeatSearch();
    }, SEARCH_DELAY_MS);
  }

  repeatSearch(): void {
    this.search(undefined);
  }

  loadMoreSearchResults(): void {
    if (!this.state.hasMoreResults || this.state.nextCursorBufferLine === undefined) return;
    this.search(this.state.nextCursorBufferLine);
  }

  toggleCaseSensitive(): void {
    this.update({ caseSensitive: !this.state.caseSensitive });
    this.repeatSearch();
  }

  toggleRegularExpression(): void {
    this.update({ regularExpression: !this.state.regularExpression });
    this.repeatSearch();
  }

  clearBlockSearch(): void {
    this.update({ beginBufferLine: undefined, endBufferLine: undefined });
    this.repeatSearch();
  }

  // Takes a result when it answers the current terminal, query, flags and range; a further page is appended.
  acceptResult(result: SearchResult): void {
    const state = this.state;
    if (
      result.terminalId !== state.activeTerminalId ||
      result.query !== state.query.trim() ||
      result.caseSensitive !== state.caseSensitive ||
      result.regularExpression !== state.regularExpression ||
      (this.isBlockSearchActive && (result.beginBufferLine !== state.beginBufferLine || result.endBufferLine !== state.endBufferLine))
    ) {
      return;
    }
    const furtherPage = result.cursorBufferLine !== undefined && result.cursorBufferLine > (state.beginBufferLine ?? 1);
    this.update({
      results: furtherPage ? [...state.results, ...result.lines] : result.lines,
      hasMoreResults: result.hasMore,
      nextCursorBufferLine: result.nextCursorBufferLine,
    });
  }

  revealSearchResult(line: SearchLine): void {
    const state = this.state;
    this.selectedKey = resultKey(line);
    const match = line.matches[0];
    if (!state.activeTerminalId || !match) return;
    this.env.publish({
      type: TERMINAL_SEARCH_REVEAL_REQUESTED,
      payload: {
        terminalId: state.activeTerminalId,
        query: state.query.trim(),
        caseSensitive: state.caseSensitive,
        regularExpression: state.regularExpression,
        lineNumber: line.lineNumber,
        matchStartIndex: match.startIndex,
        matchLength: match.endIndex - match.startIndex,
      },
    });
    this.state$.next({ ...this.state });
  }

  revealSelectedSearchResult(): void {
    const key = this.selectedSearchResultId;
    const line = this.state.results.find((candidate) => resultKey(candidate) === key);
    if (line) this.revealSearchResult(line);
  }

  // Moves the selection cyclically, against the list's order (the panel lists the last match first).
  move(delta: number): void {
    const results = this.state.results;
    if (results.length === 0) return;
    const key = this.selectedSearchResultId;
    const index = Math.max(
      0,
      results.findIndex((line) => resultKey(line) === key),
    );
    const next = (((index - delta) % results.length) + results.length) % results.length;
    this.revealSearchResult(results[next]);
  }

  handleSideMenuOpen(): void {
    this.open = true;
    if (this.state.query.trim()) this.repeatSearch();
  }

  // Closing cancels a pending search, clears every highlight in every terminal and resets the state.
  handleSideMenuClose(): void {
    this.open = false;
    this.cancelPending();
    this.env.publish({ type: TERMINAL_SEARCH_REQUESTED, payload: { query: '', caseSensitive: false, regularExpression: false } });
    this.selectedKey = undefined;
    this.state$.next(EMPTY);
  }

  // "Filter Block" of a command's menu: search that terminal within the block's lines.
  filterBlock(terminalId: string, range: BlockRange): void {
    this.env.openPanel?.();
    this.open = true;
    this.update({
      activeTerminalId: terminalId,
      beginBufferLine: range.beginBufferLine,
      endBufferLine: range.endBufferLine,
      results: [],
      hasMoreResults: false,
      nextCursorBufferLine: undefined,
    });
  }

  get isOpen(): boolean {
    return this.open;
  }

  private search(cursorBufferLine: number | undefined): void {
    this.cancelPending();
    const state = this.state;
    const terminalId = state.activeTerminalId ?? this.env.focusedTerminalId();
    if (!terminalId) {
      this.update({ results: [], hasMoreResults: false, nextCursorBufferLine: undefined });
      return;
    }
    if (terminalId !== state.activeTerminalId) this.update({ activeTerminalId: terminalId });
    const request: SearchRequest = {
      terminalId,
      query: state.query,
      caseSensitive: state.caseSensitive,
      regularExpression: state.regularExpression,
      resultLineLimit: DEFAULT_RESULT_LINE_LIMIT,
    };
    if (state.beginBufferLine !== undefined) request.beginBufferLine = state.beginBufferLine;
    if (state.endBufferLine !== undefined) request.endBufferLine = state.endBufferLine;
    if (cursorBufferLine !== undefined) request.cursorBufferLine = cursorBufferLine;
    this.env.publish({ type: TERMINAL_SEARCH_REQUESTED, payload: request });
  }

  private cancelPending(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
  }

  private update(change: Partial<SearchPanelState>): void {
    this.state$.next({ ...this.state$.value, ...change });
  }
}
