// Everything of one terminal pane that is not layout: the widget (through TerminalRenderer), the PtySession with
// its output bridge, the view-side state (TerminalMachine), the pane's runtime status and facts, attaching the
// widget to a pane element and detaching it again, and the snapshot that workspaces keep.
//
// Plain class on the page's thread; everything it talks to comes in through its environment, so that tests put
// in fakes of the core.

import { BehaviorSubject, Observable, Subject, Subscription, combineLatest, distinctUntilChanged, map, skip } from 'rxjs';
import { isHostError } from '../bridge/host-error';
import { FaultReporter, messageOf } from '../core/fault-reporter';
import { randomHex } from '../core/ids';
import { OtherVelto, ShellProfile, TerminalExit, VELTO_SESSION_TOKEN, sameReader } from '../core/host-records';
import { ProcessCommands, ProcessTreeSnapshot } from '../core/services/process-commands';
import { Platform, SettingsTree } from '../core/settings';
import { drawSparselyWhileFlooded } from './flood-frames';
import { BridgeMode, PtyOutputBridge, windowIsHidden } from './pty-output-bridge';
import { PtyResizer } from './pty-resizer';
import { readAlongPrompts } from './read-along-prompts';
import { ReadAlongView } from './read-along-view';
import { PtyFault, PtySession } from './pty-session';
import { rendererOptionsFrom } from './renderer-options';
import { RendererEnvironment, TerminalRenderer } from './terminal-renderer';
import { TerminalMachine } from './terminal-machine';
import { RESTORE_BOUNDARY, TerminalSnapshot, isValidSnapshot, snapshotOf, splitIdlePrompt } from './terminal-snapshot';
import { WebglContextPool } from './webgl-context-pool';
import { lineEditorSupportOf } from '../shell-integration/shell-support';
import { ClipboardAccess } from './clipboard-handler';
import { EditorAction } from './command-line-editor';
import { PromptMarkerRegistry } from './prompt-markers';
import { RevealRequest, SearchRequest } from './search-handler';
import { DesktopLinks, TerminalSemantics } from './terminal-semantics';
import { forecastFor } from './size-forecast';
import { pasteOnMiddleClick } from './middle-click-paste';
import { CommandEntry, ModelFact, TerminalModel, TerminalRecorder } from './terminal-model';
import { inNextTask } from '../bridge/next-task';

export const INTEGRATION_VERSION = '1.3.1';
const REFIT_DELAY_MS = 100;
const RESTORE_TIMER_MS = 100;
// A shell with integration announces itself within this time of its spawn, or the user hears of it.
export const HANDSHAKE_WATCH_MS = 10_000;

export type SessionRuntime =
  | { kind: 'allocated' }
  | { kind: 'starting' }
  | { kind: 'running' }
  // `refusal`: why the host refused to let this pane take the shell over.
  | { kind: 'takenOver'; takenBy: OtherVelto; refusal?: string }
  | { kind: 'exited'; exit: TerminalExit }
  | { kind: 'failed'; reason: string }
  | { kind: 'closing' }
  | { kind: 'closed' };

export type HostFact =
  | { kind: 'outputDegraded'; reason: 'chunksLost' | 'ackFailed'; detail: string }
  | { kind: 'handedBack' }
  | { kind: 'exited'; exit: TerminalExit }
  | { kind: 'outputReceived' }
  | { kind: 'shellAlreadyRuns' }
  | { kind: 'shellGone' }
  | { kind: 'focusChanged'; focused: boolean }
  | { kind: 'integrationMissing'; shellType: string }
  | ModelFact;

export interface Backend {
  os: Platform;
  // The paired machine that runs the terminal; absent for this machine.
  host?: string;
}

export interface SessionHostEnvironment {
  transport: ConstructorParameters<typeof PtySession>[0];
  processes: Pick<ProcessCommands, 'processTree' | 'terminateProcess' | 'terminateForegroundJob'>;
  settings: { readonly current: SettingsTree; readonly changes$: Observable<SettingsTree> };
  reporter: FaultReporter;
  pool: WebglContextPool;
  backend: Backend;
  isWindowHidden?: () => boolean;
  createGpuAddon?: RendererEnvironment['createGpuAddon'];
  // The desktop's clipboard; without one, copying and pasting do nothing.
  clipboard?: ClipboardAccess;
  desktop?: DesktopLinks;
  recorder?: TerminalRecorder;
  isMac?: boolean;
}

const NO_CLIPBOARD: ClipboardAccess = {
  readText: () => Promise.reject(new Error('No clipboard')),
  writeText: () => Promise.reject(new Error('No clipboard')),
};

