import { Terminal } from '@xterm/xterm';
import { lineEditorSupportOf } from '../shell-integration/shell-support';
import { CommandLineBuffer } from './command-line-buffer';
import { CommandLineEditor, EditorAction, InputWriter, nextWordBoundary, previousWordBoundary } from './command-line-editor';
import { ComposerService, composerPlacement } from './composer';
import { ModelFact, TerminalModel } from './terminal-model';

const TOKEN = 'cd'.repeat(16);
const RIGHT = '\u001b[C';
const LEFT = '\u001b[D';

interface Options {
  text: string;
  cursor?: number;
  native?: string[];
  shell?: 'Bash' | 'PowerShell';
  selection?: { start: number; length: number };
  cols?: number;
}

function setup(options: Options) {
  const model = new TerminalModel();
  model.initialize('t1', options.shell ?? 'Bash', {}, 'linux');
  model.setSessionToken(TOKEN);
  model.handleOsc733(
    `VELTO:CAPS;token=${TOKEN};shell=${options.shell === 'PowerShell' ? 'pwsh' : 'bash'};os=linux;nativeActions=${(options.native ?? []).join(',')};`,
  );
  const cursor = options.cursor ?? options.text.length;
  model.updateInput({ text: options.text, cursorIndex: cursor, maxCursorIndex: options.text.length });
  const writes: string[] = [];
  const natives: [string, unknown][] = [];
  const facts: ModelFact[] = [];
  model.facts$.subscribe((fact) => facts.push(fact));
  const later: (() => void)[] = [];
  const lineEditor = lineEditorSupportOf(options.shell ?? 'Bash');
  const writer = new InputWriter({
    model,
    lineEditor,
    write: (text) => writes.push(text),
    executeLineEditorAction: (name, payload) => natives.push([name, payload]),
    scrollToBottom: () => undefined,
    later: (run) => later.push(run),
  });
  let selection = options.selection;
  const selected: [number, number][] = [];
  const buffer = {
    cols: options.cols ?? 80,
    selectedInputRange: () => selection,
    selectInputSpan: (start: number, length: number) => {
      selected.push([start, length]);
      selection = { start, length };
    },
    clearSelection: () => (selection = undefined),
    get hasSelection() {
      return selection !== undefined;
    },
    getSelection: () => '',
  } as unknown as CommandLineBuffer;
  const editor = new CommandLineEditor({
    terminal: new Terminal(),
    buffer,
    model,
    writer,
    lineEditor,
    copy: async () => undefined,
  });
  const key = (key: string, extra: Partial<KeyboardEvent> = {}) =>
    editor.handleKey({ type: 'keydown', key, shiftKey: false, ctrlKey: false, altKey: false, metaKey: false, ...extra } as KeyboardEvent);
  return { model, writer, editor, writes, natives, facts, later, selected, key };
}

describe('word boundaries', () => {
  it.each([
    ['git commit -m', 13, 11],
    ['ls /usr/lib/', 12, 8],
    ['a  b', 3, 0],
  ])('before the cursor in %j', (text, cursor, boundary) => {
    expect(previousWordBoundary(text, cursor)).toBe(boundary);
  });

  it('after the cursor', () => {
    expect(nextWordBoundary('echo (x) y', 4)).toBe(7);
  });
});

describe('editor actions', () => {
  it.each([
    ['deletePreviousWord deletes "-m" ("-" is no separator)', 'git commit -m', 13, 'deletePreviousWord', '\b\b'],
    ['clearLineToEnd at the end writes nothing', 'echo', 4, 'clearLineToEnd', ''],
    ['clearLineToEnd moves right, then deletes', 'echo abc', 5, 'clearLineToEnd', `${RIGHT.repeat(3)}\b\b\b`],
    ['clearLine from the middle', 'echo', 2, 'clearLine', `${RIGHT.repeat(2)}\b\b\b\b`],
    ['clearLineToStart', 'echo', 2, 'clearLineToStart', '\b\b'],
    ['deleteNextWord', 'rm -rf dir', 2, 'deleteNextWord', `${RIGHT.repeat(4)}\b\b\b\b`],
    ['goToPreviousWord', 'cd src/app', 10, 'goToPreviousWord', LEFT.repeat(3)],
    ['goToStartOfLine', 'cd src', 6, 'goToStartOfLine', LEFT.repeat(6)],
  ] as [string, string, number, EditorAction, string][])('%s', (_name, text, cursor, action, written) => {
    const f = setup({ text, cursor });
    f.editor.runEditorAction(action);
    expect(f.writes.join('')).toBe(written);
  });

  it('goes natively where the shell announced the action and its record allows it', () => {
    const f = setup({ text: 'dir', shell: 'PowerShell', native: ['clearLine', 'goToStartOfLine'] });
    f.editor.runEditorAction('clearLine');
    f.editor.runEditorAction('goToStartOfLine');
    // PowerShell's record has no native start-of-line move: it is emulated.
    expect(f.natives).toEqual([['clearLine', undefined]]);
    expect(f.writes).toEqual([LEFT.repeat(3)]);
  });

  it('ignores actions while a command runs', () => {
    const f = setup({ text: 'x' });
    f.model.startCommand('sleep 5');
    f.editor.runEditorAction('clearLine');
    expect(f.writes).toEqual([]);
  });

  it('selects words from an anchor', () => {
    const f = setup({ text: 'echo abc def', cursor: 5 });
    f.editor.runEditorAction('selectWordRight');
    expect(f.selected).toEqual([[5, 3]]);
    expect(f.writes).toEqual([RIGHT.repeat(3)]);
  });
});

