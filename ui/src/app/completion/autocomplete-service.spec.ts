import { Suggestion, Suggestor } from '../command-specs/suggestion';
import { AutocompleteService } from './autocomplete-service';
import { DropdownCoordinator } from './dropdown-coordinator';
import { LocalChoice } from './local-choice';
import { FILTER_MODES, FilterMode } from './suggestion-list';
import { FakeCompletionTerminal, key, memoryStorage } from './testing-terminal';

const found = (label: string, extra: Partial<Suggestion> = {}): Suggestion => ({
  label,
  insertText: label,
  score: 100,
  source: 'history-cmd',
  replaceStart: 0,
  replaceEnd: 100,
  selectedCommand: label,
  ...extra,
});

function setup(suggestors: Suggestor[], quietPeriodMs = 1) {
  const terminal = new FakeCompletionTerminal();
  const coordinator = new DropdownCoordinator();
  const marks: string[] = [];
  const issues: string[] = [];
  const storage = memoryStorage();
  const service = new AutocompleteService({
    terminal,
    suggestors,
    log: () => ({
      markDirectorySelected: (path) => void marks.push(`dir ${path}`),
      markCommandSelected: (command, dir) => void marks.push(`command ${command} in ${dir}`),
      markCommandPatternSelected: (signature) => void marks.push(`pattern ${signature}`),
      confirmLivePattern: (lines) => void marks.push(`group ${lines.join(', ')}`),
    }),
    coordinator,
    filterMode: new LocalChoice<FilterMode>('terminal.autocomplete.filterMode', FILTER_MODES, 'all', () => storage),
    reportIssue: (issue) => void issues.push(`${issue.suggestorId}: ${issue.message}`),
    quietPeriodMs,
  });
  service.start();
  const labels = () => service.viewState.suggestions.map((s) => s.label);
  const settle = () => new Promise((resolve) => setTimeout(resolve, 20));
  return { terminal, coordinator, service, marks, issues, storage, labels, settle };
}

const fixed = (id: string, answer: (text: string) => Suggestion[] | Promise<Suggestion[]>): Suggestor => ({
  id,
  matches: (context) => context.mode === 'command',
  suggest: async (context) => answer(context.input),
});