export class SessionHost {
  readonly machine = new TerminalMachine();
  readonly pty: PtySession;
  readonly renderer: TerminalRenderer;
  readonly runtime$ = new BehaviorSubject<SessionRuntime>({ kind: 'allocated' });
  readonly facts$ = new Subject<HostFact>();
  readonly isWebglContextLost$: Observable<boolean>;
  readonly model: TerminalModel;
  readonly markers = new PromptMarkerRegistry();
  semantics?: TerminalSemantics;
  private handshakeWatch?: ReturnType<typeof setTimeout>;
  // Whether this pane may read along the shell that another client shows: true again whenever that client
  // changes, false once reading along failed or was stopped.
  private readonly canReadAlong$ = new BehaviorSubject(true);
  // This pane reads along: the shell is taken over and reading along may go on.
  readonly readsAlong$: Observable<boolean>;
  // The other clients that read along while this pane shows the shell.
  readonly readers$ = new BehaviorSubject<OtherVelto[]>([]);
  display: 'detached' | 'attached' = 'detached';

  private terminalIdValue?: string;
  private profile?: ShellProfile;
  private runningToken?: string;
  // Who showed the running shell when the pane opened, if somebody did.
  private shownBy?: OtherVelto;
  // The listeners of a pane that follows a shell shown elsewhere without an output bridge.
  private shownElsewhereReleases: (() => void)[] = [];
  private token?: string;
  private pendingRestore?: TerminalSnapshot;
  private bridge?: PtyOutputBridge;
  private readAlongRenderer?: TerminalRenderer;
  private bridgeRegistered = false;
  private restoreScheduled = false;
  private container?: HTMLDivElement;
  // Set while a widget sized before it opens waits for its opening: the readers of a shell started meanwhile
  // (with the profile they were started for) are made as it opens.
  private opensAfterStart = false;
  private semanticsOnOpen?: ShellProfile;
  private resizer?: PtyResizer;
  private startHeld = false;
  private focusOnAttach = false;
  private focusAskedAt: Element | null = null;
  private refitTimer?: ReturnType<typeof setTimeout>;
  private readonly subscriptions = new Subscription();
  private readonly releases: (() => void)[] = [];
  private closed = false;

  constructor(private readonly env: SessionHostEnvironment) {
    this.pty = new PtySession(env.transport, { host: env.backend.host, integrationVersion: INTEGRATION_VERSION });
    this.renderer = new TerminalRenderer(rendererOptionsFrom(env.settings.current), {
      pool: env.pool,
      os: env.backend.os,
      warn: (message) => env.reporter.warn(message, 'Renderer'),
      createGpuAddon: env.createGpuAddon,
    });
    this.isWebglContextLost$ = this.renderer.webglContextLost$.asObservable();
    this.model = new TerminalModel({ recorder: env.recorder });
    this.subscriptions.add(
      this.model.facts$.subscribe((fact) => {
        // The first prompt says the shell reads its input: what was typed before it goes now.
        if (fact.kind === 'promptReported') this.bridge?.shellReady();
        this.facts$.next(fact);
      }),
    );
    this.subscriptions.add(this.pty.faults$.subscribe((fault) => this.onPtyFault(fault)));
    this.readsAlong$ = combineLatest([this.runtime$, this.canReadAlong$]).pipe(
      map(([runtime, can]) => runtime.kind === 'takenOver' && can),
      distinctUntilChanged(),
    );
    this.releases.push(this.pty.onReaders((readers) => this.readers$.next(readers)));
  }

  get canReadAlong(): boolean {
    return this.canReadAlong$.value;
  }

  get runtime(): SessionRuntime {
    return this.runtime$.value;
  }

  get terminalId(): string | undefined {
    return this.terminalIdValue;
  }

  get sessionToken(): string | undefined {
    return this.token;
  }

  get isEnding(): boolean {
    const kind = this.runtime.kind;
    return kind === 'closing' || kind === 'closed';
  }

  get runsOnThisMachine(): boolean {
    return this.env.backend.host === undefined;
  }

  initialize(terminalId: string, profile: ShellProfile): void {
    if (!profile.shell_type) throw new Error('Shell profile must define a shell type.');
    this.terminalIdValue = terminalId;
    this.profile = profile;
    this.model.initialize(terminalId, profile.shell_type, profile, this.env.backend.os, this.env.backend.host);
  }

  get integrationEnabled(): boolean {
    return this.profile?.enable_shell_integration === true;
  }

  // The pane shows a shell that already runs: it attaches instead of spawning, with the shell's token.
  // `shownBy` names the client that showed it when the pane opened.
  showRunning(sessionToken: string, shownBy?: OtherVelto): void {
    this.runningToken = sessionToken;
    this.shownBy = shownBy;
  }