describe('keys at the prompt', () => {
  it('types over a selection: "x" over "abc" in "echo abc" gives "echo x"', () => {
    const f = setup({ text: 'echo abc', selection: { start: 5, length: 3 } });
    expect(f.key('x')).toBe(true);
    expect(f.writes).toEqual(['\b\b\b', 'x']);
  });

  it('types over a selection natively with the whole new line', () => {
    const f = setup({ text: 'echo abc', selection: { start: 5, length: 3 }, native: ['replaceCurrentInput'] });
    f.key('x');
    expect(f.natives).toEqual([['replaceCurrentInput', { text: 'echo x', cursorIndex: 6, autoExecute: false }]]);
  });

  it('opens the history from the first row and lets Down in the last row reach the shell', () => {
    const f = setup({ text: 'ls' });
    expect(f.key('ArrowUp')).toBe(true);
    expect(f.facts).toContainEqual({ kind: 'commandHistoryRequested' });
    expect(f.key('ArrowDown')).toBe(false);
  });

  it('moves by a row inside a wrapped input', () => {
    const f = setup({ text: 'x'.repeat(25), cursor: 22, cols: 10 });
    expect(f.key('ArrowUp')).toBe(true);
    expect(f.writes).toEqual([LEFT.repeat(10)]);
  });

  it('asks for the composer with Shift+Enter, split at the cursor', () => {
    const f = setup({ text: 'echo ab', cursor: 6 });
    expect(f.key('Enter', { shiftKey: true })).toBe(true);
    expect(f.facts).toContainEqual({ kind: 'composerRequested', text: 'echo a\nb', cursorIndex: 7 });
  });

  it('leaves keys to the program while a command runs, but Shift+Enter writes a line feed', () => {
    const f = setup({ text: '', selection: { start: 0, length: 1 } });
    f.model.startCommand('cat');
    expect(f.key('x')).toBe(false);
    expect(f.key('Enter', { shiftKey: true })).toBe(true);
    expect(f.writes).toEqual(['\n']);
  });
});

describe('replacing the input line', () => {
  it('erases and retypes without a native replace, bracketed for a line feed, then runs', () => {
    const f = setup({ text: 'old', cursor: 1 });
    expect(f.writer.replaceInput('a\nb', 3, true)).toBe(false);
    expect(f.writes).toEqual([`${RIGHT.repeat(2)}\b\b\b\u001b[200~a\nb\u001b[201~`]);
    f.later.forEach((run) => run());
    expect(f.writes.at(-1)).toBe('\r');
    expect(f.model.state.isCommandRunning).toBe(true);
  });

  it('joins continuations before a native replace', () => {
    const f = setup({ text: '', native: ['replaceCurrentInput'] });
    expect(f.writer.replaceInput('make \\\n  all', 12, false)).toBe(true);
    expect(f.natives).toEqual([['replaceCurrentInput', { text: 'make all', cursorIndex: 8, autoExecute: false }]]);
  });
});

describe('composer', () => {
  function composer(running = false) {
    const replaced: [string, number, boolean][] = [];
    let focused = 0;
    const service = new ComposerService({
      isCommandRunning: () => running,
      replaceInput: (text, cursor, execute) => void replaced.push([text, cursor, execute]),
      focusTerminal: () => void focused++,
    });
    return { service, replaced, focused: () => focused };
  }

  it('submits the text trimmed at its end and runs it; Ctrl+Enter only inserts', () => {
    const c = composer();
    c.service.open('a\r\nb', 99);
    expect(c.service.viewState).toMatchObject({ visible: true, seedText: 'a\nb', seedCursorIndex: 3 });
    c.service.dispatchKeydown({ key: 'Enter', shiftKey: false, ctrlKey: false, metaKey: false } as KeyboardEvent, 'a\nb\n\n');
    c.service.open('x', 0);
    c.service.dispatchKeydown({ key: 'Enter', shiftKey: false, ctrlKey: true, metaKey: false } as KeyboardEvent, 'x  ');
    expect(c.replaced).toEqual([
      ['a\nb', 3, true],
      ['x', 1, false],
    ]);
    expect(c.service.viewState.visible).toBe(false);
    expect(c.focused()).toBe(2);
  });

  it('keeps Shift+Enter for a line break and stays shut while a command runs', () => {
    const c = composer();
    c.service.open('', 0);
    expect(c.service.dispatchKeydown({ key: 'Enter', shiftKey: true } as KeyboardEvent, '')).toBe(false);
    const busy = composer(true);
    busy.service.open('x', 0);
    expect(busy.service.viewState.visible).toBe(false);
  });

  it.each([
    ['below the cursor row when it fits', 500, { x: 104, y: 522, width: 892, placement: 'below' }],
    ['above it near the bottom', 950, { x: 104, y: 946, width: 892, placement: 'above' }],
  ])('is placed %s', (_name, rowTop, place) => {
    expect(composerPlacement({ window: { width: 1000, height: 1000 }, coveredRight: 0, pane: { left: 100 }, cursorRowTop: rowTop })).toEqual(place);
  });
});
