import { vi } from 'vitest';
import { Terminal } from '@xterm/xterm';
import { SearchAddon } from '@xterm/addon-search';
import { defaultSettings } from '../core/settings';
import {
  cellColumnsOf,
  cellSpanOf,
  matchColoursOf,
  matchesOf,
  searchExpression,
  SearchHandler,
  searchPage,
  SearchRequest,
  SearchResult,
} from './search-handler';
import { installWidgetDom, writeTo } from './testing/dom';
import { LateSearchAddon, SearchAddonSource } from './late-search-addon';

// An addon that is already there.
const atHand = (addon: SearchAddon): SearchAddonSource => ({ use: (work) => work(addon), useIfAsked: (work) => work(addon) });

function request(query: string, extra: Partial<SearchRequest> = {}): SearchRequest {
  return { terminalId: 't1', query, caseSensitive: false, regularExpression: false, ...extra };
}

function page(lines: string[], req: SearchRequest): SearchResult {
  return searchPage(req, 't1', lines.length, (n) => lines[n - 1] ?? '');
}

describe('search expressions and matches', () => {
  it.each([
    [
      'a literal dot',
      'a.b',
      false,
      false,
      'a.b axb A.B',
      [
        [0, 3],
        [8, 11],
      ],
    ],
    ['case sensitive', 'a.b', true, false, 'a.b A.B', [[0, 3]]],
    ['a regular expression', 'a.b', false, true, 'axb', [[0, 3]]],
    [
      'runs of x that end',
      'x*',
      false,
      true,
      'axxbx',
      [
        [1, 3],
        [4, 5],
      ],
    ],
  ])('%s', (_name, query, caseSensitive, regex, text, expected) => {
    const expression = searchExpression(query, caseSensitive, regex);
    expect(matchesOf(text, expression!).map((m) => [m.startIndex, m.endIndex])).toEqual(expected);
  });

  it('gives an empty result for an invalid regular expression', () => {
    expect(searchExpression('[', false, true)).toBeUndefined();
    expect(page(['[x'], request('[', { regularExpression: true })).lines).toEqual([]);
  });
});

describe('search pages', () => {
  const lines = Array.from({ length: 300 }, (_, i) => (i % 6 === 5 ? '' : `line ${i + 1} match`));
  const matching = lines.filter((line) => line).length;

  it('pages 200 lines, then the rest from the next cursor line', () => {
    const first = page(lines, request('match'));
    expect(first.lines.length).toBe(200);
    expect(first.hasMore).toBe(true);
    const second = page(lines, request('match', { cursorBufferLine: first.nextCursorBufferLine }));
    expect(second.lines.length).toBe(matching - 200);
    expect(second.hasMore).toBe(false);
    expect(second.lines[0].lineNumber).toBeGreaterThan(first.lines[199].lineNumber);
  });

  it('stays within a block range, clamped to the buffer', () => {
    const result = page(lines, request('match', { beginBufferLine: 295, endBufferLine: 900 }));
    expect(result.beginBufferLine).toBe(295);
    expect(result.endBufferLine).toBe(300);
    expect(result.lines.map((line) => line.lineNumber)).toEqual([295, 296, 297, 298, 299]);
  });

  it('trims the query and takes at least one line per page', () => {
    const result = page(['a', 'a'], request('  a  ', { resultLineLimit: 0 }));
    expect(result.query).toBe('a');
    expect(result.lines.length).toBe(1);
    expect(result.hasMore).toBe(true);
  });

  it('passes no highlight colours without both overview-ruler colours', () => {
    const settings = defaultSettings();
    expect(matchColoursOf(settings)?.matchOverviewRuler).toBe('#2f8fda');
    delete ((settings['terminal'] as Record<string, Record<string, unknown>>)['decoration']['active_color'] as Record<string, unknown>)['overview_ruler'];
    expect(matchColoursOf(settings)).toBeUndefined();
  });
});

