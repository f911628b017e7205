import { Terminal } from '@xterm/xterm';
import { defaultSettings, SettingsTree } from '../core/settings';
import {
  CLIPBOARD_QUESTION_MS,
  CLIPBOARD_REFUSAL,
  ClipboardHandler,
  clipboardAnswer,
  copiedText,
  decodeBase64Text,
  encodeBase64Text,
  planPaste,
  readOsc52,
} from './clipboard-handler';
import {
  fullScreenChangeOf,
  fullScreenReporter,
  readOsc777,
  readOsc9,
  registerFullScreenDetector,
  registerNotificationSequences,
  registerTitles,
  titleOf,
} from './escape-sequences';
import { TerminalMachine } from './terminal-machine';
import { ModelFact, TerminalModel } from './terminal-model';
import { installWidgetDom, writeTo } from './testing/dom';

describe('OSC 9', () => {
  it.each([
    ['4;1;42', { kind: 'progress', state: 'default', value: 42 }],
    ['4;1;250', { kind: 'progress', state: 'default', value: 100 }],
    ['4;2;12.9', { kind: 'progress', state: 'error', value: 12 }],
    ['4;4', { kind: 'progress', state: 'warning', value: 0 }],
    ['4;3;50', { kind: 'progress', state: 'indeterminate', value: 0 }],
    ['4;0', { kind: 'progress', state: 'hidden', value: 0 }],
    ['4;7;10', { kind: 'none' }],
    ['2;x', { kind: 'none' }],
    ['5', { kind: 'none' }],
    ['12', { kind: 'none' }],
    ['4', { kind: 'message', message: '4' }],
    ['13;x', { kind: 'message', message: '13;x' }],
    ['hello\r\nworld', { kind: 'message', message: 'hello world' }],
    ['  \n\n ', { kind: 'none' }],
  ])('%j', (data, meaning) => {
    expect(readOsc9(data)).toEqual(meaning);
  });
});

describe('OSC 777', () => {
  it.each([
    ['notify;Build;done', { message: 'done', title: 'Build' }],
    ['notify;Build;', { message: 'Build' }],
    ['notify;;body only', { message: 'body only' }],
    ['notify;Build;a;b', { message: 'a;b', title: 'Build' }],
    ['notify;;', undefined],
    ['other;x;y', undefined],
  ])('%j', (data, notice) => {
    expect(readOsc777(data)).toEqual(notice);
  });
});

describe('titles and full screen', () => {
  it.each([
    ['  vim notes  ', 'vim notes'],
    ['', undefined],
    ['C:\\Windows\\System32\\cmd.exe', undefined],
    ['c:\\tools\\X.EXE', undefined],
    ['C:\\a|b.exe', 'C:\\a|b.exe'],
    ['setup.exe', 'setup.exe'],
  ])('title %j', (text, title) => {
    expect(titleOf(text)).toBe(title);
  });

  it.each([
    ['t', [22, 0, 0], true],
    ['t', [23, 0, 0], false],
    ['t', [22, 0], undefined],
    ['h', [1049], true],
    ['h', [25, 47], true],
    ['h', [1003, 1006], false],
    ['h', [1003], undefined],
    ['l', [1003, 1006], true],
    ['l', [1047], false],
    ['l', [25], undefined],
  ] as const)('CSI %s %j', (final, params, change) => {
    expect(fullScreenChangeOf(final, [...params])).toBe(change);
  });
});

