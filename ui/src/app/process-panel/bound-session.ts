// The bound session: "the" terminal that side panels work on. It follows the focused terminal, or, while a
// panel holds it, stays on the terminal that had the focus then. Panels get a handle through which they run
// commands in the terminal's context, insert input, read its files and inspect and end its processes; every
// call is checked against the terminal's identity (id and session token), so nothing reaches a terminal that
// has changed meanwhile.
//
// Page thread; one per window.

import { DestroyRef, inject, Injectable, Injector } from '@angular/core';
import { BehaviorSubject, distinctUntilChanged, filter, map, merge, Observable, of, startWith, Subject, Subscription } from 'rxjs';
import { AppBus, BusMessage } from '../core/app-bus';
import { GridListService } from '../panes/grid-list.service';
import { ProcessTreeSnapshot } from '../core/services/process-commands';
import { RunResult, SessionFilesService } from '../core/services/session-services';
import { HostError } from '../bridge/host-error';
import { AnswerHandlers, PromptedCommandRunner, withPromptDialog } from '../questions/command-runs';
import { ProcessPromptDialogService } from '../questions/process-prompt-dialog';
import { createPathAdapter } from '../shell-integration/path-adapter';
import { isWslContext, ShellContext } from '../shell-integration/shell-context';
import { SessionRegistry } from '../terminal/session-registry';
import { TerminalActivity } from '../window/terminal-services';

export interface SessionIdentity {
  terminalId: string;
  sessionToken: string;
}

export type BindingMode = 'following' | 'held';
export type Runtime = 'active' | 'closing' | 'closed';

export type Binding =
  | { status: 'unbound' }
  | { status: 'active'; identity: SessionIdentity; mode: BindingMode }
  | { status: 'closing'; identity: SessionIdentity }
  | { status: 'closed'; identity: SessionIdentity };

export type RejectReason = 'unbound' | 'stale-context' | 'unknown-context' | 'starting' | 'unreachable';

export interface PanelRunRequest {
  executable: string;
  args?: string[];
  contextRevision: number;
  timeoutMs?: number;
  stdin?: string;
  maxOutputBytes?: number;
  answers?: AnswerHandlers;
}

export type PanelRunOutcome = { status: 'ran'; result: RunResult } | { status: 'rejected'; reason: RejectReason };
export type InsertOutcome = { status: 'inserted' } | { status: 'rejected'; reason: RejectReason | 'busy' };

// One terminal as the bound session reaches it.
export interface BoundTerminal {
  readonly sessionToken: string | undefined;
  readonly runtime$: Observable<Runtime>;
  shellContext(): ShellContext | undefined;
  contextRevision(): number;
  cwd(): string | undefined;
  // A command runs or a full-screen program has the screen.
  isBusy(): boolean;
  writeRaw(text: string): void;
  processTree(): Promise<ProcessTreeSnapshot>;
  terminateProcess(processId: number): Promise<void>;
}

export interface BoundSessionDeps {
  focus$: Observable<string>;
  // The registered terminals' ids, whenever they change.
  terminalIds$?: Observable<readonly string[]>;
  lookup(terminalId: string): BoundTerminal | undefined;
  run(request: {
    terminalId: string;
    shellContext: ShellContext;
    cwd: string;
    program: string;
    args: string[];
    answers?: AnswerHandlers;
    timeoutMs?: number;
    stdin?: string;
    maxOutputBytes?: number;
  }): Promise<RunResult>;
  promptHandlers(): AnswerHandlers;
  readTextFile(terminalId: string, path: string, maxBytes?: number): Promise<{ content: string; truncated: boolean }>;
  watch$(terminalId: string, path: string): Observable<void>;
}

export const NO_LONGER_ACTIVE = 'The bound session is no longer active.';
export const CONTEXT_UNKNOWN = "The bound session's context is not available (unknown shell).";
export const SESSION_ENDED = 'Bound session has ended.';

export interface SessionHandle {
  readonly identity: SessionIdentity;
  readonly mode: BindingMode;
  readonly cwd: string;
  readonly shellContext: ShellContext;
  readonly contextRevision: number;
  run(request: PanelRunRequest): Promise<PanelRunOutcome>;
  insertInput(text: string, contextRevision: number): InsertOutcome;
  readonly fs: {
    readTextFile(path: string, maxBytes?: number): Promise<{ content: string; truncated: boolean }>;
    normalizePath(path: string): string;
    displayPath(path: string): string;
    watch$(path: string): Observable<void>;
  };
  processTree(): Promise<ProcessTreeSnapshot>;
  terminateProcess(processId: number): Promise<void>;
}

