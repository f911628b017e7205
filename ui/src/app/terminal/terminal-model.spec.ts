import { CommandEntry, ExpectedCursor, ModelFact, TerminalCommandList, TerminalModel, TerminalRecorder } from './terminal-model';

const TOKEN = 'aa'.repeat(16);

function prompt(fields: Record<string, string>): string {
  const body = Object.entries(fields)
    .map(([key, value]) => `${key}=${value};`)
    .join('');
  return `VELTO:PROMPT;token=${TOKEN};${body}`;
}

function caps(shell: string, os = 'linux'): string {
  return `VELTO:CAPS;token=${TOKEN};shell=${shell};os=${os};distro=;shellVersion=5.2;nativeActions=replaceCurrentInput;bracketedPaste=true;`;
}

class Fixture {
  clock = 1000;
  readonly facts: ModelFact[] = [];
  readonly recorded: unknown[][] = [];
  readonly recorder: TerminalRecorder = {
    commandCompleted: (command, context) => this.recorded.push(['completed', command, context.shellType]),
    cwdChanged: (cwd, context) => this.recorded.push(['cwd', cwd, context.shellType]),
    commandAborted: (command) => void this.recorded.push(['aborted', command]),
  };
  readonly model = new TerminalModel({ recorder: this.recorder, now: () => this.clock });

  constructor() {
    this.model.initialize('t1', 'Bash', { path: '/bin/bash' }, 'linux');
    this.model.setSessionToken(TOKEN);
    this.model.facts$.subscribe((fact) => this.facts.push(fact));
  }

  kinds(): string[] {
    return this.facts.map((fact) => fact.kind);
  }
}

