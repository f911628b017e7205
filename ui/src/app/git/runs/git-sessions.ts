// The terminals that the git panel works with: the bound terminal (the one with the focus) and every terminal
// of the window, each as a GitTerminal whose runs are checked against the terminal as it is when they start.
//
// The window's services give the bound terminal through GIT_SESSIONS; the default follows the focus over the
// session registry (the "FocusTerminal" bus messages and the panes' focus facts). Page thread.

import { inject, InjectionToken } from '@angular/core';
import { BehaviorSubject, distinctUntilChanged, Observable, Subscription } from 'rxjs';
import { AppBus } from '../../core/app-bus';
import { PromptedCommandRunner } from '../../questions/command-runs';
import { ProcessPromptDialogService } from '../../questions/process-prompt-dialog';
import { SessionHost } from '../../terminal/session-host';
import { RegisteredSession, SessionRegistry } from '../../terminal/session-registry';
import { ShellContext } from '../../shell-integration/shell-context';
import { GitTerminal, runInTerminal, SessionRunOutcome, SessionRunRequest, TerminalRunDeps, TerminalRunState } from './git-run';

export interface GitSessions {
  // The bound terminal, a new handle whenever the binding changes; null while no terminal is bound.
  readonly bound$: Observable<GitTerminal | null>;
  bound(): GitTerminal | null;
  // Every terminal of the window.
  readonly sessions$: Observable<GitTerminal[]>;
  sessions(): GitTerminal[];
  get(terminalId: string): GitTerminal | undefined;
}

// A terminal whose runs are refused once it is gone, its pane holds another session, its shell is ending, or
// (for the bound handle) it is no longer bound.
export class CheckedTerminal implements GitTerminal {
  constructor(
    readonly terminalId: string,
    private readonly read: () => TerminalRunState | undefined,
    private readonly deps: Omit<TerminalRunDeps, 'state'>,
  ) {}

  get shellContext(): ShellContext | undefined {
    return this.read()?.shellContext;
  }

  get contextRevision(): number {
    return this.read()?.contextRevision ?? -1;
  }

  get cwd(): string {
    return this.read()?.cwd ?? '';
  }

  run(request: SessionRunRequest): Promise<SessionRunOutcome> {
    return runInTerminal({ ...this.deps, state: () => this.read() }, this.terminalId, request);
  }
}

interface Tracked {
  host: SessionHost;
  handle: GitTerminal;
  watch: Subscription;
}

export class RegistryGitSessions implements GitSessions {
  private readonly tracked = new Map<string, Tracked>();
  private readonly list$ = new BehaviorSubject<GitTerminal[]>([]);
  private readonly boundId$ = new BehaviorSubject<string | null>(null);
  private readonly bound$$ = new BehaviorSubject<GitTerminal | null>(null);
  readonly bound$ = this.bound$$.asObservable();
  readonly sessions$ = this.list$.asObservable();

  constructor(
    private readonly registry: SessionRegistry,
    bus: AppBus,
    private readonly deps: Omit<TerminalRunDeps, 'state'>,
  ) {
    for (const entry of registry.all()) this.track(entry);
    registry.registered$.subscribe((entry) => this.track(entry));
    bus.listen('FocusTerminal', (message) => {
      if (typeof message.payload === 'string') this.boundId$.next(message.payload);
    });
    bus.listen('TerminalRemoved', (message) => {
      const payload = message.payload as string | { terminalId?: string } | undefined;
      const id = typeof payload === 'string' ? payload : payload?.terminalId;
      if (id) this.untrack(id);
    });
    this.boundId$.pipe(distinctUntilChanged()).subscribe((id) => this.bind(id));
  }

  bound(): GitTerminal | null {
    return this.bound$$.value;
  }

  sessions(): GitTerminal[] {
    return this.list$.value;
  }

  get(terminalId: string): GitTerminal | undefined {
    return this.tracked.get(terminalId)?.handle;
  }

  // The terminal's state while the registry still holds the same session host and its shell is not ending.
  private stateOf(terminalId: string, host: SessionHost): TerminalRunState | undefined {
    const entry = this.registry.get(terminalId);
    if (!entry || entry.host !== host || host.isEnding) return undefined;
    const state = host.model.state;
    return {
      shellContext: state.shellContext,
      contextRevision: state.contextRevision,
      isContextKnown: state.isContextKnown,
      cwd: state.cwd,
    };
  }

  private track(entry: RegisteredSession): void {
    this.tracked.get(entry.terminalId)?.watch.unsubscribe();
    const host = entry.host;
    const handle = new CheckedTerminal(entry.terminalId, () => this.stateOf(entry.terminalId, host), this.deps);
    const watch = entry.host.facts$.subscribe((fact) => {
      if (fact.kind === 'focusChanged' && fact.focused) this.boundId$.next(entry.terminalId);
    });
    this.tracked.set(entry.terminalId, { host, handle, watch });
    this.list$.next([...this.tracked.values()].map((tracked) => tracked.handle));
    if (this.boundId$.value === entry.terminalId) this.bind(entry.terminalId);
  }

  private untrack(terminalId: string): void {
    const tracked = this.tracked.get(terminalId);
    if (!tracked) return;
    tracked.watch.unsubscribe();
    this.tracked.delete(terminalId);
    this.list$.next([...this.tracked.values()].map((entry) => entry.handle));
    if (this.boundId$.value === terminalId) this.bind(terminalId);
  }

  private bind(terminalId: string | null): void {
    const tracked = terminalId === null ? undefined : this.tracked.get(terminalId);
    if (!tracked || terminalId === null) {
      if (this.bound$$.value !== null) this.bound$$.next(null);
      return;
    }
    // The bound handle refuses runs once the focus has moved on.
    const handle = new CheckedTerminal(terminalId, () => (this.boundId$.value === terminalId ? this.stateOf(terminalId, tracked.host) : undefined), this.deps);
    this.bound$$.next(handle);
  }
}

export const GIT_SESSIONS = new InjectionToken<GitSessions>('GitSessions', {
  providedIn: 'root',
  factory: () => {
    const runner = inject(PromptedCommandRunner);
    return new RegistryGitSessions(inject(SessionRegistry), inject(AppBus), {
      run: (request) => runner.run(request),
      dialog: inject(ProcessPromptDialogService),
    });
  },
});