export interface SessionEntryHandle {
  readonly terminalId: string;
  readonly shellContext: ShellContext | undefined;
  readonly contextRevision: number;
  run(request: PanelRunRequest): Promise<PanelRunOutcome>;
}

export type BoundSession = { status: 'active'; handle: SessionHandle } | Exclude<Binding, { status: 'active' }>;

export function sameBinding(a: Binding, b: Binding): boolean {
  if (a.status !== b.status) return false;
  if (a.status === 'unbound' || b.status === 'unbound') return true;
  if (a.identity.terminalId !== b.identity.terminalId || a.identity.sessionToken !== b.identity.sessionToken) return false;
  return a.status !== 'active' || b.status !== 'active' || a.mode === b.mode;
}

export class BoundSessionTracker {
  private readonly binding = new BehaviorSubject<Binding>({ status: 'unbound' });
  readonly binding$: Observable<Binding> = this.binding.pipe(distinctUntilChanged(sameBinding));
  readonly boundSession$: Observable<BoundSession>;
  readonly sessions$: Observable<SessionEntryHandle[]>;
  private mode: BindingMode = 'following';
  private lastFocused?: string;
  private following?: Subscription;
  private readonly subscription: Subscription;
  // Repeats of a focus are dropped; an unbinding forgets the last one so that the next focus binds again.
  private lastFocusSeen?: string;

  constructor(private readonly deps: BoundSessionDeps) {
    this.boundSession$ = this.binding$.pipe(
      map((binding) => (binding.status === 'active' ? { status: 'active' as const, handle: this.handleFor(binding) } : binding)),
    );
    this.sessions$ = (deps.terminalIds$ ?? of([])).pipe(map((ids) => this.sessionsOf(ids)));
    this.subscription = deps.focus$.subscribe((terminalId) => this.focused(terminalId));
  }

  get current(): Binding {
    return this.binding.value;
  }

  hold(): void {
    const binding = this.binding.value;
    if (binding.status !== 'active') return;
    this.mode = 'held';
    this.publish({ ...binding, mode: 'held' });
  }

  release(): void {
    this.mode = 'following';
    if (this.lastFocused !== undefined) this.bind(this.lastFocused);
    else this.publish({ status: 'unbound' });
  }

  dispose(): void {
    this.subscription.unsubscribe();
    this.following?.unsubscribe();
  }

  // A focus the stream may have missed (the terminal that had it before anyone listened).
  noticeFocus(terminalId: string | undefined): void {
    if (terminalId !== undefined) this.focused(terminalId);
  }

  private focused(terminalId: string): void {
    if (terminalId === this.lastFocusSeen) return;
    this.lastFocusSeen = terminalId;
    this.lastFocused = terminalId;
    if (this.mode === 'following') this.bind(terminalId);
  }

  private bind(terminalId: string): void {
    this.following?.unsubscribe();
    this.following = undefined;
    const terminal = this.deps.lookup(terminalId);
    const token = terminal?.sessionToken;
    if (!terminal || token === undefined) {
      this.publish({ status: 'unbound' });
      return;
    }
    const identity = { terminalId, sessionToken: token };
    this.following = terminal.runtime$.pipe(distinctUntilChanged()).subscribe((runtime) => {
      if (runtime === 'active') this.publish({ status: 'active', identity, mode: this.mode });
      else if (runtime === 'closing') this.publish({ status: 'closing', identity });
      else if (this.mode === 'held') {
        // A held terminal that ends lets go: the binding follows the focus again.
        this.mode = 'following';
        if (this.lastFocused === terminalId) {
          this.publish({ status: 'closed', identity });
        } else {
          this.lastFocusSeen = undefined;
          this.publish({ status: 'unbound' });
        }
      } else this.publish({ status: 'closed', identity });
    });
  }

  private publish(binding: Binding): void {
    if (!sameBinding(binding, this.binding.value)) this.binding.next(binding);
  }