describe('TerminalModel', () => {
  it('turns prompt reports into completed commands with their duration', () => {
    const f = new Fixture();
    f.model.handleOsc733(caps('bash'));
    f.model.handleOsc733(prompt({ returnCode: '0', user: 'me', machine: 'box', directory: '/home/me', id: '1', command: '' }));
    f.model.startCommand('make test ');
    f.clock += 1500;
    f.model.handleOsc733(
      prompt({ returnCode: '2', user: 'me', machine: 'box', directory: '/home/me/src', id: '2', command: 'make test', commandExists: 'true' }),
    );

    const completed = { command: 'make test', duration: 1500, directory: '/home/me', returnCode: 2, commandExists: true };
    expect(f.recorded).toEqual([
      ['cwd', '/home/me', 'Bash'],
      ['completed', completed, 'Bash'],
      ['cwd', '/home/me/src', 'Bash'],
    ]);
    expect(f.facts).toContainEqual({ kind: 'commandCompleted', command: completed });
    expect(f.facts).toContainEqual({ kind: 'busyChanged', isBusy: false });
    expect(f.model.state.cwd).toBe('/home/me/src');
    expect(f.model.commands.all.map((entry) => [entry.id, entry.directory, entry.returnCode])).toEqual([
      ['1', '/home/me', 2],
      ['2', '/home/me/src', undefined],
    ]);
    expect(f.model.commands.all[0].duration).toBe(1500);
  });

  it('appends the entry and takes the directory of a prompt without a running command', () => {
    const f = new Fixture();
    f.model.handleOsc733(prompt({ directory: '/tmp', id: '4', command: '' }));
    expect(f.kinds()).toEqual(['promptReported', 'cwdReported']);
    expect(f.model.commands.all.map((entry) => entry.id)).toEqual(['4']);
    expect(f.model.state.isCommandRunning).toBe(false);
    // The same prompt again (a redraw) adds nothing.
    f.model.handleOsc733(prompt({ directory: '/tmp', id: '4', command: '' }));
    expect(f.model.commands.all.length).toBe(1);
  });

  it('warns of untrusted reports once, at the third', () => {
    const f = new Fixture();
    const wrong = `VELTO:PROMPT;token=${'bb'.repeat(16)};id=9;`;
    for (let i = 0; i < 4; i++) expect(f.model.handleOsc733(wrong)).toBe('untrusted');
    expect(f.facts).toEqual([{ kind: 'untrustedSequencesIgnored', count: 3 }]);
    expect(f.model.commands.all.length).toBe(0);
  });

  it('pushes an unknown context for a shell-entering command and pops it at the next prompt', () => {
    const f = new Fixture();
    f.model.handleOsc733(caps('bash'));
    f.model.handleOsc733(prompt({ directory: '/home/me', id: '1' }));
    const base = f.model.state.contextRevision;
    f.model.startCommand('sudo -i');
    expect(f.model.contextDepth).toBe(2);
    expect(f.model.state.isContextKnown).toBe(false);
    expect(f.model.state.shellContext?.shellType).toBe('Bash');
    f.model.handleOsc733(prompt({ directory: '/root', id: '2', command: 'sudo -i' }));
    expect(f.model.contextDepth).toBe(1);
    expect(f.model.state.isContextKnown).toBe(true);
    expect(f.model.state.contextRevision).toBeGreaterThan(base);
  });

  it.each([
    ['a path to a shell', '/usr/bin/ssh host', 1],
    ['a shell word in another case', 'SSH host', 2],
    ['an ordinary command', 'ls -l', 1],
  ])('shell-entering commands: %s', (_name, command, depth) => {
    const f = new Fixture();
    f.model.startCommand(command);
    expect(f.model.contextDepth).toBe(depth);
  });

  it('takes the handshake of a nested shell as the context of the running command', () => {
    const f = new Fixture();
    f.model.handleOsc733(caps('bash'));
    f.model.handleOsc733(prompt({ directory: '/home/me', id: '1' }));
    f.model.startCommand('ssh host');
    // The remote shell announces itself while ssh runs: it takes the place of the unknown context.
    f.model.handleOsc733(caps('zsh', 'macos'));
    expect(f.model.contextDepth).toBe(2);
    expect(f.model.state.shellContext).toEqual({ shellType: 'ZSH', backendOs: 'macos' });
    expect(f.model.state.isContextKnown).toBe(true);
  });

  it("keeps a nested shell's context through its own prompts, away from the recorder, until the outer shell prompts again", () => {
    const f = new Fixture();
    const at = (machine: string, id: string, directory: string, extra: Record<string, string> = {}) =>
      f.model.handleOsc733(prompt({ user: 'me', machine, directory, id, ...extra }));
    f.model.handleOsc733(caps('bash'));
    at('desk', '1', '/home/me');
    f.model.startCommand('ssh far');
    f.model.handleOsc733(caps('zsh', 'macos'));
    at('far', '11', '/Users/me', { command: 'ssh far' });
    expect(f.model.contextDepth).toBe(2);
    expect(f.model.state.shellContext).toEqual({ shellType: 'ZSH', backendOs: 'macos' });
    f.model.startCommand('cd /srv');
    at('far', '12', '/srv', { command: 'cd /srv', returnCode: '0' });
    expect(f.model.state.shellContext?.shellType).toBe('ZSH');
    expect(f.model.state.cwd).toBe('/srv');
    // Back in the outer shell: its prompt ends the nested context.
    at('desk', '2', '/home/me', { command: 'exit', returnCode: '0' });
    expect(f.model.contextDepth).toBe(1);
    expect(f.model.state.shellContext?.shellType).toBe('Bash');
    // Only the outer shell's folders reach the recorder; nothing typed in the nested shell does.
    expect(f.recorded.filter(([kind]) => kind === 'cwd')).toEqual([
      ['cwd', '/home/me', 'Bash'],
      ['cwd', '/home/me', 'Bash'],
    ]);
    expect(JSON.stringify(f.recorded)).not.toContain('cd /srv');
  });

  it("ends a nested shell's context at its first prompt when it draws it as the same user on the same machine", () => {
    const f = new Fixture();
    f.model.handleOsc733(caps('bash'));
    f.model.handleOsc733(prompt({ user: 'me', machine: 'desk', directory: '/home/me', id: '1' }));
    f.model.startCommand('zsh');
    f.model.handleOsc733(caps('zsh'));
    f.model.handleOsc733(prompt({ user: 'me', machine: 'desk', directory: '/home/me', id: '2' }));
    expect(f.model.contextDepth).toBe(1);
  });

  it('pushes a known context for a handshake while a command runs at a known context', () => {
    const f = new Fixture();
    f.model.handleOsc733(caps('bash'));
    f.model.startCommand('make shell');
    f.model.handleOsc733(caps('zsh'));
    expect(f.model.contextDepth).toBe(2);
    expect(f.model.state.shellContext?.shellType).toBe('ZSH');
    f.model.handleOsc733(prompt({ directory: '/srv', id: '1' }));
    expect(f.model.contextDepth).toBe(1);
    expect(f.model.state.shellContext?.shellType).toBe('Bash');
  });

  it('replaces the top context with a handshake at an idle prompt', () => {
    const f = new Fixture();
    f.model.handleOsc733(caps('pwsh', 'windows'));
    expect(f.model.contextDepth).toBe(1);
    expect(f.model.state.shellContext).toEqual({ shellType: 'PowerShell', backendOs: 'windows' });
    expect(f.model.state.sessionCapabilities?.nativeActions).toEqual(['replaceCurrentInput']);
    f.model.handleOsc733(`VELTO:CAPS;token=${TOKEN};shell=fish;`);
    expect(f.model.state.isContextKnown).toBe(false);
    expect(f.model.state.shellContext?.shellType).toBe('Bash');
  });

  it('keeps a raw directory that no adapter reads, and reports nothing for it', () => {
    const f = new Fixture();
    f.model.updateCwd('relative/dir');
    expect(f.model.state.cwd).toBe('relative/dir');
    expect(f.facts).toEqual([]);
    expect(f.recorded).toEqual([]);
  });

  it('clears the title when the command ends, and records an aborted command', () => {
    const f = new Fixture();
    f.model.handleOsc733(prompt({ directory: '/w', id: '1' }));
    f.model.startCommand('vim notes');
    f.model.setTitle('vim');
    f.clock += 250;
    void f.model.recordAbortedCommand();
    expect(f.recorded.at(-1)).toEqual(['aborted', { command: 'vim notes', directory: '/w', duration: 250 }]);
    f.model.endCommand();
    expect(f.model.state.title).toBeUndefined();
    expect(f.facts.filter((fact) => fact.kind === 'titleChanged')).toEqual([
      { kind: 'titleChanged', title: 'vim' },
      { kind: 'titleChanged', title: undefined },
    ]);
  });

  it("hands the recorder a line run with a leading space with that space, which the shell's report dropped", () => {
    const f = new Fixture();
    f.model.handleOsc733(prompt({ directory: '/w', id: '1' }));
    f.model.startCommand(' echo secret');
    f.model.handleOsc733(prompt({ directory: '/w', id: '2', command: 'echo secret', returnCode: '0', commandExists: 'true' }));
    f.model.startCommand('echo open');
    f.model.handleOsc733(prompt({ directory: '/w', id: '3', command: 'echo open', returnCode: '0', commandExists: 'true' }));
    const ran = f.recorded.filter((entry) => entry[0] === 'completed').map((entry) => (entry[1] as { command: string }).command);
    expect(ran).toEqual([' echo secret', 'echo open']);
    // What the notifications show is the command itself.
    expect(f.facts).toContainEqual(expect.objectContaining({ kind: 'commandCompleted', command: expect.objectContaining({ command: 'echo secret' }) }));
  });

  it.each([
    { name: 'the shown line completes what was read at Enter', typed: 'l', shown: 'ls -la', recorded: 'ls -la' },
    { name: 'a wrapped line is taken whole', typed: 'make tes', shown: 'make test TARGET=all', recorded: 'make test TARGET=all' },
    { name: 'a shown line that does not go on from the typed text is not the command', typed: 'vim notes', shown: 'other text', recorded: 'vim notes' },
    { name: 'nothing shown', typed: 'vim notes', shown: undefined, recorded: 'vim notes' },
    { name: 'a hidden line stays hidden', typed: ' sleep 9', shown: ' sleep 90', recorded: ' sleep 90' },
  ])('records a command aborted at quit once and whole: $name', ({ typed, shown, recorded }) => {
    const f = new Fixture();
    f.model.handleOsc733(prompt({ directory: '/w', id: '1' }));
    f.model.startCommand(typed);
    f.clock += 250;
    void f.model.recordAbortedCommand(shown);
    void f.model.recordAbortedCommand(shown);
    expect(f.recorded.filter((entry) => entry[0] === 'aborted')).toEqual([['aborted', { command: recorded, directory: '/w', duration: 250 }]]);
    // The shell reports the command after all (the window stayed in the background): it is not recorded again,
    // and the next one is.
    f.model.handleOsc733(prompt({ directory: '/w', id: '2', command: recorded.trim(), returnCode: '0', commandExists: 'true' }));
    f.model.startCommand('pwd');
    f.model.handleOsc733(prompt({ directory: '/w', id: '3', command: 'pwd', returnCode: '0', commandExists: 'true' }));
    expect(f.recorded.filter((entry) => entry[0] === 'completed').map((entry) => (entry[1] as { command: string }).command)).toEqual(['pwd']);
  });

  it('keeps a command still running at the quit as aborted, with its time, through a restore and a new shell', () => {
    const before = new Fixture();
    before.model.handleOsc733(prompt({ directory: '/w', id: '1', command: '' }));
    before.model.startCommand('make');
    before.clock += 800;
    before.model.handleOsc733(prompt({ directory: '/w', id: '2', returnCode: '0', command: 'make' }));
    before.model.startCommand('sleep 100');
    before.clock += 4000;
    const kept = before.model.snapshotCommands().map(({ id, directory, machine, user, data }) => ({ id, directory, machine, user, data }));
    // The model's own entry is untouched: its prompt report may still come.
    expect(before.model.commands.last?.aborted).toBe(false);

    const after = new Fixture();
    after.model.commands.replace(kept);
    // The new shell's first prompt ends nothing that came back (restored ids lie far above a new shell's).
    after.model.handleOsc733(prompt({ directory: '/w', id: '7', returnCode: '0', command: '' }));
    expect(after.model.commands.all.map((entry) => [entry.command, entry.duration, entry.returnCode, entry.aborted])).toEqual([
      ['make', 800, 0, false],
      ['sleep 100', 4000, undefined, true],
      [undefined, undefined, undefined, false],
    ]);
    expect(after.recorded.filter((entry) => entry[0] === 'completed')).toEqual([]);
  });

  it('tells of typing also when it holds no unread mark itself', () => {
    const f = new Fixture();
    f.model.clearUnreadNotification();
    f.model.markUnreadNotification();
    f.model.clearUnreadNotification();
    expect(f.kinds()).toEqual(['unreadCleared', 'unreadCleared']);
    expect(f.model.state.hasUnreadNotification).toBe(false);
  });

  it('renders inserted paths quoted for the shell', () => {
    const f = new Fixture();
    expect(f.model.renderPathForInsertion('/tmp/a b;c')).toBe("'/tmp/a b;c'");
    expect(f.model.renderPathForInsertion('not absolute')).toBeUndefined();
  });
});

