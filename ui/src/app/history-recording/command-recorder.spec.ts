import { HostError } from '../bridge/host-error';
import { defaultSettings, SettingsTree } from '../core/settings';
import { CommandHistoryRepository } from '../history/command-history-repository';
import { SessionCommandLog } from '../history/session-command-log';
import { createPathAdapter } from '../shell-integration/path-adapter';
import { ShellContext } from '../shell-integration/shell-context';
import { TerminalModel } from '../terminal/terminal-model';
import { CommandRecorder, ExecutedCommand, ShellHistoryImportGate } from './command-recorder';
import { historyFilePath, parseShellHistory } from './shell-history-import';

const bash: ShellContext = { shellType: 'Bash', backendOs: 'linux' };

type Call = [string, ...unknown[]];

// A repository that writes down what it was asked.
function fakeRepository(calls: Call[], options: { hasCommands?: boolean; failImport?: boolean } = {}): CommandHistoryRepository {
  const record =
    (name: string) =>
    async (...args: unknown[]) =>
      void calls.push([name, ...args]);
  return {
    upsertWorkingDirectory: record('dir'),
    upsertCommandExecution: record('exec'),
    appendCommandExecution: record('append'),
    upsertCommandTransition: record('transition'),
    bulkImportCommands: async (...args: unknown[]) => {
      if (options.failImport) throw new Error('disk full');
      calls.push(['import', ...args]);
    },
    hasAnyCommands: async () => options.hasCommands ?? false,
  } as unknown as CommandHistoryRepository;
}

function setup(
  settings: (tree: SettingsTree) => void = () => undefined,
  options: Parameters<typeof fakeRepository>[1] & {
    gate?: ShellHistoryImportGate;
    files?: Record<string, string>;
    readFails?: boolean;
  } = {},
) {
  const calls: Call[] = [];
  const reports: Record<string, unknown>[] = [];
  const tree = defaultSettings();
  settings(tree);
  let clock = 10_000_000;
  const log = new SessionCommandLog({
    db: {} as never,
    faults: { report: () => undefined },
    now: () => clock,
    open: async () => fakeRepository(calls, options),
  });
  const reads: string[] = [];
  const recorder = new CommandRecorder({
    log,
    settings: () => tree,
    report: (_error, context) => void reports.push(context),
    importGate: options.gate ?? new ShellHistoryImportGate(),
    homeDirectory: async () => '/home/me',
    readTextFile: async (_id, path) => {
      reads.push(path);
      if (options.readFails) throw new HostError('io', 'permission denied');
      return options.files?.[path];
    },
    now: () => clock,
  });
  const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
  return { recorder, calls, reports, reads, flush, advance: (ms: number) => (clock += ms) };
}

const run = (command: string, extra: Partial<ExecutedCommand> = {}): ExecutedCommand => ({
  command,
  directory: '/src',
  duration: 5,
  returnCode: 0,
  commandExists: true,
  ...extra,
});

