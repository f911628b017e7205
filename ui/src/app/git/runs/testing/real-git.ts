// The machine's own git for integration tests: a scratch folder, synchronous git runs with a clean
// configuration, and a GitTerminal whose runs execute git for real in the terminal's directory. Only for test
// runtimes that offer node's built-in modules.

import { PromptedRunRequest } from '../../../questions/command-runs';
import { RunResult } from '../git-run';
import { FakeGitTerminal } from './fake-git';

export interface Spawned {
  status: number | null;
  stdout: string;
  stderr: string;
  error?: Error;
}

interface NodeModules {
  child_process: { spawnSync(command: string, args: string[], options: object): Spawned };
  os: { tmpdir(): string };
  fs: {
    mkdtempSync(prefix: string): string;
    rmSync(path: string, options: object): void;
    writeFileSync(path: string, text: string): void;
    readFileSync(path: string, encoding: string): string;
    mkdirSync(path: string, options: object): void;
    existsSync(path: string): boolean;
  };
}

export function builtin<K extends keyof NodeModules>(name: K): NodeModules[K] | undefined {
  const process = (globalThis as unknown as { process?: { getBuiltinModule?: (id: string) => unknown } }).process;
  return process?.getBuiltinModule?.(name) as NodeModules[K] | undefined;
}

export const GIT_ENV = {
  PATH: '/usr/bin:/bin:/usr/local/bin',
  HOME: '/nonexistent',
  GIT_CONFIG_NOSYSTEM: '1',
  GIT_CONFIG_GLOBAL: '/dev/null',
  GIT_AUTHOR_NAME: 'Test Author',
  GIT_AUTHOR_EMAIL: 'author@example.com',
  GIT_COMMITTER_NAME: 'Test Committer',
  GIT_COMMITTER_EMAIL: 'committer@example.com',
  GIT_TERMINAL_PROMPT: '0',
  LANG: 'C',
};

export function gitAvailable(): boolean {
  try {
    const spawned = builtin('child_process')?.spawnSync('git', ['--version'], { encoding: 'utf8', env: GIT_ENV, timeout: 10000 });
    return spawned !== undefined && spawned.status === 0;
  } catch {
    return false;
  }
}

export function runGit(cwd: string, args: string[], input?: string): RunResult {
  const spawned = builtin('child_process')!.spawnSync('git', args, { cwd, encoding: 'utf8', env: GIT_ENV, input, timeout: 20000 });
  if (spawned.error) throw spawned.error;
  return { stdout: spawned.stdout, stderr: spawned.stderr, exitCode: spawned.status, truncated: false };
}

// Runs git and fails the test when git fails.
export function gitOk(cwd: string, args: string[], input?: string): string {
  const result = runGit(cwd, args, input);
  if (result.exitCode !== 0) throw new Error(`git ${args.join(' ')}: ${result.stderr}`);
  return result.stdout;
}

export function scratchFolder(): string {
  return builtin('fs')!.mkdtempSync(`${builtin('os')!.tmpdir()}/velto-git-`);
}

export function removeFolder(path: string): void {
  builtin('fs')!.rmSync(path, { recursive: true, force: true });
}

export function writeFile(path: string, text: string): void {
  builtin('fs')!.writeFileSync(path, text);
}

// A terminal in `cwd` whose git runs are real; the byte limit is honoured as the core would.
export function realGitTerminal(cwd: string, terminalId = 'T1'): FakeGitTerminal {
  const terminal = new FakeGitTerminal(terminalId, undefined, cwd);
  terminal.script = (args: string[], request: PromptedRunRequest) => {
    const result = runGit(request.cwd, args, request.stdin);
    const limit = request.maxOutputBytes;
    if (limit !== undefined && result.stdout.length > limit) return { ...result, stdout: result.stdout.slice(0, limit), truncated: true };
    return result;
  };
  return terminal;
}

// Session files read from this machine's file system.
export const localFiles = {
  readTextFile: async (_terminalId: string, path: string) => {
    const fs = builtin('fs')!;
    if (!fs.existsSync(path)) throw new Error(`No file ${path}`);
    return { content: fs.readFileSync(path, 'utf8'), truncated: false };
  },
};