describe('autocompletion of a terminal', () => {
  it('shows what the suggestors offer for the typed line, leaving out what equals it', async () => {
    const { terminal, service, labels, settle } = setup([fixed('history-command', () => [found('git status'), found('git')])]);
    terminal.type('git');
    await settle();
    expect(service.viewState.visible).toBe(true);
    expect(labels()).toEqual(['git status']);
    expect(service.viewState.selectedIndex).toBeUndefined();
  });

  it('drops the answer of an older request and never runs one suggestor twice at once', async () => {
    let calls = 0;
    let release!: () => void;
    const slow = fixed('history-command', async (text) => {
      calls++;
      if (text === 'g') await new Promise<void>((resolve) => (release = resolve));
      return [found(`${text} one`)];
    });
    const { terminal, service, labels, settle } = setup([slow]);
    terminal.type('g');
    await settle();
    terminal.type('gi');
    await settle();
    // The first run still holds the suggestor: the second request gets nothing from it.
    expect(calls).toBe(1);
    expect(service.viewState.visible).toBe(false);
    release();
    await settle();
    expect(labels()).toEqual([]);
    terminal.type('git');
    await settle();
    expect(labels()).toEqual(['git one']);
  });

  it('reports a failing suggestor once per 10 seconds and shows the others', async () => {
    const failing: Suggestor = { id: 'history-directory', matches: () => true, suggest: async () => Promise.reject(new Error('store gone')) };
    const { terminal, labels, issues, settle } = setup([failing, fixed('history-command', (text) => [found(`${text}x`)])]);
    terminal.type('a');
    await settle();
    terminal.type('ab');
    await settle();
    expect(labels()).toEqual(['abx']);
    expect(issues).toEqual(['history-directory: store gone']);
  });

  it('walks the list with the arrows, applies with Enter and feeds the pick back', async () => {
    const { terminal, service, marks, settle } = setup([fixed('history-command', () => [found('make test', { score: 90 }), found('make all', { score: 80 })])]);
    terminal.type('make');
    await settle();
    expect(service.dispatchKeydown(key('ArrowUp'))).toBe(true);
    expect(service.viewState.selectedIndex).toBe(1);
    expect(service.dispatchKeydown(key('ArrowDown'))).toBe(true);
    expect(service.viewState.selectedIndex).toBe(0);
    expect(service.dispatchKeydown(key('Enter'))).toBe(true);
    expect(terminal.replaced).toEqual([['make test', 9, false]]);
    expect(marks).toEqual(['command make test in /src']);
    expect(service.viewState.visible).toBe(false);
    // A final pick does not reopen the panel for the line it wrote.
    await settle();
    expect(service.viewState.visible).toBe(false);
    terminal.type('make test ');
    await settle();
    expect(service.viewState.visible).toBe(true);
  });

  it('reopens after a pick that continues, and lets Enter without a selection reach the shell', async () => {
    const { terminal, service, settle } = setup([
      fixed('history-command', (text) => (text === 'g' ? [found('git ', { completionBehavior: 'continue' })] : [found(`${text}status`)])),
    ]);
    terminal.type('g');
    await settle();
    service.selectSuggestion(0);
    await settle();
    expect(service.viewState.visible).toBe(true);
    expect(service.viewState.suggestions.map((s) => s.label)).toEqual(['git status']);
    expect(service.dispatchKeydown(key('Enter'))).toBe(false);
    expect(service.viewState.visible).toBe(false);
  });

  it('stays hidden after the shell’s own history navigation until a typing key', async () => {
    const { terminal, service, settle } = setup([fixed('history-command', (text) => [found(`${text} more`)])]);
    service.observeKey(key('ArrowUp'));
    terminal.type('ls -la');
    await settle();
    expect(service.viewState.visible).toBe(false);
    service.observeKey(key('a'));
    terminal.type('ls -lab');
    await settle();
    expect(service.viewState.visible).toBe(true);
  });

  it('shows suggestions for a blank line on the manual trigger, and hides when the terminal loses focus', async () => {
    const { terminal, service, settle } = setup([fixed('history-command', () => [found('ls')])]);
    expect(await service.triggerAutocomplete()).toBe(true);
    terminal.focus(false);
    await settle();
    expect(service.viewState.visible).toBe(false);
    expect(await service.triggerAutocomplete()).toBe(false);
  });

  it('cycles the filter mode while visible, saves it, and keeps the panel open when nothing is left', async () => {
    const { terminal, service, storage, labels, settle } = setup([fixed('history-command', () => [found('git status')])]);
    expect(service.cycleTab()).toBe(false);
    terminal.type('git');
    await settle();
    expect(service.cycleTab()).toBe(true);
    expect(storage.items.get('terminal.autocomplete.filterMode')).toBe('context-only');
    expect(service.viewState.visible).toBe(true);
    expect(labels()).toEqual([]);
    service.cycleTab();
    expect(labels()).toEqual(['git status']);
  });

  // A suggestor that answers only once the test lets it, as on a loaded machine; the quiet period outlasts the
  // test, so only the manual trigger asks.
  function lateAnswer() {
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const late = fixed('spec', async (text) => {
      await gate;
      return [found(`${text} -e`, { replaceStart: text.length, replaceEnd: text.length, insertText: ' -e' })];
    });
    const parts = setup([late], 60_000);
    parts.terminal.type('echo second');
    const shown = parts.service.triggerAutocomplete();
    return { ...parts, answer: () => (release(), shown) };
  }

  it.each([
    { name: 'the line changed (the command ran, the next prompt came)', meanwhile: (t: FakeCompletionTerminal) => t.type('') },
    { name: 'a command started', meanwhile: (t: FakeCompletionTerminal) => t.set({ isCommandRunning: true }) },
    { name: 'the terminal lost the focus', meanwhile: (t: FakeCompletionTerminal) => void (t.focused = false) },
  ])('shows no late answer once $name', async ({ meanwhile }) => {
    const { terminal, service, coordinator, answer } = lateAnswer();
    meanwhile(terminal);
    expect(await answer()).toBe(false);
    expect(coordinator.current).toBeUndefined();
    expect(terminal.replaced).toEqual([]);
    service.dispose();
  });

  it('leaves the keys to a history list that opened while the answer was on its way', async () => {
    const { terminal, service, coordinator, answer } = lateAnswer();
    const taken: string[] = [];
    const history = { hide: vi.fn(), dispatchKeydown: (event: KeyboardEvent) => (taken.push(event.key), true) };
    coordinator.claim(history);
    expect(await answer()).toBe(false);
    expect(history.hide).not.toHaveBeenCalled();
    coordinator.handleKeydown(key('ArrowUp', { cancelable: true }));
    coordinator.handleKeydown(key('Enter', { cancelable: true }));
    expect(taken).toEqual(['ArrowUp', 'Enter']);
    expect(terminal.replaced).toEqual([]);
    service.dispose();
  });

  it('lets the keys go to the next line when the line it was shown for is gone', async () => {
    const { terminal, service, coordinator, answer } = lateAnswer();
    expect(await answer()).toBe(true);
    // The command ran and the next prompt came; the new line has not asked yet.
    terminal.type('');
    for (const name of ['ArrowUp', 'Enter']) {
      const event = key(name, { cancelable: true });
      coordinator.handleKeydown(event);
      expect(event.defaultPrevented, name).toBe(false);
    }
    expect(service.viewState.visible).toBe(false);
    expect(coordinator.current).toBeUndefined();
    expect(terminal.replaced).toEqual([]);
    service.dispose();
  });

  it('does not replace an open history list while the user types to narrow it', async () => {
    const { terminal, service, coordinator, settle } = setup([fixed('history-command', () => [found('git status')])]);
    const history = { hide: vi.fn(), dispatchKeydown: () => false };
    coordinator.claim(history);
    terminal.type('git');
    await settle();
    expect(service.viewState.visible).toBe(false);
    expect(history.hide).not.toHaveBeenCalled();
  });
});