describe('command recorder', () => {
  it.each([
    { command: 'cd src', recorded: false },
    { command: 'CD /tmp', recorded: false },
    { command: ':', recorded: false },
    { command: ' true ', recorded: false },
    { command: 'false', recorded: false },
    { command: '   ', recorded: false },
    { command: '', recorded: false },
    { command: ' ls', recorded: true },
    { command: 'ls -la', recorded: true },
  ])('records "$command": $recorded', async ({ command, recorded }) => {
    const { recorder, calls, flush } = setup();
    await recorder.initialize(bash, createPathAdapter(bash), 'TE1');
    recorder.onCommandExecuted(run(command));
    await flush();
    expect(calls.length > 0).toBe(recorded);
  });

  it('leaves out a command typed with a leading space while the setting is on', async () => {
    const { recorder, calls, flush } = setup((tree) => ((tree['terminal'] as SettingsTree)['history'] = { ignore_commands_with_leading_space: true }));
    await recorder.initialize(bash, createPathAdapter(bash), 'TE1');
    recorder.onCommandExecuted(run(' ls'));
    recorder.onCommandExecuted(run('pwd'));
    await flush();
    expect(calls).toEqual([['exec', 'pwd', '/src', 'TE1', undefined, { durationMs: 5, returnCode: 0 }]]);
  });

  it.each([
    { name: 'a failing make with allowed codes [0]', command: 'make', code: 2, kind: 'append' },
    { name: 'a grep that found nothing with grep allowed [0, 1]', command: 'grep x f', code: 1, kind: 'exec' },
    { name: 'a grep that failed with grep allowed [0, 1]', command: 'grep x f', code: 2, kind: 'append' },
    { name: 'a make without a return code', command: 'make', code: undefined, kind: 'append' },
    { name: 'a mistyped command', command: 'gti status', code: 0, exists: false, kind: 'append' },
  ])('writes $name as $kind', async ({ command, code, exists, kind }) => {
    const { recorder, calls, flush } = setup((tree) => {
      tree['autocomplete'] = { allowed_return_codes: [0], allowed_return_codes_by_command: { grep: [0, 1] } };
    });
    await recorder.initialize(bash, createPathAdapter(bash), 'TE1');
    recorder.onCommandExecuted(run('ls'));
    recorder.onCommandExecuted(run(command, { returnCode: code, commandExists: exists ?? true }));
    await flush();
    expect(calls.slice(1).map((call) => call[0])).toEqual(kind === 'exec' ? ['exec', 'transition'] : ['append']);
    // A command that is only logged is no transition source either.
    recorder.onCommandExecuted(run('pwd'));
    await flush();
    expect(calls.at(-1)).toEqual(['transition', kind === 'exec' ? command : 'ls', 'pwd']);
  });

  it('passes the history limit and links only commands at most 30 minutes apart', async () => {
    const { recorder, calls, flush, advance } = setup((tree) => ((tree['terminal'] as SettingsTree)['history'] = { max_entries: 3 }));
    await recorder.initialize(bash, createPathAdapter(bash), 'TE1');
    recorder.onCommandExecuted(run('make'));
    advance(1_800_000);
    recorder.onCommandExecuted(run('make test'));
    advance(1_800_001);
    recorder.onCommandExecuted(run('git push'));
    await flush();
    expect(calls.map((call) => call.slice(0, 3))).toEqual([
      ['exec', 'make', '/src'],
      ['exec', 'make test', '/src'],
      ['transition', 'make', 'make test'],
      ['exec', 'git push', '/src'],
    ]);
    expect(calls[0][4]).toBe(3);
  });

  it('keeps what a terminal reports before its history opened and writes it once it opens', async () => {
    const { recorder, calls, flush } = setup();
    recorder.onCwdChanged('/src');
    recorder.onCommandExecuted(run('make'));
    await flush();
    expect(calls).toEqual([]);
    await recorder.initialize(bash, createPathAdapter(bash), 'TE1');
    await flush();
    expect(calls.map((call) => call[0])).toEqual(['dir', 'exec']);
  });

  it('ignores blank directories and a repeat of the last one', async () => {
    const { recorder, calls, flush } = setup();
    await recorder.initialize(bash, createPathAdapter(bash), 'TE1');
    for (const dir of ['/a', '/a', ' ', '/b', '/a']) recorder.onCwdChanged(dir);
    await flush();
    expect(calls.map((call) => call[1])).toEqual(['/a', '/b', '/a']);
  });

  it('writes an aborted command at once without return code, unless it is hidden', async () => {
    const { recorder, calls } = setup((tree) => ((tree['terminal'] as SettingsTree)['history'] = { ignore_commands_with_leading_space: true }));
    await recorder.initialize(bash, createPathAdapter(bash), 'TE1');
    await recorder.recordAbortedCommand({ command: 'sleep 100', directory: '/src', duration: 900, commandExists: true });
    await recorder.recordAbortedCommand({ command: ' sleep 200', directory: '/src', duration: 900, commandExists: true });
    expect(calls).toEqual([['exec', 'sleep 100', '/src', 'TE1', undefined, { durationMs: 900 }]]);
  });
});

describe('the model hands the recorder only its base context', () => {
  function recordedModel() {
    const seen: string[] = [];
    const model = new TerminalModel({
      recorder: {
        commandCompleted: (command) => void seen.push(`run ${command.command}`),
        cwdChanged: (cwd) => void seen.push(`cd ${cwd}`),
        commandAborted: (command) => void seen.push(`aborted ${command.command}`),
      },
    });
    model.initialize('TE1', 'Bash', {}, 'linux');
    return { model, seen };
  }
  const prompt = (model: TerminalModel, id: string, directory: string, extra: Record<string, string> = {}) => model.promptReported({ id, directory, ...extra });

  it('records nothing inside ssh and resumes after the next trusted prompt', () => {
    const { model, seen } = recordedModel();
    prompt(model, '1', '/home/me');
    model.startCommand('ssh host');
    prompt(model, '2', '/remote/dir', { command: 'ls', returnCode: '0' });
    expect(model.contextDepth).toBe(1);
    prompt(model, '3', '/home/me', { command: 'ssh host', returnCode: '0' });
    model.startCommand('make');
    prompt(model, '4', '/home/me/src', { command: 'make', returnCode: '0' });
    expect(seen).toEqual(['cd /home/me', 'run ls', 'cd /remote/dir', 'run ssh host', 'cd /home/me', 'run make', 'cd /home/me/src']);
  });
});

