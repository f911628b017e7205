import { describe, expect, it } from 'vitest';
import { SessionRuntime } from '../terminal/session-host';
import { paneOverlay } from './pane-overlays';
import { paneTag } from './pane-tag';
import { dropLandsIn, droppedPathsText } from './terminal-file-drop';

describe('pane overlays', () => {
  const ended = (kind: string): SessionRuntime => ({ kind: 'exited', exit: (kind === 'exited' ? { kind, code: 0 } : { kind }) as never });
  const labels = (overlay: ReturnType<typeof paneOverlay>) => overlay?.buttons.map((button) => button.label);

  it('says why the shell cannot be used, and offers what helps, on this machine and on a paired one', () => {
    const cases: [string, SessionRuntime, boolean, string | undefined, string | undefined, string[] | undefined][] = [
      ['ended by its own exit', ended('exited'), true, undefined, undefined, undefined],
      ['hung up', ended('hungUp'), true, undefined, undefined, undefined],
      [
        'ended by another client',
        ended('killedByAnotherClient'),
        true,
        'The shell was ended by another Velto',
        'A new shell starts here.',
        ['New shell', 'Close'],
      ],
      ['ended by another client, paired', ended('killedByAnotherClient'), false, 'The shell was ended by another Velto', undefined, ['Close']],
      [
        'connection lost',
        ended('connectionLost'),
        true,
        'The connection to the Velto host broke',
        'If the shell runs on, it is shown again.',
        ['Reconnect', 'Close'],
      ],
      ['connection lost, paired', ended('connectionLost'), false, 'The connection to the Velto host broke', undefined, ['Close']],
      ['terminal failed', ended('ptyFailed'), true, "The shell's terminal failed", 'A new shell starts here.', ['New shell', 'Close']],
      ['could not start', { kind: 'failed', reason: 'no such file' }, true, 'The shell could not be started', undefined, ['Retry', 'Close']],
      ['taken over by a named machine', { kind: 'takenOver', takenBy: { name: 'Laptop' } }, true, 'Laptop is using this shell.', undefined, ['Take over']],
      ['taken over by an unnamed client', { kind: 'takenOver', takenBy: {} }, true, 'Another Velto is using this shell.', undefined, ['Take over']],
      [
        'a take-over refused',
        { kind: 'takenOver', takenBy: { name: 'Laptop' }, refusal: 'Laptop shows this shell now.' },
        true,
        'Laptop is using this shell.',
        'Laptop shows this shell now.',
        ['Take over'],
      ],
      ['running', { kind: 'running' }, true, undefined, undefined, undefined],
    ];
    for (const [name, runtime, local, title, note, buttons] of cases) {
      const overlay = paneOverlay(runtime, local);
      expect(overlay?.title, name).toBe(title);
      expect(overlay?.note, name).toBe(note);
      expect(labels(overlay), name).toEqual(buttons);
    }
    expect(paneOverlay({ kind: 'failed', reason: 'no such file' }, true)?.reason).toBe('no such file');
  });

  it("names the client that took the shell by its machine's name from pairing, never by the machine's id", () => {
    const paired = (machine: string) => (machine === 'M1' ? 'Office' : undefined);
    const cases: [string, SessionRuntime, string][] = [
      ['a paired machine', { kind: 'takenOver', takenBy: { name: 'desk', machine: 'M1' } }, 'Office is using this shell.'],
      ['a machine not paired (any more)', { kind: 'takenOver', takenBy: { name: 'desk', machine: 'M9' } }, 'desk is using this shell.'],
      ['only a machine id', { kind: 'takenOver', takenBy: { machine: 'M9' } }, 'Another Velto is using this shell.'],
    ];
    for (const [name, runtime, title] of cases) expect(paneOverlay(runtime, true, paired)?.title, name).toBe(title);
  });
});