  // Keeps a valid snapshot with something to show, to be written into the widget before the shell's output.
  restore(snapshot: unknown): void {
    if (isValidSnapshot(snapshot) && snapshot.scrollback) this.pendingRestore = snapshot;
  }

  start(): void {
    const terminalId = this.terminalIdValue;
    const profile = this.profile;
    if (!terminalId || !profile) throw new Error('SessionHost must be initialized before start');
    if (this.runtime.kind !== 'allocated') return;
    this.setRuntime({ kind: 'starting' });
    if (this.runningToken) this.pendingRestore = undefined;
    this.begin(terminalId, profile, this.runningToken ? 'attach' : 'spawn');
  }

  // Makes the output bridge and the handlers of the widget, and opens the stream in `mode`.
  private begin(terminalId: string, profile: ShellProfile, mode: BridgeMode): void {
    this.token ??= this.runningToken ?? randomHex(16);
    this.model.setSessionToken(this.token);
    const spawnProfile: ShellProfile = { ...profile, env: { ...profile.env, [VELTO_SESSION_TOKEN]: this.token } };
    this.subscriptions.add(this.env.settings.changes$.pipe(skip(1)).subscribe((settings) => this.applySettings(settings)));
    this.bridge = new PtyOutputBridge(
      terminalId,
      this.pty,
      spawnProfile,
      mode,
      {
        // A retry may spawn where the pane first attached: the mode of this start decides.
        onSpawned: (startedMode) => {
          this.setRuntime({ kind: 'running' });
          if (startedMode === 'spawn') this.watchHandshake();
        },
        onReplayed: () => this.onReplayed(),
        onFailed: (error, failedMode) => this.onFailed(error, failedMode),
        onOutput: () => this.facts$.next({ kind: 'outputReceived' }),
        onExit: (exit) => this.onExit(exit),
        onTakenOver: (by) => {
          this.stopHandshakeWatch();
          this.showTakenOverBy(by);
        },
        onHandedBack: () => {
          if (this.runtime.kind === 'takenOver') this.facts$.next({ kind: 'handedBack' });
        },
      },
      this.env.isWindowHidden ?? windowIsHidden,
    );
    // Keys typed from now on reach the shell, held until it can take them.
    this.bridge.takeInput(this.renderer.terminal);
    // A restored pane's shell starts at once too; its output waits until the kept output is written above it.
    if (this.pendingRestore) {
      this.bridge.hold();
      this.registerBridge();
      this.scheduleRestore();
    } else {
      this.registerBridge();
    }
    // After the stream is asked for, so that the shell starts while this runs: its output comes in a later
    // task, when the readers of prompts, links and sequences are in place. A widget not opened yet gets them
    // as it opens, in this same task.
    if (this.opensAfterStart) this.semanticsOnOpen = profile;
    else this.startSemantics(profile);
  }

  // Follows a terminal that another client shows, from allocated only.
  startShownElsewhere(by: OtherVelto): void {
    const terminalId = this.terminalIdValue;
    if (!terminalId || !this.profile) throw new Error('SessionHost must be initialized before start');
    if (this.runtime.kind !== 'allocated') return;
    this.shownBy = by;
    this.followShownElsewhere(terminalId, by);
  }

  // Starts a failed or lost terminal again; a shell that ended by itself is not retried. A pane that only
  // followed a shell shown elsewhere gets its output bridge now.
  retry(): void {
    const runtime = this.runtime;
    const allowed = runtime.kind === 'failed' || (runtime.kind === 'exited' && runtime.exit.kind !== 'exited');
    const terminalId = this.terminalIdValue;
    if (!allowed || !terminalId || !this.profile || this.closed) return;
    const mode: BridgeMode = this.runsOnThisMachine ? 'spawn' : 'attach';
    this.setRuntime({ kind: 'starting' });
    if (this.bridge) {
      this.bridge.restart(mode);
      return;
    }
    this.dropShownElsewhereListeners();
    this.begin(terminalId, this.profile, mode);
  }

  // The pane could not be brought to life (the host's answer to a reopen failed): a pane still starting shows
  // the failure with its Retry instead of staying blank.
  failStart(error: unknown): void {
    if (this.runtime.kind !== 'starting') return;
    this.setRuntime({ kind: 'failed', reason: messageOf(error) });
  }