describe('shell history import', () => {
  it('reads the zsh history file below the home directory into one bulk import', async () => {
    const file = ': 1700000000:0;git status\nls\n: 1700000005:3;git status\n\n';
    const { recorder, calls, reads, flush } = setup((tree) => ((tree['terminal'] as SettingsTree)['history'] = { import_shell_history: true }), {
      files: { '/home/me/.zsh_history': file },
    });
    const zsh: ShellContext = { shellType: 'ZSH', backendOs: 'linux' };
    await recorder.initialize(zsh, createPathAdapter(zsh), 'TE1');
    await vi.waitFor(() => expect(calls).toHaveLength(1));
    expect(reads).toEqual(['/home/me/.zsh_history']);
    expect(calls[0]).toEqual([
      'import',
      [
        { command: 'ls', timestamp: 10_000_000 - 2 },
        { command: 'git status', timestamp: 1_700_000_005_000 },
      ],
      '/home/me',
    ]);
    await flush();
  });

  it.each([
    { name: 'the setting is off', setting: false, remote: false, hasCommands: false, started: false },
    { name: 'the context is remote', setting: true, remote: true, hasCommands: false, started: false },
    { name: 'the context has history already', setting: true, remote: false, hasCommands: true, started: false },
    { name: 'another terminal of the window started it', setting: true, remote: false, hasCommands: false, started: true },
  ])('imports nothing when $name', async ({ setting, remote, hasCommands, started }) => {
    const gate = new ShellHistoryImportGate();
    if (started) gate.tryStart();
    const { recorder, reads, flush } = setup((tree) => ((tree['terminal'] as SettingsTree)['history'] = { import_shell_history: setting }), {
      gate,
      hasCommands,
      files: { '/home/me/.bash_history': 'ls\n' },
    });
    const context: ShellContext = remote ? { ...bash, host: 'peer' } : bash;
    await recorder.initialize(context, createPathAdapter(context), 'TE1');
    await flush();
    await flush();
    expect(reads).toEqual([]);
  });

  it.each([
    { name: 'a missing file gives nothing', files: {} as Record<string, string>, readFails: false, failImport: false, reported: false },
    { name: 'an unreadable file is reported', files: {}, readFails: true, failImport: false, reported: true },
    { name: 'a failed import is reported', files: { '/home/me/.bash_history': 'ls\n' }, readFails: false, failImport: true, reported: true },
  ])('$name', async ({ files, readFails, failImport, reported }) => {
    const { recorder, reports, reads } = setup((tree) => ((tree['terminal'] as SettingsTree)['history'] = { import_shell_history: true }), {
      files,
      readFails,
      failImport,
    });
    await recorder.initialize(bash, createPathAdapter(bash), 'TE1');
    await vi.waitFor(() => expect(reads).toHaveLength(1));
    await new Promise((resolve) => setTimeout(resolve, 5));
    expect(reports).toEqual(reported ? [{ operation: 'importShellHistory', shellType: 'Bash' }] : []);
  });

  it.each([
    { shell: 'Bash' as const, os: 'linux' as const, home: '/home/me/', path: '/home/me/.bash_history' },
    { shell: 'PowerShell' as const, os: 'linux' as const, home: '/home/me', path: '/home/me/.local/share/powershell/PSReadLine/ConsoleHost_history.txt' },
    {
      shell: 'PowerShell' as const,
      os: 'windows' as const,
      home: 'C:\\Users\\me',
      path: 'C:\\Users\\me\\AppData\\Roaming\\Microsoft\\Windows\\PowerShell\\PSReadLine\\ConsoleHost_history.txt',
    },
    { shell: 'Bash' as const, os: 'linux' as const, home: 'relative/home', path: undefined },
  ])('the $shell history on $os below $home is $path', ({ shell, os, home, path }) => {
    const context: ShellContext = { shellType: shell, backendOs: os };
    expect(historyFilePath(home, shell, os, createPathAdapter(context))).toBe(path);
  });

  it('keeps one entry per command with its newest time, oldest first, and only the newest within the limit', () => {
    const text = 'a\nb\n  \na\nc\n';
    expect(parseShellHistory(text, 'Bash', 100)).toEqual([
      { command: 'b', timestamp: 97 },
      { command: 'a', timestamp: 98 },
      { command: 'c', timestamp: 99 },
    ]);
    expect(parseShellHistory(text, 'Bash', 100, 2).map((entry) => entry.command)).toEqual(['a', 'c']);
    expect(parseShellHistory(text, 'Bash', 100, 0)).toEqual([]);
    expect(parseShellHistory(': x:0;ls', 'ZSH', 100)).toEqual([{ command: ': x:0;ls', timestamp: 99 }]);
  });
});
