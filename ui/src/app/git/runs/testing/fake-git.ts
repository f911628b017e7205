// Test doubles for the git layer: a terminal whose git runs are answered by a script of the test, with every
// call recorded, and a session source whose bound terminal the test moves.

import { BehaviorSubject } from 'rxjs';
import { PromptedRunRequest } from '../../../questions/command-runs';
import { ShellContext } from '../../../shell-integration/shell-context';
import { GitTerminal, RunResult, TerminalRunState } from '../git-run';
import { CheckedTerminal, GitSessions } from '../git-sessions';

export type GitAnswer = Partial<RunResult> | undefined;
// Answers one git run from its arguments (after the program); undefined answers exit code 0 with no output.
export type GitScript = (args: string[], request: PromptedRunRequest) => GitAnswer | Promise<GitAnswer>;

export const LOCAL: ShellContext = { shellType: 'Bash', backendOs: 'linux' };

export function ran(stdout = '', exitCode = 0, stderr = ''): Partial<RunResult> {
  return { stdout, exitCode, stderr };
}

export class FakeGitTerminal {
  readonly calls: PromptedRunRequest[] = [];
  state: TerminalRunState;
  script: GitScript = () => undefined;
  readonly terminal: GitTerminal;

  constructor(
    readonly terminalId = 'T1',
    context: ShellContext = LOCAL,
    cwd = '/home/me/repo',
  ) {
    this.state = { shellContext: context, contextRevision: 1, isContextKnown: true, cwd };
    this.terminal = this.handle();
  }

  // A new handle of the same terminal, as a new binding gives one.
  handle(): GitTerminal {
    return new CheckedTerminal(this.terminalId, () => this.state, {
      run: async (request) => {
        this.calls.push(request);
        const answer = await this.script(request.args ?? [], request);
        return { stdout: '', stderr: '', exitCode: 0, truncated: false, ...answer };
      },
    });
  }

  // The git arguments of every run so far, after "-C" and the root when a run had them.
  gitArgs(): string[][] {
    return this.calls.map((call) => call.args ?? []);
  }
}

export class FakeSessions implements Pick<GitSessions, 'bound$' | 'bound' | 'get' | 'sessions' | 'sessions$'> {
  readonly bound$ = new BehaviorSubject<GitTerminal | null>(null);
  readonly sessions$ = new BehaviorSubject<GitTerminal[]>([]);
  private readonly byId = new Map<string, GitTerminal>();

  bind(terminal: GitTerminal | null): void {
    if (terminal) this.add(terminal);
    this.bound$.next(terminal);
  }

  add(terminal: GitTerminal): void {
    if (!this.byId.has(terminal.terminalId)) {
      this.byId.set(terminal.terminalId, terminal);
      this.sessions$.next([...this.byId.values()]);
    }
  }

  remove(terminalId: string): void {
    this.byId.delete(terminalId);
    this.sessions$.next([...this.byId.values()]);
  }

  bound(): GitTerminal | null {
    return this.bound$.value;
  }

  get(terminalId: string): GitTerminal | undefined {
    return this.byId.get(terminalId);
  }

  sessions(): GitTerminal[] {
    return this.sessions$.value;
  }
}