  close(endsShell: boolean): void {
    if (this.closed) return;
    this.closed = true;
    this.setRuntime({ kind: 'closing' });
    this.stopHandshakeWatch();
    this.detach();
    this.model.dispose();
    this.facts$.complete();
    this.resizer?.dispose();
    if (this.refitTimer !== undefined) clearTimeout(this.refitTimer);
    this.renderer.dispose();
    if (endsShell) this.pty.dispose();
    else this.pty.release();
    this.bridge?.dispose();
    this.semantics?.dispose();
    this.markers.dispose();
    this.releases.forEach((release) => release());
    this.dropShownElsewhereListeners();
    this.subscriptions.unsubscribe();
    this.setRuntime({ kind: 'closed' });
    this.runtime$.complete();
    this.canReadAlong$.complete();
    this.readers$.complete();
  }

  attach(element: HTMLElement): void {
    if (this.closed) return;
    // The widget measures its font when it opens, so it opens inside the page.
    if (this.renderer.opened) element.append(this.container!);
    else this.openWidget(element);
    this.display = 'attached';
    this.renderer.setVisible(true);
    this.resizer?.fit();
    if (this.focusOnAttach) {
      this.focusOnAttach = false;
      if (this.keyboardStayed()) this.renderer.terminal.focus();
    }
    if (this.pendingRestore && this.bridge) this.scheduleRestore();
    this.opensAfterStart = false;
    const profile = this.semanticsOnOpen;
    this.semanticsOnOpen = undefined;
    if (profile) this.startSemantics(profile);
  }

  // Sizes the widget, not opened yet, to what it will fit in `element` once it opens there; true when that size
  // is known. A shell started next then starts at its pane's size while the widget is built, and the widget's
  // fit at its opening finds nothing to change.
  sizeBeforeOpening(element: HTMLElement): boolean {
    if (this.closed || this.container || this.bridge) return false;
    const container = this.makeContainer(element);
    const terminal = this.renderer.terminal;
    const size = forecastFor(terminal.options, { cols: terminal.cols, rows: terminal.rows }, container);
    if (!size) return false;
    if (size.cols !== terminal.cols || size.rows !== terminal.rows) terminal.resize(size.cols, size.rows);
    this.opensAfterStart = true;
    return true;
  }

  detach(): void {
    this.container?.remove();
    this.display = 'detached';
    this.renderer.setVisible(false);
  }

  focus(): void {
    if (this.display === 'attached') this.renderer.terminal.focus();
    else {
      this.focusOnAttach = true;
      this.focusAskedAt = document.activeElement;
    }
  }

  // A focus asked for before the pane was shown (a pane just split off, whose widget opens a moment later) is
  // given when the widget opens only if the keyboard has not gone elsewhere meanwhile: keys typed into another
  // pane by then must not jump to this one halfway.
  private keyboardStayed(): boolean {
    const now = document.activeElement;
    return now === this.focusAskedAt || now === null || now === document.body;
  }

  blur(): void {
    this.focusOnAttach = false;
    this.renderer.terminal.blur();
  }

  setVisible(visible: boolean): void {
    this.renderer.setVisible(visible && this.display === 'attached');
  }

  scrollToBottom(): void {
    this.renderer.terminal.scrollToBottom();
  }

  // Writes text as if it was typed.
  writeRaw(text: string): void {
    if (this.semantics) this.semantics.writeRaw(text);
    else this.typeText(text);
  }

  // Through the output bridge, which keeps what comes while the shell cannot take it yet (starting, before its
  // first prompt, its kept output still being written); a pane without one writes straight to its session.
  private typeText(text: string): void {
    if (this.bridge) this.bridge.type(text);
    else this.pty.write(text);
  }

  clearBuffer(): void {
    this.renderer.terminal.clear();
  }

  paste(): Promise<void> {
    return this.semantics?.clipboard.paste() ?? Promise.resolve();
  }

  hasSelection(): boolean {
    return this.renderer.terminal.hasSelection();
  }

  // Selects the whole buffer, scrollback included.
  selectAll(): void {
    this.renderer.terminal.selectAll();
  }

  copy(): Promise<void> {
    return this.semantics?.copy() ?? Promise.resolve();
  }

  cut(): Promise<void> {
    return this.semantics?.cut() ?? Promise.resolve();
  }

  answerClipboardRead(allow: boolean): void {
    this.semantics?.clipboard.answerClipboardRead(allow);
  }

  // Terminals without shell integration have no editor: the action does nothing there.
  runEditorAction(name: EditorAction): void {
    this.semantics?.editor?.runEditorAction(name);
  }

  replaceInput(text: string, cursorIndex: number, execute: boolean): boolean {
    return this.semantics?.replaceInput(text, cursorIndex, execute) ?? false;
  }

  search(request: SearchRequest): void {
    this.semantics?.searchHandler.search(request);
  }

  reveal(match: RevealRequest): void {
    this.semantics?.searchHandler.reveal(match);
  }

