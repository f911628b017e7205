import { PromptedRunRequest } from '../../questions/command-runs';
import { HostError } from '../../bridge/host-error';
import { GIT_TRUNCATED_MESSAGE } from '../parsers/git-queries';
import { CheckedTerminal } from './git-sessions';
import { gitRun, machineKeyOf, RunResult, runInTerminal, TerminalRunState } from './git-run';

const LINUX: TerminalRunState = {
  shellContext: { shellType: 'Bash', backendOs: 'linux' },
  contextRevision: 4,
  isContextKnown: true,
  cwd: '/home/me/src',
};

function fakeRunner(result: Partial<RunResult> = {}) {
  const calls: PromptedRunRequest[] = [];
  return {
    calls,
    run: async (request: PromptedRunRequest): Promise<RunResult> => {
      calls.push(request);
      return { stdout: '', stderr: '', exitCode: 0, truncated: false, ...result };
    },
  };
}

describe('terminal session run', () => {
  it.each([
    ['a terminal that is gone', undefined, 4, 'unbound'],
    ['a shell context that changed since the caller read it', LINUX, 3, 'stale-context'],
    ['an unknown shell', { ...LINUX, isContextKnown: false }, 4, 'unknown-context'],
    ['a terminal without a directory yet', { ...LINUX, cwd: '' }, 4, 'starting'],
  ] as const)('refuses %s without running', async (_name, state, revision, reason) => {
    const runner = fakeRunner();
    const outcome = await runInTerminal({ state: () => state, run: runner.run }, 'T1', {
      executable: 'git',
      args: ['status'],
      contextRevision: revision,
    });
    expect(outcome).toEqual({ status: 'rejected', reason });
    expect(runner.calls).toEqual([]);
  });

  it('runs in the directory and context of the terminal, through wsl.exe in a WSL shell', async () => {
    const runner = fakeRunner({ stdout: 'ok' });
    const wsl: TerminalRunState = {
      ...LINUX,
      shellContext: { shellType: 'Bash', backendOs: 'windows', wslDistroName: 'Debian' },
    };
    const outcome = await runInTerminal({ state: () => wsl, run: runner.run }, 'T1', {
      executable: 'git',
      args: ['-C', '/r', 'status'],
      contextRevision: 4,
      timeoutMs: 60000,
    });
    expect(outcome.status).toBe('ran');
    expect(runner.calls[0]).toMatchObject({
      terminalId: 'T1',
      cwd: '/home/me/src',
      program: 'wsl.exe',
      args: ['-d', 'Debian', 'git', '-C', '/r', 'status'],
      timeoutMs: 60000,
    });

    await runInTerminal({ state: () => LINUX, run: runner.run }, 'T1', { executable: 'git', args: ['log'], contextRevision: 4 });
    expect(runner.calls[1]).toMatchObject({ program: 'git', args: ['log'] });
  });

  it('reports a host that refused the run as unreachable', async () => {
    const outcome = await runInTerminal(
      {
        state: () => LINUX,
        run: () => Promise.reject(new HostError('connectionLost', 'gone')),
      },
      'T1',
      { executable: 'git', args: [], contextRevision: 4 },
    );
    expect(outcome).toEqual({ status: 'rejected', reason: 'unreachable' });
  });
});

describe('git run', () => {
  const terminal = (result: Partial<RunResult>) => {
    const runner = fakeRunner(result);
    return { runner, terminal: new CheckedTerminal('T1', () => LINUX, { run: runner.run }) };
  };

  it('passes "git" and the revision the terminal has now', async () => {
    const { runner, terminal: t } = terminal({ stdout: 'x' });
    const result = await gitRun(t, ['status'], { timeoutMs: 1000 });
    expect(result?.stdout).toBe('x');
    expect(runner.calls[0]).toMatchObject({ program: 'git', args: ['status'] });
  });

  it.each([
    [0, 1],
    [128, 128],
  ])('replaces a cut output without a caller limit (exit %d becomes %d)', async (exitCode, expected) => {
    const { terminal: t } = terminal({ stdout: 'half a rec', truncated: true, exitCode });
    expect(await gitRun(t, ['log'], { timeoutMs: 1000 })).toEqual({
      stdout: '',
      stderr: GIT_TRUNCATED_MESSAGE,
      exitCode: expected,
      truncated: true,
    });
  });

  it('hands a cut output to a caller that set the limit', async () => {
    const { terminal: t } = terminal({ stdout: 'half a rec', truncated: true });
    expect(await gitRun(t, ['log'], { timeoutMs: 1000, maxOutputBytes: 10 })).toMatchObject({
      stdout: 'half a rec',
      truncated: true,
      exitCode: 0,
    });
  });

  it('gives nothing for a refused run', async () => {
    const runner = fakeRunner();
    const gone = new CheckedTerminal('T1', () => undefined, { run: runner.run });
    expect(await gitRun(gone, ['status'], { timeoutMs: 1000 })).toBeUndefined();
  });

  it('keys machines by host and WSL distribution only', () => {
    expect(machineKeyOf({ shellType: 'Bash', backendOs: 'linux' })).toBe('["",""]');
    expect(machineKeyOf({ shellType: 'ZSH', backendOs: 'macos', host: 'M1' })).toBe('["M1",""]');
    expect(machineKeyOf({ shellType: 'Bash', backendOs: 'windows', wslDistroName: 'Ubuntu' })).toBe('["","Ubuntu"]');
    expect(machineKeyOf({ shellType: 'PowerShell', backendOs: 'windows', wslDistroName: 'Ubuntu' })).toBe('["",""]');
  });
});