describe('file drops', () => {
  it('types the dropped paths separated by one space, each quoted for the shell', () => {
    const cases: [string, 'Bash' | 'ZSH' | 'PowerShell', 'linux' | 'windows', string[], string][] = [
      ['bash', 'Bash', 'linux', ['/home/me/a.txt', '/home/me/my file.txt'], "/home/me/a.txt '/home/me/my file.txt'"],
      ['zsh, a quote inside', 'ZSH', 'linux', ["/tmp/it's"], "'/tmp/it'\\''s'"],
      ['PowerShell on Windows', 'PowerShell', 'windows', ['C:\\Users\\me\\My Files'], "'C:\\Users\\me\\My Files'"],
    ];
    for (const [name, shell, os, paths, expected] of cases) {
      expect(droppedPathsText(paths, { shell_type: shell }, os), name).toBe(expected);
    }
  });

  it('takes only drops with paths whose position, in CSS pixels, lies inside the pane', () => {
    const box = { left: 100, top: 50, right: 300, bottom: 250 };
    const drop = (type: 'drop' | 'over', x: number, y: number, paths = ['/a']) => ({ type, paths, position: { x, y } });
    const cases: [string, ReturnType<typeof drop>, number, boolean][] = [
      ['inside', drop('drop', 150, 60), 1, true],
      ['inside at a ratio of 2', drop('drop', 400, 200), 2, true],
      ['outside at a ratio of 2', drop('drop', 150, 60), 2, false],
      ['left of it', drop('drop', 99, 60), 1, false],
      ['a drag over it', drop('over', 150, 60), 1, false],
      ['no paths', drop('drop', 150, 60, []), 1, false],
    ];
    for (const [name, event, ratio, lands] of cases) expect(dropLandsIn(event, box, ratio), name).toBe(lands);
  });
});

describe('pane tags', () => {
  it('names who types in or reads along the terminal', () => {
    const running: SessionRuntime = { kind: 'running' };
    const cases: [string, SessionRuntime, { name?: string; machine?: string }[], unknown][] = [
      ['nobody', running, [], undefined],
      [
        'taken over by a named client',
        { kind: 'takenOver', takenBy: { name: 'Laptop' } },
        [],
        { kind: 'typing', text: 'Laptop', hint: 'Laptop is typing', machines: ['Laptop'] },
      ],
      [
        'taken over by an unnamed client',
        { kind: 'takenOver', takenBy: {} },
        [],
        { kind: 'typing', text: 'Another Velto', hint: 'Another Velto is typing', machines: ['Another Velto'] },
      ],
      ['one reader', running, [{ name: 'Laptop' }], { kind: 'reading', text: 'Laptop', hint: 'Laptop reads along', machines: ['Laptop'] }],
      [
        'three readers, one twice, one unnamed',
        running,
        [{ name: 'Laptop' }, { name: 'Desk' }, { name: 'Laptop' }, {}],
        {
          kind: 'reading',
          text: 'Laptop +2',
          hint: 'Laptop, Desk and Another Velto read along',
          machines: ['Laptop', 'Desk', 'Another Velto'],
        },
      ],
    ];
    for (const [name, runtime, readers, expected] of cases) expect(paneTag(runtime, true, readers), name).toEqual(expected);
    // Machines are named as they were paired; a machine's id is never shown.
    const paired = (machine: string) => (machine === 'M1' ? 'Office' : undefined);
    expect(paneTag({ kind: 'takenOver', takenBy: { name: 'desk', machine: 'M1' } }, true, [], paired)?.text).toBe('Office');
    expect(paneTag(running, true, [{ name: 'desk', machine: 'M1' }, { machine: 'M9' }], paired)?.hint).toBe('Office and Another Velto read along');
    // A pane that does not read along the taken-over shell shows the overlay instead of a tag.
    expect(paneTag({ kind: 'takenOver', takenBy: { name: 'Laptop' } }, false, [])).toBeUndefined();
  });
});