  // The paths as command arguments of the current shell, joined by a space; paths it cannot take are left out.
  insertPaths(paths: readonly string[]): void {
    const rendered = paths.flatMap((path) => {
      const text = this.model.renderPathForInsertion(path);
      return text === undefined ? [] : [text];
    });
    if (rendered.length > 0) this.writeRaw(rendered.join(' '));
  }

  // The command whose prompt went above the view, which the pane header names.
  get commandOutOfView(): CommandEntry | undefined {
    return this.model.commands.all.find((entry) => entry.isFirstCommandOutOfViewport);
  }

  // Focuses the terminal and opens the command menu of the command out of view beside `anchor`.
  openCommandOutOfViewMenu(anchor: HTMLElement): void {
    const entry = this.commandOutOfView;
    if (!entry) return;
    this.focus();
    this.semantics?.openCommandMenu(entry, anchor);
  }

  recordAbortedCommand(): Promise<void> {
    return this.model.recordAbortedCommand(this.semantics?.buffer.readRunLine());
  }

  stopReadAlong(): void {
    this.pty.stopReadAlong();
  }

  // Shows the shell that another client shows, read-only, in `element`, with a widget of its own.
  readAlong(element: HTMLElement): { dispose(): void } {
    const terminalId = this.terminalIdValue;
    const renderer = new TerminalRenderer(rendererOptionsFrom(this.env.settings.current), {
      pool: this.env.pool,
      os: this.env.backend.os,
      warn: (message) => this.env.reporter.warn(message, 'Renderer'),
      createGpuAddon: this.env.createGpuAddon,
    });
    const view = new ReadAlongView(
      this.pty,
      renderer,
      {
        onFailed: (error) => {
          this.env.reporter.report(error, 'SessionHost', { operation: 'readAlong', terminalId });
          this.canReadAlong$.next(false);
        },
        onStopped: () => this.canReadAlong$.next(false),
      },
      this.env.isWindowHidden ?? windowIsHidden,
    );
    view.open(element);
    // With the shell integration the read-along widget draws its prompts too, from a model of its own.
    const profile = this.profile;
    const token = this.token ?? this.runningToken;
    const prompts =
      terminalId && profile?.shell_type && this.integrationEnabled && token
        ? readAlongPrompts(
            renderer.terminal,
            { terminalId, shellType: profile.shell_type, profile, sessionToken: token, os: this.env.backend.os, host: this.env.backend.host },
            { settings: () => this.env.settings.current, reporter: this.env.reporter },
          )
        : undefined;
    this.readAlongRenderer = renderer;
    return {
      dispose: () => {
        if (this.readAlongRenderer === renderer) this.readAlongRenderer = undefined;
        prompts?.dispose();
        view.dispose();
      },
    };
  }

  // The read-along widget while there is one, for whoever reads what it shows (the window's probes).
  get readAlongTerminal(): TerminalRenderer['terminal'] | undefined {
    return this.readAlongRenderer?.terminal;
  }

  snapshot(maxLines: number): TerminalSnapshot {
    if (maxLines > 0 && this.pendingRestore) return this.pendingRestore;
    return snapshotOf(this.renderer.terminal.buffer.active, maxLines, this.model.snapshotCommands());
  }

  getProcessTree(): Promise<ProcessTreeSnapshot> {
    return this.withTerminalId((id) => this.env.processes.processTree(id));
  }

  terminateProcess(processId: number): Promise<void> {
    return this.withTerminalId((id) => this.env.processes.terminateProcess(id, processId));
  }

  terminateForegroundJob(): Promise<void> {
    return this.withTerminalId((id) => this.env.processes.terminateForegroundJob(id));
  }

  private async withTerminalId<T>(call: (terminalId: string) => Promise<T>): Promise<T> {
    const terminalId = this.terminalIdValue;
    if (!terminalId) throw new Error('Session has no terminal id yet.');
    return call(terminalId);
  }

  private setRuntime(runtime: SessionRuntime): void {
    if (this.runtime$.closed) return;
    const before = this.runtime$.value;
    // A take-over anew, or by another client, may be read along again.
    if (runtime.kind === 'takenOver' && !(before.kind === 'takenOver' && sameReader(before.takenBy, runtime.takenBy))) {
      this.canReadAlong$.next(true);
    }
    this.runtime$.next(runtime);
  }

