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
    const handler = new SearchHandler(terminal, addon, { terminalId: () => 't1', settings: defaultSettings, publish: (r) => results.push(r) });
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
    const handler = new SearchHandler(terminal, addon, { terminalId: () => 't1', settings: defaultSettings, publish: () => undefined });
    handler.reveal({ terminalId: 't1', query: 'needle', caseSensitive: false, regularExpression: false, lineNumber: 2, matchStartIndex: 3, matchLength: 6 });
    expect(terminal.getSelectionPosition()?.start).toEqual({ x: 5, y: 1 });
    expect(terminal.getSelection()).toBe('needle');
    terminal.dispose();
  });
});
