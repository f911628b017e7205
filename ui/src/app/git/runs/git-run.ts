// How the git panel runs a program on a terminal's machine: the terminal session's run (checked against the
// terminal's identity and shell-context revision, carried to the core's command runner with a prompt
// session of its own), the git run on top of it, and the keys that tell machines and repositories apart.
//
// Page thread; every call is one awaited command run, nothing is kept between runs.

import { AnswerHandlers, PromptedRunRequest, withPromptDialog } from '../../questions/command-runs';
import { ProcessPromptDialogService } from '../../questions/process-prompt-dialog';
import { RunResult } from '../../core/services/session-services';
import { isWslContext, ShellContext } from '../../shell-integration/shell-context';
import { GIT_TRUNCATED_MESSAGE } from '../parsers/git-queries';

export type { RunResult };

export type RunRejection = 'unbound' | 'stale-context' | 'unknown-context' | 'starting' | 'unreachable';

export interface SessionRunRequest {
  executable: string;
  args: string[];
  // The shell-context revision of the terminal that the caller saw.
  contextRevision: number;
  timeoutMs?: number;
  stdin?: string;
  maxOutputBytes?: number;
  answers?: AnswerHandlers;
}

export type SessionRunOutcome = { status: 'ran'; result: RunResult } | { status: 'rejected'; reason: RunRejection };

// What a run needs to know of its terminal at the moment it starts.
export interface TerminalRunState {
  shellContext?: ShellContext;
  contextRevision: number;
  isContextKnown: boolean;
  cwd?: string;
}

// One terminal as the git panel sees it; the getters read the terminal's state as it is now.
export interface GitTerminal {
  readonly terminalId: string;
  readonly shellContext: ShellContext | undefined;
  readonly contextRevision: number;
  readonly cwd: string;
  run(request: SessionRunRequest): Promise<SessionRunOutcome>;
}

export interface TerminalRunDeps {
  // The terminal's state, or nothing when the terminal is gone (or no longer the one addressed).
  state(terminalId: string): TerminalRunState | undefined;
  run(request: PromptedRunRequest): Promise<RunResult>;
  dialog?: ProcessPromptDialogService;
}

// The program and arguments as the terminal's machine runs them: inside a WSL distribution through wsl.exe.
export function programFor(context: ShellContext, executable: string, args: readonly string[]): { program: string; args: string[] } {
  if (isWslContext(context)) return { program: 'wsl.exe', args: ['-d', context.wslDistroName ?? '', executable, ...args] };
  return { program: executable, args: [...args] };
}

export async function runInTerminal(deps: TerminalRunDeps, terminalId: string, request: SessionRunRequest): Promise<SessionRunOutcome> {
  const state = deps.state(terminalId);
  if (!state) return { status: 'rejected', reason: 'unbound' };
  if (state.contextRevision !== request.contextRevision) return { status: 'rejected', reason: 'stale-context' };
  if (!state.isContextKnown || !state.shellContext) return { status: 'rejected', reason: 'unknown-context' };
  if (!state.cwd) return { status: 'rejected', reason: 'starting' };
  const { program, args } = programFor(state.shellContext, request.executable, request.args);
  const answers = deps.dialog ? withPromptDialog(deps.dialog, request.answers) : request.answers;
  try {
    const result = await deps.run({
      terminalId,
      shellContext: state.shellContext,
      cwd: state.cwd,
      program,
      args,
      answers,
      timeoutMs: request.timeoutMs,
      stdin: request.stdin,
      maxOutputBytes: request.maxOutputBytes,
    });
    return { status: 'ran', result };
  } catch {
    // The prompted runner turns every failure but a host's refusal into a result with exit code 1.
    return { status: 'rejected', reason: 'unreachable' };
  }
}

export interface GitRunOptions {
  timeoutMs: number;
  stdin?: string;
  maxOutputBytes?: number;
  answers?: AnswerHandlers;
}

// Runs git on the terminal with the revision it has now. A cut output that the caller set no limit for is
// never handed on half: it becomes an explanation instead.
export async function gitRunOutcome(terminal: GitTerminal, args: readonly string[], options: GitRunOptions): Promise<SessionRunOutcome> {
  const outcome = await terminal.run({
    executable: 'git',
    args: [...args],
    contextRevision: terminal.contextRevision,
    timeoutMs: options.timeoutMs,
    stdin: options.stdin,
    maxOutputBytes: options.maxOutputBytes,
    answers: options.answers,
  });
  if (outcome.status !== 'ran') return outcome;
  const result = outcome.result;
  if (result.truncated && options.maxOutputBytes === undefined) {
    const exitCode = result.exitCode === 0 ? 1 : result.exitCode;
    return { status: 'ran', result: { stdout: '', stderr: GIT_TRUNCATED_MESSAGE, exitCode, truncated: true } };
  }
  return outcome;
}

// As gitRunOutcome; nothing when the session refused the run.
export async function gitRun(terminal: GitTerminal, args: readonly string[], options: GitRunOptions): Promise<RunResult | undefined> {
  const outcome = await gitRunOutcome(terminal, args, options);
  return outcome.status === 'ran' ? outcome.result : undefined;
}

export function succeeded(result: RunResult | undefined): result is RunResult {
  return result !== undefined && result.exitCode === 0;
}

// Terminals with equal machine keys share one git installation and one file system.
export function machineKeyOf(context: ShellContext | undefined): string {
  const host = context?.host ?? '';
  const distro = context && isWslContext(context) ? (context.wslDistroName ?? '') : '';
  return JSON.stringify([host, distro]);
}

export function repositoryKey(machine: string, root: string): string {
  return `${machine}\0${root}`;
}