  // The terminal behind an identity, while the binding is still on it and the registry holds the same shell.
  private live(identity: SessionIdentity): BoundTerminal | undefined {
    const binding = this.binding.value;
    if (binding.status !== 'active' || binding.identity.terminalId !== identity.terminalId || binding.identity.sessionToken !== identity.sessionToken)
      return undefined;
    const terminal = this.deps.lookup(identity.terminalId);
    return terminal && terminal.sessionToken === identity.sessionToken ? terminal : undefined;
  }

  private checked(identity: SessionIdentity): BoundTerminal {
    const terminal = this.live(identity);
    if (!terminal) throw new Error(NO_LONGER_ACTIVE);
    return terminal;
  }

  private checkedContext(identity: SessionIdentity): { terminal: BoundTerminal; context: ShellContext } {
    const terminal = this.checked(identity);
    const context = terminal.shellContext();
    if (!context) throw new Error(CONTEXT_UNKNOWN);
    return { terminal, context };
  }

  private target(
    identity: SessionIdentity,
    contextRevision: number,
    reach: (identity: SessionIdentity) => BoundTerminal | undefined = (id) => this.live(id),
  ): { terminal: BoundTerminal; context: ShellContext; cwd: string } | RejectReason {
    const terminal = reach(identity);
    if (!terminal) return 'unbound';
    if (terminal.contextRevision() !== contextRevision) return 'stale-context';
    const context = terminal.shellContext();
    if (!context) return 'unknown-context';
    const cwd = terminal.cwd();
    if (!cwd) return 'starting';
    return { terminal, context, cwd };
  }

  // The terminal behind an identity while the registry holds the same shell, bound or not.
  private registered(identity: SessionIdentity): BoundTerminal | undefined {
    const terminal = this.deps.lookup(identity.terminalId);
    return terminal && terminal.sessionToken === identity.sessionToken ? terminal : undefined;
  }

  private async runIn(
    identity: SessionIdentity,
    request: PanelRunRequest,
    reach: (identity: SessionIdentity) => BoundTerminal | undefined,
  ): Promise<PanelRunOutcome> {
    const target = this.target(identity, request.contextRevision, reach);
    if (typeof target === 'string') return { status: 'rejected', reason: target };
    const wsl = isWslContext(target.context);
    const program = wsl ? 'wsl.exe' : request.executable;
    const args = wsl ? ['-d', target.context.wslDistroName ?? '', request.executable, ...(request.args ?? [])] : [...(request.args ?? [])];
    try {
      const result = await this.deps.run({
        terminalId: identity.terminalId,
        shellContext: target.context,
        cwd: target.cwd,
        program,
        args,
        answers: request.answers ?? this.deps.promptHandlers(),
        timeoutMs: request.timeoutMs,
        stdin: request.stdin,
        maxOutputBytes: request.maxOutputBytes,
      });
      return { status: 'ran', result };
    } catch (error: unknown) {
      if (error instanceof HostError) return { status: 'rejected', reason: 'unreachable' };
      throw error;
    }
  }

  // A handle for every registered terminal, bound or not, checked against the shell it was made for.
  private sessionsOf(terminalIds: readonly string[]): SessionEntryHandle[] {
    return terminalIds.flatMap((terminalId) => {
      const token = this.deps.lookup(terminalId)?.sessionToken;
      if (token === undefined) return [];
      const identity = { terminalId, sessionToken: token };
      // eslint-disable-next-line @typescript-eslint/no-this-alias -- the handle's getters read the tracker anew at every access
      const tracker = this;
      return [
        {
          terminalId,
          get shellContext() {
            return tracker.registered(identity)?.shellContext();
          },
          get contextRevision() {
            return tracker.registered(identity)?.contextRevision() ?? -1;
          },
          run: (request: PanelRunRequest) => tracker.runIn(identity, request, (id) => tracker.registered(id)),
        },
      ];
    });
  }

