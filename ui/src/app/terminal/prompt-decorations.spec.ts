import { Terminal } from '@xterm/xterm';
import { defaultSettings } from '../core/settings';
import { PromptMarkerDecorations, promptRecordOf } from './prompt-decorations';
import { PromptMarkerRegistry } from './prompt-markers';
import { CommandEntry, TerminalModel } from './terminal-model';
import { installWidgetDom, writeTo } from './testing/dom';

describe('prompt-marker decorations', () => {
  beforeAll(installWidgetDom);

  it('reads a finished command with its return code and duration, the current prompt only with its place', () => {
    const entry = new CommandEntry('3', '/w', 'box', 'me');
    entry.data = { command: 'make', returnCode: '2', duration: '1500' };
    expect(promptRecordOf(entry, false)).toMatchObject({ directory: '/w', returnCode: 2, duration: 1500, isInput: false });
    expect(promptRecordOf(entry, true)).toEqual({ directory: '/w', user: 'me', machine: 'box', isInput: true });
  });

  it('flags the command whose prompt lies above the view', async () => {
    const terminal = new Terminal({ allowProposedApi: true, cols: 30, rows: 5, scrollback: 500 });
    terminal.open(document.body.appendChild(document.createElement('div')));
    const markers = new PromptMarkerRegistry();
    markers.setTerminal(terminal);
    const model = new TerminalModel();
    model.commands.replace([
      { id: '1', directory: '/', machine: '', user: '', data: { command: 'seq 30' } },
      { id: '2', directory: '/', machine: '', user: '', data: {} },
    ]);
    await writeTo(terminal, `^^#1\r\n${Array.from({ length: 30 }, (_, i) => i).join('\r\n')}\r\n^^#2\r\n`);
    markers.anchorRestoredMarkers();
    const decorations = new PromptMarkerDecorations(terminal, markers, model, { settings: defaultSettings });
    decorations.refresh();
    expect(model.commands.all.map((entry) => entry.isFirstCommandOutOfViewport)).toEqual([true, false]);
    // More output: the second prompt scrolls above the view too, and takes the flag.
    await writeTo(terminal, Array.from({ length: 10 }, (_, i) => `more ${i}`).join('\r\n'));
    decorations.refresh();
    expect(model.commands.all.map((entry) => entry.isFirstCommandOutOfViewport)).toEqual([false, true]);
    decorations.dispose();
    terminal.dispose();
  });

  it.each([
    { name: 'a running command that erases the screen owns the lines since', running: 'top', flags: [false, true, false] },
    { name: 'the shell clearing an idle prompt leaves no command to name', running: undefined, flags: [false, false, false] },
  ])('$name', async ({ running, flags }) => {
    const terminal = new Terminal({ allowProposedApi: true, cols: 30, rows: 5, scrollback: 500 });
    terminal.open(document.body.appendChild(document.createElement('div')));
    const markers = new PromptMarkerRegistry();
    markers.setTerminal(terminal);
    const model = new TerminalModel();
    model.commands.replace([
      { id: '1', directory: '/', machine: '', user: '', data: { command: 'seq 30' } },
      { id: '2', directory: '/', machine: '', user: '', data: running ? { command: running } : {} },
    ]);
    await writeTo(terminal, `^^#1\r\n${Array.from({ length: 30 }, (_, i) => i).join('\r\n')}\r\n^^#2\r\n`);
    markers.anchorRestoredMarkers();
    const decorations = new PromptMarkerDecorations(terminal, markers, model, { settings: defaultSettings });
    decorations.start();
    decorations.refresh();
    expect(model.commands.all.map((entry) => entry.isFirstCommandOutOfViewport)).toEqual([true, false]);
    // The screen erased at home, as top and the shell's clear-screen do; then a next prompt for the idle case.
    await writeTo(terminal, running ? '\u001b[H\u001b[2JPID USER %CPU\r\n1 root 0.0' : '\u001b[H\u001b[2J\r\n^^#3\r\n');
    if (!running) {
      model.commands.append(new CommandEntry('3', '/', '', ''));
      markers.anchorRestoredMarkers();
    }
    // Output below the erase scrolls its first line above the view: still the same block.
    if (running) await writeTo(terminal, '\r\n'.repeat(6));
    decorations.refresh();
    expect(model.commands.all.map((entry) => entry.isFirstCommandOutOfViewport)).toEqual(flags.slice(0, model.commands.all.length));
    decorations.dispose();
    terminal.dispose();
  });

  it("registers a new prompt's decoration in the parse of the write that brought its marker, before the widget draws it", async () => {
    const terminal = new Terminal({ allowProposedApi: true, cols: 30, rows: 5 });
    terminal.open(document.body.appendChild(document.createElement('div')));
    const markers = new PromptMarkerRegistry();
    markers.setTerminal(terminal);
    const model = new TerminalModel();
    model.commands.replace([{ id: '1', directory: '/', machine: '', user: '', data: {} }]);
    // The command-line observer's listener, which anchors the marker, comes first, as the semantics start it.
    const scan = terminal.onWriteParsed(() => markers.onWriteParsed());
    const decorations = new PromptMarkerDecorations(terminal, markers, model, { settings: defaultSettings });
    decorations.start();
    // Only the parse may refresh here: the delayed refresh after a render never runs.
    vi.spyOn(decorations, 'schedule').mockImplementation(() => undefined);
    const refresh = vi.spyOn(decorations, 'refresh');
    const registered = vi.spyOn(terminal, 'registerDecoration');
    markers.expectMarker();
    await writeTo(terminal, '^^#1\r\n$ ');
    expect(registered).toHaveBeenCalledTimes(1);
    expect(refresh).toHaveBeenCalledTimes(1);
    // Output without a new marker leaves the decorations to the delayed refresh.
    await writeTo(terminal, 'ls\r\na b\r\n');
    expect(refresh).toHaveBeenCalledTimes(1);
    scan.dispose();
    decorations.dispose();
    terminal.dispose();
  });

  it('asks for a refresh after a render only where the render may change what is drawn', async () => {
    const terminal = new Terminal({ allowProposedApi: true, cols: 30, rows: 5, scrollback: 500 });
    terminal.open(document.body.appendChild(document.createElement('div')));
    const markers = new PromptMarkerRegistry();
    markers.setTerminal(terminal);
    const model = new TerminalModel();
    model.commands.replace([{ id: '1', directory: '/', machine: '', user: '', data: {} }]);
    await writeTo(terminal, '^^#1\r\n$ ');
    markers.anchorRestoredMarkers();
    const decorations = new PromptMarkerDecorations(terminal, markers, model, { settings: defaultSettings });
    decorations.start();
    decorations.refresh();
    const schedule = vi.spyOn(decorations, 'schedule').mockImplementation(() => undefined);
    const rendered = (start: number, end: number) =>
      (terminal as unknown as { _core: { _onRender: { fire(rows: { start: number; end: number }): void } } })._core._onRender.fire({ start, end });
    // Keys typed at the prompt: its own row redrawn, in a view that stayed where it was.
    rendered(1, 1);
    expect(schedule).not.toHaveBeenCalled();
    // The marker's row redrawn (a theme, a program writing over it).
    rendered(0, 1);
    expect(schedule).toHaveBeenCalledTimes(1);
    // A new marker line drawn in a row that held none.
    await writeTo(terminal, '\r\n^^#2\r\n$ ');
    schedule.mockClear();
    rendered(2, 2);
    expect(schedule).toHaveBeenCalledTimes(1);
    // A command starts: its prompt gets its menu without a render of that prompt.
    schedule.mockClear();
    model.startCommand('ls');
    expect(schedule).toHaveBeenCalledTimes(1);
    // A program erases the screen in place: the header may name it now.
    schedule.mockClear();
    await writeTo(terminal, '\u001b[H\u001b[2J');
    expect(schedule).toHaveBeenCalled();
    decorations.refresh();
    // The view moved since the last refresh: any render asks.
    await writeTo(terminal, '\r\n'.repeat(8));
    schedule.mockClear();
    rendered(4, 4);
    expect(schedule).toHaveBeenCalledTimes(1);
    decorations.dispose();
    terminal.dispose();
  });

  it('paints a prompt once for the renders of an unchanged view, and again when a refresh finds it changed', async () => {
    const terminal = new Terminal({ allowProposedApi: true, cols: 30, rows: 5 });
    terminal.open(document.body.appendChild(document.createElement('div')));
    const markers = new PromptMarkerRegistry();
    markers.setTerminal(terminal);
    const model = new TerminalModel();
    model.commands.replace([
      { id: '1', directory: '/', machine: '', user: '', data: {} },
      { id: '2', directory: '/', machine: '', user: '', data: {} },
    ]);
    await writeTo(terminal, '^^#1\r\n$ true\r\n^^#2\r\n$ ');
    markers.anchorRestoredMarkers();
    const decorations = new PromptMarkerDecorations(terminal, markers, model, { settings: defaultSettings });
    decorations.start();
    vi.spyOn(decorations, 'schedule').mockImplementation(() => undefined);
    decorations.refresh();
    // What the widget does at each render of the view, the echo of a key's too: every decoration in it renders.
    const viewRendered = () =>
      (
        terminal as unknown as { _core: { _renderService: { _onRenderedViewportChange: { fire(rows: { start: number; end: number }): void } } } }
      )._core._renderService._onRenderedViewportChange.fire({ start: 0, end: 4 });
    viewRendered();
    const elements = Array.from(terminal.element!.querySelectorAll<HTMLElement>('.velto-marker'));
    expect(elements).toHaveLength(2);
    const paint = vi.spyOn(decorations as unknown as { paint(...args: unknown[]): void }, 'paint');
    for (let i = 0; i < 3; i++) viewRendered();
    expect(paint).not.toHaveBeenCalled();
    // The first prompt's command ends: the refresh that this asks for paints it again.
    const first = elements[0].innerHTML;
    const entry = model.commands.find('1')!;
    entry.data = { command: 'true', returnCode: '1', duration: '20' };
    model.commands.changed();
    decorations.refresh();
    expect(paint).toHaveBeenCalled();
    expect(elements[0].innerHTML).not.toBe(first);
    decorations.dispose();
    terminal.dispose();
  });

  it('refreshes once, the delay after the last of a burst of scrolls', () => {
    vi.useFakeTimers();
    try {
      const terminal = new Terminal({ allowProposedApi: true, cols: 30, rows: 5 });
      const decorations = new PromptMarkerDecorations(terminal, new PromptMarkerRegistry(), new TerminalModel(), {
        settings: defaultSettings,
      });
      const refresh = vi.spyOn(decorations, 'refresh').mockImplementation(() => undefined);
      for (let line = 0; line < 10; line++) {
        decorations.schedule();
        vi.advanceTimersByTime(5);
      }
      expect(refresh).not.toHaveBeenCalled();
      vi.advanceTimersByTime(10);
      expect(refresh).not.toHaveBeenCalled();
      vi.advanceTimersByTime(1);
      expect(refresh).toHaveBeenCalledTimes(1);
      vi.advanceTimersByTime(100);
      expect(refresh).toHaveBeenCalledTimes(1);
      decorations.dispose();
      terminal.dispose();
    } finally {
      vi.useRealTimers();
    }
  });
});
