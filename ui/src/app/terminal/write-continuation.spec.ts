import { Terminal } from '@xterm/xterm';
import { continueWritesInFreshTasks } from './write-continuation';

describe('continueWritesInFreshTasks', () => {
  it('parses a long run of writes whole and in order, slice after slice, with every callback in turn', async () => {
    const terminal = new Terminal({ cols: 40, rows: 5, scrollback: 100000 });
    const hops = vi.spyOn(MessagePort.prototype, 'postMessage');
    const stop = continueWritesInFreshTasks(terminal);
    expect(stop).toBeDefined();
    const done: number[] = [];
    const count = 400;
    // Far more than one slice of parsing: the widget has to go on from where each slice left off.
    const piece = (n: number) => Array.from({ length: 200 }, (_, i) => `\x1b[3${i % 8}mw${n}-${i}\x1b[0m`).join('\r\n') + '\r\n';
    const parsed = new Promise<void>((resolve) => {
      for (let n = 0; n < count; n++) {
        terminal.write(piece(n), () => {
          done.push(n);
          if (n === count - 1) resolve();
        });
      }
    });
    await parsed;
    expect(done).toEqual(Array.from({ length: count }, (_, n) => n));
    const buffer = terminal.buffer.active;
    expect(buffer.getLine(buffer.length - 2)?.translateToString(true)).toBe(`w${count - 1}-199`);
    expect(buffer.length).toBe(count * 200 + 1);
    // Each slice after the first went on in a task of its own.
    expect(hops.mock.calls.length).toBeGreaterThan(0);
    hops.mockClear();
    // A write that finds the widget idle afterwards is parsed as ever.
    await new Promise<void>((resolve) => terminal.write('idle', resolve));
    expect(buffer.getLine(buffer.length - 1)?.translateToString(true)).toBe('idle');
    expect(hops).not.toHaveBeenCalled();
    hops.mockRestore();
    stop!.dispose();
    terminal.dispose();
  });

  it('leaves a widget alone whose internals it does not know', () => {
    expect(continueWritesInFreshTasks({} as Terminal)).toBeUndefined();
    expect(continueWritesInFreshTasks({ _core: { _writeBuffer: {} } } as unknown as Terminal)).toBeUndefined();
  });
});