  private startSemantics(profile: ShellProfile): void {
    const terminal = this.renderer.terminal;
    const integration = profile.enable_shell_integration === true;
    if (integration) this.markers.setTerminal(terminal);
    this.semantics = new TerminalSemantics({
      terminal,
      search: this.renderer.search,
      machine: this.machine,
      model: this.model,
      markers: this.markers,
      settings: () => this.env.settings.current,
      reporter: this.env.reporter,
      clipboard: this.env.clipboard ?? NO_CLIPBOARD,
      desktop: this.env.desktop,
      isRemote: !this.runsOnThisMachine,
      isMac: this.env.isMac ?? this.env.backend.os === 'macos',
      terminalId: () => this.terminalIdValue,
      integration,
      lineEditor: lineEditorSupportOf(profile.shell_type),
      write: (text) => this.typeText(text),
      executeLineEditorAction: (name, payload) => this.pty.executeLineEditorAction(name, payload),
      scrollToBottom: () => terminal.scrollToBottom(),
      restoreCursorColor: () => this.renderer.restoreCursorColor(),
      paneElement: () => (this.display === 'attached' ? this.container : undefined),
      refit: () => this.resizer?.fit(),
    });
    this.semantics.start();
  }

  // A shell with integration that has not announced itself in time gives the fact integrationMissing.
  private watchHandshake(): void {
    this.stopHandshakeWatch();
    if (!this.integrationEnabled) return;
    this.handshakeWatch = setTimeout(() => {
      this.handshakeWatch = undefined;
      // A shell that drew no prompt in this time gets what was typed anyway.
      this.bridge?.shellReady();
      if (this.model.state.sessionCapabilities || this.closed) return;
      this.facts$.next({ kind: 'integrationMissing', shellType: this.profile?.shell_type ?? '' });
    }, HANDSHAKE_WATCH_MS);
  }

  private stopHandshakeWatch(): void {
    if (this.handshakeWatch !== undefined) clearTimeout(this.handshakeWatch);
    this.handshakeWatch = undefined;
  }

  // A widget that waits outside its pane has a size that the pane will not give it. Its shell starts once the
  // pane shows it, at the pane's size: a shell that starts wider than its widget wraps its first prompt (zsh
  // leaves its end-of-line mark at the top). Only before the stream opens.
  holdStart(): void {
    if (!this.bridgeRegistered) this.startHeld = true;
  }

  releaseStart(): void {
    if (!this.startHeld) return;
    this.startHeld = false;
    // A snapshot still to be written opens the stream itself once it is drawn.
    if (!this.pendingRestore) this.registerBridge();
  }

  private registerBridge(): void {
    if (this.startHeld || this.bridgeRegistered || !this.bridge || this.closed) return;
    this.bridgeRegistered = true;
    this.bridge.register(this.renderer.terminal);
  }

  private makeContainer(element: HTMLElement): HTMLDivElement {
    const container = this.container ?? document.createElement('div');
    container.className = 'session-host';
    container.style.width = '100%';
    container.style.height = '100%';
    // The terminal's size comes from the pane alone, and nothing drawn inside it reaches out: a changed row
    // (a key's echo) then restyles, lays out and repaints that row, not the pane and the page around it.
    container.style.contain = 'strict';
    this.container = container;
    element.append(container);
    return container;
  }

  private openWidget(element: HTMLElement): void {
    const container = this.makeContainer(element);
    const terminal = this.renderer.terminal;
    this.renderer.open(container);
    drawSparselyWhileFlooded(terminal, () => this.bridge?.progress);
    this.resizer = new PtyResizer(terminal, this.renderer.fit, this.pty, this.machine, () => this.bridge?.isReplaying ?? false);
    this.resizer.observe(container);
    this.trackWidget();
  }

