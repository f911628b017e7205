import { Terminal } from '@xterm/xterm';
import { ModelCommand, isValidSnapshot, snapshotOf } from './terminal-snapshot';
import { writeTo } from './testing/dom';

const E = '\u001b';

async function bufferOf(text: string, cols = 20): Promise<Terminal> {
  const terminal = new Terminal({ cols, rows: 10, allowProposedApi: true });
  await writeTo(terminal, text);
  return terminal;
}

function command(id: string, bootstrap = false): ModelCommand {
  return { id, directory: '/w', machine: 'm', user: 'u', data: { text: 'ls' }, bootstrap };
}

describe('snapshotOf', () => {
  it('takes nothing for no lines', async () => {
    const terminal = await bufferOf('hello');
    expect(snapshotOf(terminal.buffer.active, 0, [command('1')])).toEqual({ version: 3, scrollback: null, commands: [] });
  });

  it('drops the idle prompt marker and its command, and moves restored ids far up', async () => {
    const terminal = await bufferOf(`a\r\n^^#5\r\nls\r\n${E}[31mred${E}[0m\r\n^^#17\r\n\r\n`);
    const snapshot = snapshotOf(terminal.buffer.active, 100, [command('5'), command('17'), command('0', true), command('x')]);
    expect(snapshot.scrollback).toBe(`a\r\n^^#1000000000000005\r\nls\r\n${E}[0;31mred${E}[0m`);
    expect(snapshot.commands.map((c) => c.id)).toEqual(['1000000000000005', 'x']);
    expect(snapshot.commands[0]).toEqual({ id: '1000000000000005', directory: '/w', machine: 'm', user: 'u', data: { text: 'ls' } });
  });

  it('writes attributes where they change, backgrounds to their last cell, wide characters once', async () => {
    const terminal = await bufferOf(`${E}[1;4;38;2;1;2;3;101mX${E}[0m${E}[2;3;5;7;9;53;92;45mY\r\nZ${E}[0m\r\n${E}[44m  ${E}[0m\r\n中文 ${E}[38;5;200m!`);
    expect(snapshotOf(terminal.buffer.active, 100, []).scrollback).toBe(
      [`${E}[0;1;4;38;2;1;2;3;101mX${E}[0;2;3;5;7;9;53;92;45mY`, 'Z', `${E}[0;44m  `, `${E}[0m中文 ${E}[0;38;5;200m!${E}[0m`].join('\r\n'),
    );
  });

  it('takes only the last lines asked for and leaves out restore boundaries', async () => {
    const terminal = await bufferOf(`one\r\ntwo\r\n${E}[8mVELTO:RESTORE-BOUNDARY${E}[0m\r\nthree`, 40);
    expect(snapshotOf(terminal.buffer.active, 100, []).scrollback).toBe(`one\r\ntwo\r\n${E}[0mthree${E}[0m`);
    expect(snapshotOf(terminal.buffer.active, 9, []).scrollback).toBe(`two\r\n${E}[0mthree${E}[0m`);
  });

  it('gives no scrollback when nothing but blanks and the idle prompt is left', async () => {
    const terminal = await bufferOf(`   \r\n${E}[8m^^#3${E}[0m`);
    expect(snapshotOf(terminal.buffer.active, 100, [command('3')])).toEqual({ version: 3, scrollback: null, commands: [] });
  });
});

describe('isValidSnapshot', () => {
  const good = { version: 3, scrollback: 'x', commands: [{ id: '1', directory: '', machine: 'm', user: 'u', data: { a: 'b' } }] };
  const cases: [string, unknown, boolean][] = [
    ['a whole snapshot', good, true],
    ['no scrollback', { ...good, scrollback: null }, true],
    ['another version', { ...good, version: 2 }, false],
    ['a scrollback that is no text', { ...good, scrollback: 4 }, false],
    ['a command without user', { ...good, commands: [{ id: '1', directory: '', machine: 'm', data: {} }] }, false],
    ['a data value that is no text', { ...good, commands: [{ ...good.commands[0], data: { a: 1 } }] }, false],
    ['no object', 'snapshot', false],
  ];
  for (const [name, value, valid] of cases) {
    it(name, () => expect(isValidSnapshot(value)).toBe(valid));
  }
});