  private handleFor(binding: Binding & { status: 'active' }): SessionHandle {
    const identity = binding.identity;
    // eslint-disable-next-line @typescript-eslint/no-this-alias -- the handle's getters and methods read the tracker anew at every call
    const tracker = this;
    const deps = this.deps;
    return {
      identity,
      mode: binding.mode,
      get cwd() {
        return tracker.live(identity)?.cwd() ?? '';
      },
      get shellContext(): ShellContext {
        const context = tracker.live(identity)?.shellContext();
        if (!context) throw new Error(SESSION_ENDED);
        return context;
      },
      get contextRevision() {
        return tracker.live(identity)?.contextRevision() ?? -1;
      },
      run(request) {
        return tracker.runIn(identity, request, (id) => tracker.live(id));
      },
      insertInput(text, contextRevision) {
        const target = tracker.target(identity, contextRevision);
        if (typeof target === 'string') return { status: 'rejected', reason: target };
        if (target.terminal.isBusy()) return { status: 'rejected', reason: 'busy' };
        target.terminal.writeRaw(text);
        return { status: 'inserted' };
      },
      fs: {
        async readTextFile(path, maxBytes) {
          tracker.checkedContext(identity);
          return deps.readTextFile(identity.terminalId, path, maxBytes);
        },
        normalizePath(path) {
          return createPathAdapter(tracker.checkedContext(identity).context).normalize(path);
        },
        displayPath(path) {
          return createPathAdapter(tracker.checkedContext(identity).context).render(path, { purpose: 'display' }) ?? path;
        },
        watch$(path) {
          tracker.checkedContext(identity);
          return deps.watch$(identity.terminalId, path);
        },
      },
      async processTree() {
        return tracker.checked(identity).processTree();
      },
      async terminateProcess(processId) {
        return tracker.checked(identity).terminateProcess(processId);
      },
    };
  }
}

type HostFact = { kind: string; focused?: boolean };

// The window's terminals as the bound session reaches them: the session registry's hosts.
@Injectable({
  providedIn: 'root',
  useFactory: () => {
    const registry = inject(SessionRegistry);
    const bus = inject(AppBus);
    const files = inject(SessionFilesService);
    const runner = inject(PromptedCommandRunner);
    const dialog = inject(ProcessPromptDialogService);
    const focus = new Subject<string>();
    const release = bus.listen<BusMessage<string>>('FocusTerminal', (message) => typeof message.payload === 'string' && focus.next(message.payload));
    const facts = new Subscription();
    const follow = (terminalId: string, facts$: Observable<unknown>) =>
      facts.add(
        (facts$ as Observable<HostFact>).pipe(filter((fact) => fact.kind === 'focusChanged' && fact.focused === true)).subscribe(() => focus.next(terminalId)),
      );
    for (const entry of registry.all()) follow(entry.terminalId, entry.host.facts$);
    facts.add(registry.registered$.subscribe((entry) => follow(entry.terminalId, entry.host.facts$)));
    const tracker = new BoundSessionService({
      focus$: focus.asObservable(),
      terminalIds$: merge(registry.registered$, bus.on$('TerminalRemoved')).pipe(
        startWith(undefined),
        map(() => registry.all().map((entry) => entry.terminalId)),
      ),
      lookup: (terminalId) => {
        const host = registry.get(terminalId)?.host;
        if (!host) return undefined;
        return {
          sessionToken: host.sessionToken,
          runtime$: host.runtime$.pipe(
            map((runtime) => (runtime.kind === 'closing' ? 'closing' : ['exited', 'closed', 'failed'].includes(runtime.kind) ? 'closed' : 'active')),
          ),
          shellContext: () => (host.model.state.isContextKnown ? host.model.state.shellContext : undefined),
          contextRevision: () => host.model.state.contextRevision,
          cwd: () => host.model.state.cwd,
          isBusy: () => host.model.state.isCommandRunning || host.machine.isInFullScreenMode(),
          writeRaw: (text) => host.writeRaw(text),
          processTree: () => host.getProcessTree(),
          terminateProcess: (processId) => host.terminateProcess(processId),
        };
      },
      run: (request) => runner.run(request),
      promptHandlers: () => withPromptDialog(dialog),
      readTextFile: (terminalId, path, maxBytes) => files.readTextFile(terminalId, path, maxBytes),
      watch$: (terminalId, path) => files.watchChanges$(terminalId, path),
    });
    inject(DestroyRef).onDestroy(() => {
      release();
      facts.unsubscribe();
      tracker.dispose();
    });
    // Made when a panel first needs it, which may be long after the window started: it starts from the terminal
    // that has the focus then.
    tracker.noticeFocus(inject(Injector).get(GridListService).getFocusedTerminalId());
    return tracker;
  },
})
export class BoundSessionService extends BoundSessionTracker {
  // Every cwdReported fact of the window's terminals.
  readonly cwdChanges$ = inject(TerminalActivity).cwdChanges$;
}