describe('escape-sequence handlers on a widget', () => {
  beforeAll(installWidgetDom);

  function setup() {
    const terminal = new Terminal({ allowProposedApi: true });
    const model = new TerminalModel();
    const machine = new TerminalMachine();
    const facts: ModelFact[] = [];
    model.facts$.subscribe((fact) => facts.push(fact));
    registerNotificationSequences(terminal, model, machine);
    registerTitles(terminal, model);
    registerFullScreenDetector(terminal, fullScreenReporter(model, machine));
    return { terminal, model, machine, facts };
  }

  it('turns sequences into progress, notices, titles and full-screen state', async () => {
    const { terminal, model, machine, facts } = setup();
    await writeTo(terminal, '\u001b]9;4;1;42\u0007\u001b]9;Build done\u0007\u001b]777;notify;CI;green\u001b\\');
    expect(machine.progress()).toEqual({ state: 'default', value: 42 });
    // Outside a running command the title is left alone.
    await writeTo(terminal, '\u001b]2;ignored\u0007');
    model.startCommand('vim');
    await writeTo(terminal, '\u001b]0;vim\u0007\u001b[?1049h');
    expect(machine.isInFullScreenMode()).toBe(true);
    await writeTo(terminal, '\u001b[?1003;1006h');
    expect(machine.isInFullScreenMode()).toBe(false);
    expect(facts.filter((fact) => fact.kind !== 'busyChanged')).toEqual([
      { kind: 'notificationRequested', message: 'Build done' },
      { kind: 'notificationRequested', message: 'green', title: 'CI' },
      { kind: 'titleChanged', title: 'vim' },
      { kind: 'fullScreenChanged', active: true },
      { kind: 'fullScreenChanged', active: false },
    ]);
    expect(model.state.title).toBe('vim');
  });
});

describe('clipboard rules', () => {
  it.each([
    ['c;?', { kind: 'read' }],
    [';?', { kind: 'read' }],
    ['pc;aGk=', { kind: 'write', base64: 'aGk=' }],
    ['no separator', { kind: 'ignored' }],
  ])('OSC 52 %j', (data, request) => {
    expect(readOsc52(data)).toEqual(request);
  });

  it('codes UTF-8 text as Base64 both ways and refuses broken data', () => {
    expect(decodeBase64Text(encodeBase64Text('grüße ✓'))).toBe('grüße ✓');
    expect(decodeBase64Text('//79')).toBeUndefined();
    expect(decodeBase64Text('not base64!')).toBeUndefined();
    expect(clipboardAnswer('hi')).toBe('\u001b]52;c;aGk=\u0007');
  });

  it('copies without marker lines and trailing blanks', () => {
    const selection = '^^#3\nls   \nfile a  \n^^#4';
    expect(copiedText(selection, true)).toBe('ls\nfile a');
    expect(copiedText(selection, false)).toBe('ls   \nfile a  ');
  });

  it.each([
    ['a running command gets the text as it is', 'a\nb', { text: 'x', cursorIndex: 1 }, true, undefined, { kind: 'paste', text: 'a\nb' }],
    [
      'a multi-line text opens the composer',
      'a\r\nb',
      { text: 'ls ', cursorIndex: 3 },
      false,
      undefined,
      { kind: 'composer', text: 'ls a\nb', cursorIndex: 6 },
    ],
    [
      'a text over a selection replaces it',
      'xyz',
      { text: 'echo abc', cursorIndex: 8 },
      false,
      { start: 5, length: 3 },
      { kind: 'replace', text: 'echo xyz', cursorIndex: 8 },
    ],
    ['a single line is pasted', 'pwd', { text: '', cursorIndex: 0 }, false, undefined, { kind: 'paste', text: 'pwd' }],
  ])('paste: %s', (_name, text, input, running, selected, plan) => {
    expect(planPaste(text, input, running, selected)).toEqual(plan);
  });
});

