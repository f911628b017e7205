import { Terminal } from '@xterm/xterm';
import { CommandLineBuffer, CommandLineObserver, MAX_INPUT_ROWS } from './command-line-buffer';
import { PromptMarkerRegistry } from './prompt-markers';
import { TerminalModel } from './terminal-model';
import { installWidgetDom, writeTo } from './testing/dom';

describe('the input line after the last prompt marker', () => {
  beforeAll(installWidgetDom);

  async function setup() {
    const terminal = new Terminal({ allowProposedApi: true, cols: 20, rows: 10, scrollback: 1000 });
    terminal.open(document.createElement('div'));
    const markers = new PromptMarkerRegistry();
    markers.setTerminal(terminal);
    const model = new TerminalModel();
    model.initialize('t1', 'Bash', {}, 'linux');
    const buffer = new CommandLineBuffer(terminal, markers);
    const observer = new CommandLineObserver(terminal, buffer, markers, model, { report: () => undefined });
    observer.start();
    markers.expectMarker();
    await writeTo(terminal, 'old output\r\n\u001b[8m^^#7\u001b[0m\r\n');
    return { terminal, markers, model, buffer, observer };
  }

  it('reads the typed text, wrapped over rows, and leaves out a dim suggestion after the cursor', async () => {
    const { terminal, model, markers } = await setup();
    expect(markers.markers.map((marker) => marker.id)).toEqual(['7']);
    await writeTo(terminal, 'echo 0123456789abcdefghij');
    expect(model.state.input).toEqual({ text: 'echo 0123456789abcdefghij', cursorIndex: 25, maxCursorIndex: 25 });
    await writeTo(terminal, '\u001b[2m --suggested\u001b[0m\u001b[12D');
    expect(model.state.input.text).toBe('echo 0123456789abcdefghij');
    expect(model.state.input.cursorIndex).toBe(25);
  });

  it.each([
    ['a typed or pasted carriage return', 'ls\r', true],
    ['a line feed', 'ls\n', true],
    ['a carriage return inside bracketed paste', '\u001b[200~a\rb\u001b[201~', false],
    ['plain typing', 'l', false],
  ])('starts the command on %s', async (_name, data, runs) => {
    const { model, observer } = await setup();
    observer.onData(data);
    expect(model.state.isCommandRunning).toBe(runs);
  });

  it('reads the line that runs as the shell echoed it, wrapped rows included, also from a full-screen program', async () => {
    const { terminal, model, buffer, observer } = await setup();
    await writeTo(terminal, 'l');
    // Enter goes out before the shell echoed the rest of the line.
    observer.onData('\r');
    expect(model.state.isCommandRunning).toBe(true);
    await writeTo(terminal, 's -la /a/rather/long/path\r\ntotal 0\r\n');
    expect(buffer.readRunLine()).toBe('ls -la /a/rather/long/path');
    await writeTo(terminal, '\u001b[?1049h\u001b[Hfull screen');
    expect(buffer.readRunLine()).toBe('ls -la /a/rather/long/path');
  });

  it('does not take a long output for input when no command was seen to start', async () => {
    const { terminal, model, buffer } = await setup();
    await writeTo(terminal, Array.from({ length: MAX_INPUT_ROWS + 20 }, (_, i) => `row ${i}`).join('\r\n'));
    expect(buffer.cursorInputIndex()).toBeUndefined();
    expect(model.state.input.maxCursorIndex).toBeLessThan(MAX_INPUT_ROWS * 20);
  });

  it('finds an input start that no anchor marks only within reach of the cursor, and still finds it further up later', async () => {
    const terminal = new Terminal({ allowProposedApi: true, cols: 20, rows: 10, scrollback: 1000 });
    const markers = new PromptMarkerRegistry();
    markers.setTerminal(terminal);
    const buffer = new CommandLineBuffer(terminal, markers);
    await writeTo(terminal, 'old output\r\n\u001b[8m^^#7\u001b[0m\r\necho hi');
    expect(markers.markers).toEqual([]);
    const marker = 1;
    expect(buffer.cursorInputIndex()).toBe(7);
    await writeTo(terminal, Array.from({ length: MAX_INPUT_ROWS }, (_, i) => `\r\nrow ${i}`).join(''));
    expect(buffer.cursorInputIndex()).toBeUndefined();
    expect(markers.lastMarkerLine()).toBe(marker);
    terminal.dispose();
  });

  it('maps a selection inside the input to input indexes', async () => {
    const { terminal, buffer, markers } = await setup();
    await writeTo(terminal, 'echo abc');
    const start = markers.lastMarkerLine() + 1;
    terminal.select(5, start, 3);
    expect(buffer.selectedInputRange(8)).toEqual({ start: 5, length: 3 });
    expect(buffer.selectedInputRange(7)).toBeUndefined();
    terminal.select(0, start - 1, 3);
    expect(buffer.selectedInputRange(8)).toBeUndefined();
  });
});
