import { Terminal } from '@xterm/xterm';
import { parseFirstOutputAtOnce } from './first-output';
import { installWidgetDom, writeTo } from './testing/dom';

describe('parseFirstOutputAtOnce', () => {
  beforeAll(installWidgetDom);

  const firstLine = (terminal: Terminal) => terminal.buffer.active.getLine(0)!.translateToString(true);

  function opened(): Terminal {
    const terminal = new Terminal({ cols: 20, rows: 5 });
    terminal.open(document.body.appendChild(document.createElement('div')));
    return terminal;
  }

  it('parses every piece of the first output in the task that writes it, and later output in the widget timer', async () => {
    const terminal = opened();
    expect(parseFirstOutputAtOnce(terminal)).toBe(true);
    const parsed: string[] = [];
    terminal.write('user', () => parsed.push('user'));
    terminal.write('@host$ ', () => parsed.push('prompt'));
    expect(parsed).toEqual(['user', 'prompt']);
    expect(firstLine(terminal)).toBe('user@host$ ');
    // A task later: the echo of a key waits for the widget's timer again.
    await new Promise<void>((resolve) => setTimeout(resolve, 0));
    terminal.write('ls', () => parsed.push('echo'));
    expect(parsed).toEqual(['user', 'prompt']);
    await writeTo(terminal, '');
    expect(parsed).toEqual(['user', 'prompt', 'echo']);
    expect(firstLine(terminal)).toBe('user@host$ ls');
    terminal.dispose();
  });

  it('leaves writes that wait already in their order', async () => {
    const terminal = opened();
    const parsed: string[] = [];
    terminal.write('kept ', () => parsed.push('kept'));
    expect(parseFirstOutputAtOnce(terminal)).toBe(false);
    terminal.write('prompt', () => parsed.push('prompt'));
    expect(parsed).toEqual([]);
    await writeTo(terminal, '');
    expect(parsed).toEqual(['kept', 'prompt']);
    expect(firstLine(terminal)).toBe('kept prompt');
    terminal.dispose();
  });
});
