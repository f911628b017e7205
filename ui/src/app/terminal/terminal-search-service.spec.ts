import { RevealRequest, SearchRequest, searchPage } from './search-handler';
import { TERMINAL_SEARCH_REQUESTED, TerminalSearchService } from './terminal-search-service';

const LINES = Array.from({ length: 250 }, (_, i) => `hit ${i + 1}`);

function setup(answer = true) {
  vi.useFakeTimers();
  const published: { type: string; payload: SearchRequest | RevealRequest }[] = [];
  const service = new TerminalSearchService({
    focusedTerminalId: () => 't1',
    publish: (message) => {
      published.push(message);
      const request = message.payload as SearchRequest;
      if (answer && message.type === TERMINAL_SEARCH_REQUESTED && request.terminalId === 't1') {
        service.acceptResult(searchPage(request, 't1', LINES.length, (n) => LINES[n - 1] ?? ''));
      }
    },
  });
  return { service: service!, published };
}

describe('TerminalSearchService', () => {
  afterEach(() => vi.useRealTimers());

  it('searches 120 ms after the last keystroke, pages 200 lines and loads the remaining 50', () => {
    const { service, published } = setup();
    service.submitSearchQuery('h');
    service.submitSearchQuery('hit');
    vi.advanceTimersByTime(119);
    expect(published).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(published.length).toBe(1);
    expect(service.state.results.length).toBe(200);
    expect(service.state.hasMoreResults).toBe(true);
    service.loadMoreSearchResults();
    expect(service.state.results.length).toBe(250);
    expect(service.state.hasMoreResults).toBe(false);
    expect(service.state.activeTerminalId).toBe('t1');
  });

  it('ignores a result that arrives after the query changed', () => {
    const { service } = setup(false);
    service.submitSearchQuery('hit');
    vi.advanceTimersByTime(120);
    service.submitSearchQuery('other');
    service.acceptResult(searchPage({ terminalId: 't1', query: 'hit', caseSensitive: false, regularExpression: false }, 't1', 250, (n) => LINES[n - 1]));
    expect(service.state.results).toEqual([]);
  });

  it('selects the last line by default, moves cyclically and reveals the first match', () => {
    const { service, published } = setup();
    service.submitSearchQuery('hit 24');
    vi.advanceTimersByTime(120);
    expect(service.state.results.map((line) => line.lineText)).toEqual([
      'hit 24',
      'hit 240',
      'hit 241',
      'hit 242',
      'hit 243',
      'hit 244',
      'hit 245',
      'hit 246',
      'hit 247',
      'hit 248',
      'hit 249',
    ]);
    expect(service.selectedSearchResultId).toBe('249:hit 249');
    service.move(-1);
    expect(service.selectedSearchResultId).toBe('24:hit 24');
    expect(published.at(-1)).toEqual({
      type: 'TerminalSearchRevealRequested',
      payload: { terminalId: 't1', query: 'hit 24', caseSensitive: false, regularExpression: false, lineNumber: 24, matchStartIndex: 0, matchLength: 6 },
    });
  });

  it('searches within a filtered block and clears every highlight on close', () => {
    const { service, published } = setup();
    service.filterBlock('t1', { beginBufferLine: 10, endBufferLine: 12 });
    service.submitSearchQuery('hit');
    vi.advanceTimersByTime(120);
    expect(service.isBlockSearchActive).toBe(true);
    expect(service.state.results.map((line) => line.lineNumber)).toEqual([10, 11, 12]);
    service.clearBlockSearch();
    expect(service.state.results.length).toBe(200);
    service.handleSideMenuClose();
    expect(published.at(-1)).toEqual({ type: 'TerminalSearchRequested', payload: { query: '', caseSensitive: false, regularExpression: false } });
    expect(service.state.query).toBe('');
  });
});
