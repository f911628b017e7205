import { signal } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { BehaviorSubject, of, Subject } from 'rxjs';
import { AppBus, BusMessage } from '../core/app-bus';
import { SettingsSource } from '../settings/settings-source';
import { SideMenuItems } from '../features/feature-services';
import { GridListService } from '../panes/grid-list.service';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { SearchLine } from './search-handler';
import { SessionHost } from './session-host';
import { SessionRegistry } from './session-registry';
import { segmentsOf, TerminalSearchSideComponent } from './terminal-search-side';
import { TERMINAL_SEARCH, TERMINAL_SEARCH_TITLE, TerminalSearchPanel, TerminalSearchPort } from './terminal-search-panel';
import { resultKey, SearchPanelState } from './terminal-search-service';

const BASE: SearchPanelState = { query: '', results: [], caseSensitive: false, regularExpression: false, hasMoreResults: false };

function line(lineNumber: number, lineText: string, matches: [number, number][] = [[0, 1]]): SearchLine {
  return { lineNumber, lineText, matches: matches.map(([startIndex, endIndex]) => ({ startIndex, endIndex })) };
}

// A stand-in for the search service: the panel only reads its state and calls its operations.
function fakeSearch(state: Partial<SearchPanelState>) {
  const state$ = new BehaviorSubject<SearchPanelState>({ ...BASE, ...state });
  const fake = {
    state$,
    get isBlockSearchActive() {
      return state$.value.beginBufferLine !== undefined;
    },
    get selectedSearchResultId() {
      const last = state$.value.results.at(-1);
      return last ? resultKey(last) : undefined;
    },
    submitSearchQuery: vi.fn(),
    loadMoreSearchResults: vi.fn(),
    toggleCaseSensitive: vi.fn(),
    toggleRegularExpression: vi.fn(),
    clearBlockSearch: vi.fn(),
    revealSearchResult: vi.fn(),
    revealSelectedSearchResult: vi.fn(),
    move: vi.fn(),
    matchColours: signal({ background: '#ffaa00', border: '#ff0000' }),
  };
  return fake as typeof fake & TerminalSearchPort;
}

async function render(state: Partial<SearchPanelState>) {
  const search = fakeSearch(state);
  TestBed.configureTestingModule({ providers: [{ provide: TERMINAL_SEARCH, useValue: search }] });
  const fixture = TestBed.createComponent(TerminalSearchSideComponent);
  await fixture.whenStable();
  return { search, fixture, element: fixture.nativeElement as HTMLElement };
}

const text = (element: HTMLElement) => (element.textContent ?? '').replace(/\s+/g, ' ').trim();

describe('TerminalSearchSideComponent', () => {
  afterEach(() => TestBed.resetTestingModule());

  const cases: { name: string; state: Partial<SearchPanelState>; shows: string[]; hides: string[] }[] = [
    {
      name: 'empty query',
      state: { query: '  ' },
      shows: ['Type to search in the active terminal pane.'],
      hides: ['No matches', 'matching lines', 'Block search active'],
    },
    { name: 'no matches', state: { query: 'x' }, shows: ['No matches'], hides: ['Type to search', 'matching lines', 'Load more'] },
    {
      name: 'lines without more',
      state: { query: 'a', results: [line(1, 'a'), line(4, 'ab')] },
      shows: ['2 matching lines'],
      hides: ['more available', 'Load more', 'No matches'],
    },
    {
      name: 'lines with more',
      state: { query: 'a', results: [line(1, 'a')], hasMoreResults: true, nextCursorBufferLine: 2 },
      shows: ['1 matching lines', 'more available', 'Load more'],
      hides: ['No matches'],
    },
    {
      name: 'block range',
      state: { query: '', activeTerminalId: 't1', beginBufferLine: 3, endBufferLine: 9 },
      shows: ['Block search active', 'Clear', 'Type to search in the active terminal pane.'],
      hides: [],
    },
  ];
  for (const { name, state, shows, hides } of cases) {
    it(`draws the texts of ${name}`, async () => {
      const { element } = await render(state);
      const drawn = text(element);
      for (const shown of shows) expect(drawn).toContain(shown);
      for (const hidden of hides) expect(drawn).not.toContain(hidden);
      expect(element.querySelector('input')?.placeholder).toBe('Search active terminal...');
    });
  }

  it('lists the last match first with the selected line marked and matches highlighted', async () => {
    const { element } = await render({
      query: 'b',
      results: [
        line(1, 'abc', [[1, 2]]),
        line(7, 'bob', [
          [0, 1],
          [2, 3],
        ]),
      ],
    });
    const rows = Array.from(element.querySelectorAll('li'));
    expect(rows.map((row) => row.querySelector('.number')?.textContent)).toEqual(['7', '1']);
    expect(rows[0].classList).toContain('selected');
    expect(Array.from(rows[0].querySelectorAll('mark')).map((mark) => mark.textContent)).toEqual(['b', 'b']);
    expect(rows[1].querySelector('.text')?.textContent).toBe('abc');
  });

  it('submits typed text, toggles, clears the block, loads more and reveals a clicked line', async () => {
    const { search, element, fixture } = await render({
      query: 'a',
      results: [line(1, 'a'), line(2, 'ba', [[1, 2]])],
      hasMoreResults: true,
      beginBufferLine: 1,
    });
    const input = element.querySelector('input')!;
    input.value = 'ab';
    input.dispatchEvent(new Event('input'));
    expect(search.submitSearchQuery).toHaveBeenCalledWith('ab');

    const button = (label: string) => Array.from(element.querySelectorAll('button')).find((candidate) => candidate.textContent?.trim() === label)!;
    button('Aa').click();
    button('.*').click();
    button('Clear').click();
    button('Load more').click();
    expect(search.toggleCaseSensitive).toHaveBeenCalledOnce();
    expect(search.toggleRegularExpression).toHaveBeenCalledOnce();
    expect(search.clearBlockSearch).toHaveBeenCalledOnce();
    expect(search.loadMoreSearchResults).toHaveBeenCalledOnce();

    element.querySelectorAll('li')[1].dispatchEvent(new MouseEvent('click', { bubbles: true }));
    expect(search.revealSearchResult).toHaveBeenCalledWith(search.state$.value.results[0]);

    search.toggleCaseSensitive.mockClear();
    search.state$.next({ ...search.state$.value, caseSensitive: true });
    await fixture.whenStable();
    expect(button('Aa').style.background).not.toBe('');
    expect(button('.*').style.background).toBe('');
  });

  it('moves the selection with the arrows and reveals it with Enter', async () => {
    const { search, element } = await render({ query: 'a', results: [line(1, 'a'), line(2, 'a')] });
    const press = (key: string) => element.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
    press('ArrowDown');
    press('ArrowUp');
    press('Enter');
    expect(search.move.mock.calls).toEqual([[1], [-1]]);
    expect(search.revealSelectedSearchResult).toHaveBeenCalledOnce();
  });
});