  private trackWidget(): void {
    const terminal = this.renderer.terminal;
    const machine = this.machine;
    // The cursor moves at least once in every parse, and once per line of a flood: where it stands is read
    // once, in the task after the parse, so that the echo of a key is drawn without waiting for it.
    let tracking = true;
    let cursorQueued = false;
    const cursor = () => {
      if (cursorQueued) return;
      cursorQueued = true;
      inNextTask(() => {
        cursorQueued = false;
        if (!tracking) return;
        const buffer = terminal.buffer.active;
        const line = buffer.getLine(buffer.baseY + buffer.cursorY);
        machine.cursorPosition.set({
          viewport: { col: buffer.cursorX + 1, row: buffer.cursorY + 1 },
          col: buffer.cursorX + 1,
          row: buffer.baseY + buffer.cursorY + 1,
          char: line?.getCell(buffer.cursorX)?.getChars() ?? '',
        });
      });
    };
    const scroll = () => {
      const buffer = terminal.buffer.active;
      machine.scrolledLinesFromBottom.set(buffer.baseY - buffer.viewportY);
    };
    const disposables = [
      terminal.onCursorMove(cursor),
      terminal.onScroll(scroll),
      terminal.onWriteParsed(scroll),
      terminal.onSelectionChange(() => machine.hasSelection.set(terminal.hasSelection())),
      terminal.buffer.onBufferChange((buffer) => machine.isInFullScreenMode.set(buffer.type === 'alternate')),
    ];
    this.releases.push(() => {
      tracking = false;
      disposables.forEach((disposable) => disposable.dispose());
    });

    const input = terminal.textarea;
    if (input) {
      const focused = (state: boolean) => () => {
        if (machine.isFocused() === state) return;
        machine.isFocused.set(state);
        this.facts$.next({ kind: 'focusChanged', focused: state });
      };
      const onFocus = focused(true);
      const onBlur = focused(false);
      input.addEventListener('focus', onFocus);
      input.addEventListener('blur', onBlur);
      this.releases.push(() => {
        input.removeEventListener('focus', onFocus);
        input.removeEventListener('blur', onBlur);
      });
    }
    if (terminal.element) {
      this.releases.push(pasteOnMiddleClick(terminal.element, terminal, () => void this.semantics?.clipboard.paste('primary')));
    }
    const screen = terminal.element?.querySelector<HTMLElement>('.xterm-screen');
    if (screen) {
      // A selection made with the pointer is the primary selection once the button pressed here is let go.
      let pressedHere = false;
      const onDown = (event: MouseEvent) => {
        machine.selectionByPointer.set(event.button === 0);
        pressedHere = event.button === 0;
      };
      const onUp = (event: MouseEvent) => {
        if (event.button !== 0 || !pressedHere) return;
        pressedHere = false;
        void this.semantics?.clipboard.selectionToPrimary();
      };
      const onMove = (event: MouseEvent) => {
        const { cols, rows } = terminal;
        const box = screen.getBoundingClientRect();
        if (box.width <= 0 || box.height <= 0) return;
        const col = Math.min(cols, Math.max(1, Math.floor(((event.clientX - box.left) / box.width) * cols) + 1));
        const row = Math.min(rows, Math.max(1, Math.floor(((event.clientY - box.top) / box.height) * rows) + 1));
        const current = machine.mousePosition();
        if (current.viewport.col === col && current.viewport.row === row) return;
        const buffer = terminal.buffer.active;
        const line = buffer.getLine(buffer.viewportY + row - 1);
        machine.mousePosition.set({
          viewport: { col, row },
          col,
          row: buffer.viewportY + row,
          char: line?.getCell(col - 1)?.getChars() ?? '',
        });
      };
      screen.addEventListener('mousedown', onDown);
      screen.addEventListener('mousemove', onMove);
      // On the document: the button may be let go outside the terminal after a drag.
      document.addEventListener('mouseup', onUp);
      this.releases.push(() => {
        screen.removeEventListener('mousedown', onDown);
        screen.removeEventListener('mousemove', onMove);
        document.removeEventListener('mouseup', onUp);
      });
    }
  }

  private applySettings(settings: SettingsTree): void {
    this.renderer.setOptions(rendererOptionsFrom(settings));
    if (this.refitTimer !== undefined) clearTimeout(this.refitTimer);
    this.refitTimer = setTimeout(() => {
      this.refitTimer = undefined;
      if (this.display === 'attached') this.resizer?.fit();
    }, REFIT_DELAY_MS);
  }

  private onReplayed(): void {
    if (this.display === 'attached' && this.resizer) this.pty.replayed(this.resizer.sizeAfterHold());
    else this.pty.replayed();
  }

  private onExit(exit: TerminalExit): void {
    this.stopHandshakeWatch();
    this.setRuntime({ kind: 'exited', exit });
    this.facts$.next({ kind: 'exited', exit });
  }

  // The pane follows the terminal that another client shows: who shows it, its hand-back and its end. With an
  // output bridge, the bridge passes those on already.
  private followShownElsewhere(terminalId: string, by: OtherVelto, refusal?: string): void {
    this.stopHandshakeWatch();
    this.setRuntime(refusal === undefined ? { kind: 'takenOver', takenBy: by } : { kind: 'takenOver', takenBy: by, refusal });
    if (!this.bridge && this.shownElsewhereReleases.length === 0) {
      this.shownElsewhereReleases = [
        this.pty.onHandedBack(() => this.facts$.next({ kind: 'handedBack' })),
        this.pty.onExit((exit) => this.onExit(exit)),
        // A third client may take the shell from the one that showed it.
        this.pty.onTakenOver((other) => {
          if (this.runtime.kind === 'takenOver') this.showTakenOverBy(other);
        }),
      ];
    }
    this.pty
      .watchShownElsewhere(terminalId, by)
      .catch((error: unknown) => this.env.reporter.report(error, 'SessionHost', { operation: 'watchShownElsewhere', terminalId }));
  }