describe('ExpectedCursor', () => {
  it.each([
    ['an insertion before the index shifts it', 'echo ab', 'xecho ab', 5, 6],
    ['a deletion before the index shifts it', 'echo ab', 'cho ab', 5, 4],
    ['a change after the index leaves it', 'echo ab', 'echo abc', 5, 5],
    ['a replacement drops it', 'echo ab', 'ls ab', 5, undefined],
    ['a deletion across the index drops it', 'echo ab', 'eab', 3, undefined],
  ])('%s', (_name, before, after, index, expected) => {
    const cursor = new ExpectedCursor(() => 0);
    cursor.expect(index);
    cursor.textChanged(before, after);
    expect(cursor.current()).toBe(expected);
  });

  it('holds for a second', () => {
    let now = 0;
    const cursor = new ExpectedCursor(() => now);
    cursor.expect(3);
    now = 1000;
    expect(cursor.current()).toBe(3);
    now = 1001;
    expect(cursor.current()).toBeUndefined();
  });
});

describe('TerminalCommandList', () => {
  it("finds an id's first entry, among those appended and those a snapshot brought back", () => {
    const list = new TerminalCommandList();
    const first = new CommandEntry('1', '/a', 'm', 'u');
    list.append(first);
    list.append(new CommandEntry('2', '/b', 'm', 'u'));
    list.append(new CommandEntry('1', '/c', 'm', 'u'));
    expect(list.find('1')).toBe(first);
    expect(list.find('2')?.directory).toBe('/b');
    expect(list.find('3')).toBeUndefined();

    list.replace([
      { id: '7', directory: '/r', machine: 'm', user: 'u', data: { command: 'ls' } },
      { id: '7', directory: '/s', machine: 'm', user: 'u', data: {} },
    ]);
    expect(list.find('1')).toBeUndefined();
    expect(list.find('7')?.directory).toBe('/r');
    expect(list.find('7')?.restored).toBe(true);
    list.append(new CommandEntry('8', '/t', 'm', 'u'));
    expect(list.find('8')?.directory).toBe('/t');
  });
});