describe('ClipboardHandler', () => {
  beforeAll(installWidgetDom);

  function setup(read: string, clipboardText = 'secret', primaryText = 'selected elsewhere') {
    vi.useFakeTimers();
    const primary: string[] = [];
    const terminal = new Terminal();
    const settings: SettingsTree = defaultSettings();
    (settings['clipboard'] as SettingsTree)['read'] = read;
    const written: string[] = [];
    const copied: string[] = [];
    const model = new TerminalModel();
    const facts: ModelFact[] = [];
    model.facts$.subscribe((fact) => facts.push(fact));
    const handler = new ClipboardHandler({
      terminal,
      model,
      settings: () => settings,
      writeToPty: (text) => written.push(text),
      clipboard: {
        readText: async () => clipboardText,
        writeText: async (text) => void copied.push(text),
        readPrimaryText: async () => primaryText,
        writePrimaryText: async (text) => void primary.push(text),
      },
    });
    return { handler, written, copied, primary, model, facts, settings, terminal };
  }

  afterEach(() => vi.useRealTimers());

  it('refuses a read at once under "deny"', () => {
    const { handler, written } = setup('deny');
    handler.onOsc52('c;?');
    expect(written).toEqual([CLIPBOARD_REFUSAL]);
  });

  it('answers a read with the clipboard under "allow"', async () => {
    const { handler, written } = setup('allow');
    handler.onOsc52('c;?');
    await vi.runAllTimersAsync();
    expect(written).toEqual([clipboardAnswer('secret')]);
  });

  it('asks once: a second read while asking is refused, the answer writes the clipboard', async () => {
    const { handler, written, facts } = setup('ask');
    handler.onOsc52('c;?');
    handler.onOsc52('c;?');
    expect(written).toEqual([CLIPBOARD_REFUSAL]);
    expect(facts).toEqual([{ kind: 'clipboardReadRequested' }]);
    handler.answerClipboardRead(true);
    await vi.runAllTimersAsync();
    expect(written).toEqual([CLIPBOARD_REFUSAL, clipboardAnswer('secret')]);
    // A second answer finds no question.
    handler.answerClipboardRead(true);
    await vi.runAllTimersAsync();
    expect(written.length).toBe(2);
  });

  it('writes nothing when the command that asked has ended', async () => {
    const { handler, written, model } = setup('ask');
    model.startCommand('cat remote.txt');
    handler.onOsc52('c;?');
    model.endCommand();
    handler.answerClipboardRead(true);
    await vi.runAllTimersAsync();
    expect(written).toEqual([]);
  });

  it('lets an unanswered question expire without answering the program', async () => {
    const { handler, written, facts } = setup('ask');
    handler.onOsc52('c;?');
    vi.advanceTimersByTime(CLIPBOARD_QUESTION_MS);
    expect(facts.map((fact) => fact.kind)).toEqual(['clipboardReadRequested', 'clipboardReadExpired']);
    handler.answerClipboardRead(true);
    await vi.runAllTimersAsync();
    expect(written).toEqual([]);
  });

  it.each([
    { name: 'the clipboard', source: 'clipboard' as const, pasted: 'secret' },
    { name: 'the primary selection', source: 'primary' as const, pasted: 'selected elsewhere' },
  ])('pastes $name through the widget', async ({ source, pasted }) => {
    const { handler, terminal } = setup('deny');
    const paste = vi.spyOn(terminal, 'paste').mockImplementation(() => undefined);
    await handler.paste(source);
    expect(paste.mock.calls).toEqual([[pasted]]);
  });

  it('opens the composer for a primary selection of several lines at the prompt, as for the clipboard', async () => {
    const { handler, facts } = setup('deny', 'x', 'ls\npwd');
    await handler.paste('primary');
    expect(facts).toContainEqual({ kind: 'composerRequested', text: 'ls\npwd', cursorIndex: 6 });
  });

  it('writes programs text to the clipboard only under "allow"', async () => {
    const { handler, copied, settings } = setup('deny');
    handler.onOsc52(`c;${encodeBase64Text('copied ✓')}`);
    handler.onOsc52('c;@@@');
    await vi.runAllTimersAsync();
    expect(copied).toEqual(['copied ✓']);
    (settings['clipboard'] as SettingsTree)['write'] = 'deny';
    handler.onOsc52(`c;${encodeBase64Text('again')}`);
    await vi.runAllTimersAsync();
    expect(copied).toEqual(['copied ✓']);
  });
});