  // Names the client that shows the shell now; a refused take-over keeps saying why.
  private showTakenOverBy(by: OtherVelto): void {
    const refusal = this.runtime.kind === 'takenOver' ? this.runtime.refusal : undefined;
    this.setRuntime(refusal === undefined ? { kind: 'takenOver', takenBy: by } : { kind: 'takenOver', takenBy: by, refusal });
  }

  private dropShownElsewhereListeners(): void {
    const releases = this.shownElsewhereReleases;
    this.shownElsewhereReleases = [];
    releases.forEach((release) => release());
  }

  private onFailed(error: unknown, mode: BridgeMode): void {
    // The host keeps the shell for the client that borrowed it: it still runs there, so the pane goes on
    // following it and says why it could not take it.
    if (mode === 'attach' && isHostError(error, 'borrowed') && this.terminalIdValue) {
      this.followShownElsewhere(this.terminalIdValue, this.shownBy ?? {}, messageOf(error));
      return;
    }
    if (isHostError(error, 'shellAlreadyRuns')) {
      this.facts$.next({ kind: 'shellAlreadyRuns' });
      return;
    }
    if (mode === 'attach' && isHostError(error, 'sessionNotFound')) {
      this.facts$.next({ kind: 'shellGone' });
      return;
    }
    if (mode === 'attach' && isHostError(error, 'notConnected', 'connectionLost')) {
      this.onExit({ kind: 'connectionLost' });
      return;
    }
    this.setRuntime({ kind: 'failed', reason: messageOf(error) });
    this.env.reporter.report(error, 'SessionHost', { operation: 'start', terminalId: this.terminalIdValue });
  }

  private onPtyFault(fault: PtyFault): void {
    this.env.reporter.report(fault.error, 'Pty', { operation: fault.operation, ...fault.context });
    if (fault.operation === 'onData') {
      this.facts$.next({ kind: 'outputDegraded', reason: 'chunksLost', detail: messageOf(fault.error) });
    } else if (fault.operation === 'ack') {
      this.facts$.next({ kind: 'outputDegraded', reason: 'ackFailed', detail: messageOf(fault.error) });
    }
  }

  // Writes the pending snapshot into the attached widget on the earlier of the next frame and a short timer,
  // then starts the stream.
  private scheduleRestore(): void {
    if (this.restoreScheduled || this.display !== 'attached') return;
    this.restoreScheduled = true;
    let done = false;
    const run = () => {
      if (done) return;
      done = true;
      cancelAnimationFrame(frame);
      clearTimeout(timer);
      this.writeRestore();
    };
    const frame = requestAnimationFrame(run);
    const timer = setTimeout(run, RESTORE_TIMER_MS);
  }

  private writeRestore(): void {
    const snapshot = this.pendingRestore;
    this.pendingRestore = undefined;
    if (!snapshot?.scrollback || this.closed) {
      this.startOutput();
      return;
    }
    const terminal = this.renderer.terminal;
    // The shell may have started already: a size changed since is its size too.
    const fitted = this.resizer?.fitWidget();
    if (fitted && this.bridgeRegistered) this.resizer!.send(fitted);
    this.model.beginRestore();
    const { scrollback, idlePromptId } = splitIdlePrompt(snapshot.scrollback);
    terminal.write(`${scrollback}\r\n\u001b[8m${RESTORE_BOUNDARY}\u001b[0m`, () => this.drawRestoreBoundary());
    const ending = this.env.backend.os === 'windows' ? `${'\r\n'.repeat(terminal.rows)}\u001b[H` : '\r\n';
    terminal.write(ending, () => {
      if (this.isEnding || this.closed) return;
      this.model.commands.replace(snapshot.commands.filter((command) => command.id !== idlePromptId));
      this.markers.anchorRestoredMarkers();
      this.model.endRestore();
      this.startOutput();
    });
  }

  // The kept output is written: the shell's own output follows it.
  private startOutput(): void {
    this.bridge?.release();
    this.registerBridge();
  }

  private drawRestoreBoundary(): void {
    if (this.closed) return;
    const terminal = this.renderer.terminal;
    const marker = terminal.registerMarker(0);
    if (!marker) return;
    const decoration = terminal.registerDecoration({ marker, width: terminal.cols });
    const colour = this.renderer.options.widget.theme?.foreground ?? 'currentColor';
    decoration?.onRender((element) => {
      element.classList.add('restore-boundary');
      element.style.pointerEvents = 'none';
      if (element.firstChild) return;
      const line = document.createElement('div');
      line.style.cssText = `position:absolute;left:0;right:0;top:50%;height:1px;background:${colour};opacity:0.25`;
      element.append(line);
    });
  }
}