describe('SearchHandler on a widget', () => {
  beforeAll(installWidgetDom);

  it('searches the scrollback of a terminal and publishes only for a named terminal when clearing', async () => {
    const terminal = new Terminal({ allowProposedApi: true, rows: 5, cols: 40, scrollback: 1000 });
    const addon = new SearchAddon();
    terminal.loadAddon(addon);
    terminal.open(document.createElement('div'));
    const results: SearchResult[] = [];
    const handler = new SearchHandler(terminal, atHand(addon), { terminalId: () => 't1', settings: defaultSettings, publish: (r) => results.push(r) });
    await writeTo(terminal, Array.from({ length: 50 }, (_, i) => `row ${i} ${i === 7 ? 'needle' : ''}`).join('\r\n'));
    handler.search(request('needle'));
    expect(results[0].lines).toEqual([{ lineNumber: 8, lineText: 'row 7 needle', matches: [{ startIndex: 6, endIndex: 12 }] }]);
    handler.search(request('', { terminalId: undefined }));
    expect(results.length).toBe(1);
    handler.search(request('needle', { beginBufferLine: 1, endBufferLine: 5 }));
    expect(results[1].lines).toEqual([]);
    handler.reveal({ terminalId: 't1', query: 'needle', caseSensitive: false, regularExpression: false, lineNumber: 8, matchStartIndex: 6, matchLength: 6 });
    expect(terminal.getSelection()).toBe('needle');
    terminal.dispose();
  });

  it('places matches on their cells after wide characters', async () => {
    const terminal = new Terminal({ allowProposedApi: true, rows: 5, cols: 40 });
    const addon = new SearchAddon();
    terminal.loadAddon(addon);
    terminal.open(document.createElement('div'));
    const lines = ['plain needle', '\u65e5\u672c needle', '\u65e5\u672c\u65e5 x'];
    await writeTo(terminal, lines.join('\r\n'));
    const cases: { line: number; match: [number, number]; cells: { x: number; width: number } }[] = [
      { line: 0, match: [6, 12], cells: { x: 6, width: 6 } },
      // Two wide characters and a space: "needle" starts at offset 3 but in cell 5.
      { line: 1, match: [3, 9], cells: { x: 5, width: 6 } },
      // A wide character matched itself covers two cells.
      { line: 2, match: [1, 2], cells: { x: 2, width: 2 } },
      { line: 2, match: [4, 5], cells: { x: 7, width: 1 } },
    ];
    for (const c of cases) {
      const columns = cellColumnsOf(terminal.buffer.active.getLine(c.line)!);
      expect(cellSpanOf(columns, { startIndex: c.match[0], endIndex: c.match[1] }), `${lines[c.line]} ${c.match}`).toEqual(c.cells);
    }
    const handler = new SearchHandler(terminal, atHand(addon), { terminalId: () => 't1', settings: defaultSettings, publish: () => undefined });
    handler.reveal({ terminalId: 't1', query: 'needle', caseSensitive: false, regularExpression: false, lineNumber: 2, matchStartIndex: 3, matchLength: 6 });
    expect(terminal.getSelectionPosition()?.start).toEqual({ x: 5, y: 1 });
    expect(terminal.getSelection()).toBe('needle');
    terminal.dispose();
  });
});

describe('A search addon that loads late', () => {
  beforeAll(installWidgetDom);

  it('lists matches at once and reveals once the module is there; a search that only clears loads nothing', async () => {
    const terminal = new Terminal({ allowProposedApi: true, rows: 5, cols: 40, scrollback: 1000 });
    terminal.open(document.createElement('div'));
    let arrive: (addon: typeof SearchAddon) => void = () => undefined;
    const load = vi.fn(() => new Promise<typeof SearchAddon>((resolve) => (arrive = resolve)));
    const late = new LateSearchAddon(terminal, load);
    const results: SearchResult[] = [];
    const handler = new SearchHandler(terminal, late, { terminalId: () => 't1', settings: defaultSettings, publish: (r) => results.push(r) });
    await writeTo(terminal, Array.from({ length: 20 }, (_, i) => `row ${i} ${i === 3 || i === 9 ? 'needle' : ''}`).join('\r\n'));
    handler.search(request(''));
    expect(load).not.toHaveBeenCalled();
    handler.search(request('needle'));
    expect(results[1].lines.map((line) => line.lineNumber)).toEqual([4, 10]);
    handler.reveal({ terminalId: 't1', query: 'needle', caseSensitive: false, regularExpression: false, lineNumber: 10, matchStartIndex: 6, matchLength: 6 });
    handler.search(request('', { terminalId: undefined }));
    expect([load.mock.calls.length, terminal.getSelection()]).toEqual([1, '']);
    arrive(SearchAddon);
    await vi.waitFor(() => expect(terminal.getSelectionPosition()?.start).toEqual({ x: 6, y: 9 }));
    terminal.dispose();
  });

  it('drops waiting work once disposed, and asks again after a failed load', async () => {
    const loads: ((addon: typeof SearchAddon | undefined) => void)[] = [];
    const load = () => new Promise<typeof SearchAddon>((resolve, reject) => loads.push((addon) => (addon ? resolve(addon) : reject(new Error('chunk gone')))));
    const loaded: string[] = [];
    const terminal = { loadAddon: () => void loaded.push('addon') };
    const done: string[] = [];

    const failing = new LateSearchAddon(terminal, load);
    failing.use(() => done.push('first'));
    loads[0](undefined);
    await vi.waitFor(() => expect(loads.length).toBe(1));
    await Promise.resolve();
    failing.use(() => done.push('second'));
    expect(loads.length).toBe(2);
    loads[1](SearchAddon);
    await vi.waitFor(() => expect(done).toEqual(['second']));

    const gone = new LateSearchAddon(terminal, load);
    gone.use(() => done.push('after dispose'));
    gone.dispose();
    loads[2](SearchAddon);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect([done, loaded]).toEqual([['second'], ['addon']]);
  });
});