describe('segmentsOf', () => {
  it('cuts a line at its matches, ignoring empty and overlapping ones', () => {
    expect(
      segmentsOf(
        line(1, 'xaxbx', [
          [3, 4],
          [1, 2],
          [2, 2],
          [1, 2],
        ]),
      ),
    ).toEqual([
      { text: 'x', match: false },
      { text: 'a', match: true },
      { text: 'x', match: false },
      { text: 'b', match: true },
      { text: 'x', match: false },
    ]);
  });
});

describe('TerminalSearchPanel', () => {
  afterEach(() => {
    vi.useRealTimers();
    TestBed.resetTestingModule();
  });

  function setUp() {
    TestBed.configureTestingModule({
      providers: [
        { provide: GridListService, useValue: { getFocusedTerminalId: () => 't1' } },
        { provide: SettingsSource, useValue: { current: {}, changes$: of({}) } },
      ],
    });
    const sent: BusMessage[] = [];
    TestBed.inject(AppBus).listen('TerminalSearchRequested', (message) => void sent.push(message));
    const facts$ = new Subject<unknown>();
    TestBed.inject(SessionRegistry).register({ terminalId: 't2', shellProfile: {} as never, host: { facts$ } as unknown as SessionHost });
    const panel = TestBed.inject(TerminalSearchPanel);
    return { panel, facts$, sent };
  }

  it("opens on a terminal's Filter Block, searches that terminal's block and takes its result", () => {
    vi.useFakeTimers();
    const { panel, facts$, sent } = setUp();
    facts$.next({ kind: 'filterBlockRequested', range: { beginBufferLine: 5, endBufferLine: 8 } });
    expect(TestBed.inject(SideMenuItems).openPanel()).toBe(TERMINAL_SEARCH_TITLE);
    panel.service.submitSearchQuery('ls');
    vi.runAllTimers();
    expect(sent.at(-1)?.payload).toMatchObject({ terminalId: 't2', query: 'ls', beginBufferLine: 5, endBufferLine: 8 });
    const lines = [line(6, 'ls -l')];
    facts$.next({
      kind: 'searchResult',
      result: {
        terminalId: 't2',
        query: 'ls',
        caseSensitive: false,
        regularExpression: false,
        beginBufferLine: 5,
        endBufferLine: 8,
        cursorBufferLine: 5,
        hasMore: false,
        lines,
      },
    });
    expect(panel.service.state.results).toEqual(lines);
  });

  it('clears every highlight when the panel closes', () => {
    const { panel, sent } = setUp();
    panel.lifecycle().onClose?.();
    expect(sent.at(-1)?.payload).toEqual({ query: '', caseSensitive: false, regularExpression: false });
  });
});
