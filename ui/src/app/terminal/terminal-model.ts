// What the shell integration tells about one terminal: the input line being edited, the running command, the
// working directory, the stack of shell contexts (a nested shell entered with ssh or sudo pushes one), the
// commands at its prompts, and the facts that panels, notifications and the history take from it.
//
// Plain class on the page's thread; owned by the terminal's SessionHost.

import { BehaviorSubject, Subject } from 'rxjs';
import { createPathAdapter, PathAdapter } from '../shell-integration/path-adapter';
import { BackendOs, contextFromReport, initialShellContext, ProfileFacts, ShellContext, ShellType } from '../shell-integration/shell-context';
import { HandshakeShell, handleOsc733, Osc733Outcome, ReportFields, SessionCapabilities } from './integration-reports';
import { ModelCommand } from './terminal-snapshot';

// First words of commands that start another shell, whose reports belong to a context of their own.
export const SHELL_ENTERING_COMMANDS: ReadonlySet<string> = new Set([
  'ssh',
  'wsl',
  'wsl.exe',
  'su',
  'sudo',
  'doas',
  'sh',
  'bash',
  'zsh',
  'fish',
  'nu',
  'pwsh',
  'powershell',
  'cmd',
  'docker',
  'podman',
  'kubectl',
  'nix-shell',
  'nix',
  'chroot',
  'tmux',
  'screen',
]);

export const EXPECTED_CURSOR_MS = 1000;
// The user hears of untrusted reports once, at this count.
export const UNTRUSTED_WARNING_COUNT = 3;

export interface InputState {
  text: string;
  cursorIndex: number;
  maxCursorIndex: number;
}

export interface TerminalModelState {
  terminalId?: string;
  shellContext?: ShellContext;
  cwd?: string;
  title?: string;
  input: InputState;
  isCommandRunning: boolean;
  commandStartTime?: number;
  sessionCapabilities?: SessionCapabilities;
  contextRevision: number;
  isContextKnown: boolean;
  hasUnreadNotification: boolean;
}

export interface CompletedCommand {
  command: string;
  duration: number;
  directory: string;
  returnCode?: number;
  commandExists: boolean;
}

export interface AbortedCommand {
  command: string;
  directory: string;
  duration: number;
}

// Where the history takes the user's commands and directories from; only commands of the base context reach it.
export interface TerminalRecorder {
  commandCompleted(command: CompletedCommand, context: ShellContext): void;
  cwdChanged(cwd: string, context: ShellContext): void;
  // Settles once the command is written.
  commandAborted(command: AbortedCommand, context: ShellContext): Promise<void> | void;
}

export interface BlockRange {
  beginBufferLine: number;
  endBufferLine: number;
}

export type ModelFact =
  | { kind: 'busyChanged'; isBusy: boolean }
  | { kind: 'titleChanged'; title: string | undefined }
  | { kind: 'commandCompleted'; command: CompletedCommand }
  | { kind: 'cwdReported'; cwd: string }
  | { kind: 'promptReported' }
  | { kind: 'untrustedSequencesIgnored'; count: number }
  | { kind: 'notificationRequested'; message: string; title?: string }
  | { kind: 'clipboardReadRequested' }
  | { kind: 'clipboardReadExpired' }
  | { kind: 'fullScreenChanged'; active: boolean }
  | { kind: 'paddingChanged'; removed: boolean }
  | { kind: 'linkCopied'; target: string }
  | { kind: 'searchResult'; result: unknown }
  | { kind: 'filterBlockRequested'; range: BlockRange }
  | { kind: 'composerRequested'; text: string; cursorIndex: number }
  | { kind: 'commandHistoryRequested' }
  // The user typed into the terminal: whoever keeps its unread mark clears it.
  | { kind: 'unreadCleared' };

// One prompt: who and where it was drawn, and (once the next prompt came) the report that ended its command.
export class CommandEntry implements ModelCommand {
  data: Record<string, string> = {};
  isFirstCommandOutOfViewport = false;
  // The line began with white space when it was run, which keeps it out of the history where the user asks so.
  // Bash reports such a line without that space when its own history left it out.
  ranWithLeadingSpace = false;
  // Written to the history as aborted when the window quit: its prompt report, should it still come, must not
  // write it a second time.
  recordedAsAborted = false;
  // Came back from a snapshot: its shell is gone, so the next shell's first prompt report ends nothing of it.
  restored = false;

  constructor(
    readonly id: string,
    public directory: string,
    public machine: string,
    public user: string,
  ) {}

  get command(): string | undefined {
    return this.data['command'];
  }

  get duration(): number | undefined {
    return integerOf(this.data['duration']);
  }

  get returnCode(): number | undefined {
    return integerOf(this.data['returnCode']);
  }

  get commandExists(): boolean {
    return this.data['commandExists'] === 'true';
  }

  // Still running when its window quit: it has a duration but no return code, and is no success.
  get aborted(): boolean {
    return this.data[ABORTED_FIELD] === 'true';
  }

  get isIntegrationBootstrap(): boolean {
    return (this.command ?? '').includes('shell-integration');
  }

  // The snapshot's view of the entry.
  get bootstrap(): boolean {
    return this.isIntegrationBootstrap;
  }
}

// The field a snapshot sets on the command that was still running.
export const ABORTED_FIELD = 'aborted';

function integerOf(text: string | undefined): number | undefined {
  if (text === undefined || !/^\s*-?\d+\s*$/.test(text)) return undefined;
  return Number.parseInt(text, 10);
}

// The commands of one terminal, one entry per prompt.
export class TerminalCommandList {
  private entries: CommandEntry[] = [];
  // The first entry of each id: the prompts on the screen are looked up at every render, and a shell that ran
  // all day holds thousands of entries, the screen's the newest of them.
  private byId = new Map<string, CommandEntry>();
  readonly changes$ = new Subject<void>();

  get all(): readonly CommandEntry[] {
    return this.entries;
  }

  get last(): CommandEntry | undefined {
    return this.entries[this.entries.length - 1];
  }

  find(id: string): CommandEntry | undefined {
    return this.byId.get(id);
  }

  append(entry: CommandEntry): void {
    this.entries.push(entry);
    if (!this.byId.has(entry.id)) this.byId.set(entry.id, entry);
    this.changes$.next();
  }

  replace(commands: readonly ModelCommand[]): void {
    this.entries = commands.map((command) => {
      const entry = new CommandEntry(command.id, command.directory, command.machine, command.user);
      entry.data = { ...command.data };
      entry.restored = true;
      return entry;
    });
    this.byId = new Map();
    for (const entry of this.entries) if (!this.byId.has(entry.id)) this.byId.set(entry.id, entry);
    this.changes$.next();
  }

  changed(): void {
    this.changes$.next();
  }
}

// After a cursor move of its own the interface knows where the cursor will be before the shell redraws it.
export class ExpectedCursor {
  private index?: number;
  private since = 0;

  constructor(private readonly now: () => number) {}

  expect(index: number): void {
    this.index = index;
    this.since = this.now();
  }

  discard(): void {
    this.index = undefined;
  }

  // The expected index while it holds, else nothing.
  current(): number | undefined {
    if (this.index === undefined) return undefined;
    if (this.now() - this.since > EXPECTED_CURSOR_MS) this.index = undefined;
    return this.index;
  }

  // Follows a change of the input text: a pure insertion or deletion before the index shifts it, any other
  // change drops it.
  textChanged(before: string, after: string): void {
    const index = this.current();
    if (index === undefined || before === after) return;
    let start = 0;
    while (start < before.length && start < after.length && before[start] === after[start]) start++;
    let endBefore = before.length;
    let endAfter = after.length;
    while (endBefore > start && endAfter > start && before[endBefore - 1] === after[endAfter - 1]) {
      endBefore--;
      endAfter--;
    }
    const removed = endBefore - start;
    const inserted = endAfter - start;
    if (removed > 0 && inserted > 0) {
      this.discard();
      return;
    }
    if (start >= index) return;
    if (inserted > 0) this.index = index + inserted;
    else if (start + removed <= index) this.index = index - removed;
    else this.discard();
  }
}

interface ContextEntry {
  context?: ShellContext;
  capabilities?: SessionCapabilities;
  pathAdapter?: PathAdapter;
  revision: number;
  // A shell with an integration of its own that announced itself while a command ran (for example after ssh).
  nested?: boolean;
  // The machine and user of the first prompt reported under this entry.
  identity?: string;
}

// Who drew a prompt: its machine and user; none when the report names neither.
function identityOf(fields: ReportFields | undefined): string | undefined {
  const machine = fields?.['machine']?.trim() ?? '';
  const user = fields?.['user']?.trim() ?? '';
  return machine || user ? `${user}@${machine}` : undefined;
}

export interface ModelEnvironment {
  recorder?: TerminalRecorder;
  now?: () => number;
}

function adapterOf(context: ShellContext | undefined): PathAdapter | undefined {
  if (!context) return undefined;
  try {
    return createPathAdapter(context);
  } catch {
    return undefined;
  }
}

// The command as the history takes it: with the leading space it was run with, which the shell's report may
// have lost.
function asRan(entry: CommandEntry, command: string): string {
  return entry.ranWithLeadingSpace && !/^\s/.test(command) ? ` ${command}` : command;
}

function firstWord(text: string): string {
  const word = text.trim().split(/\s+/)[0] ?? '';
  return word.toLowerCase();
}

export class TerminalModel {
  readonly commands = new TerminalCommandList();
  readonly facts$ = new Subject<ModelFact>();
  readonly state$: BehaviorSubject<TerminalModelState>;
  readonly expectedCursor: ExpectedCursor;
  private stack: ContextEntry[] = [];
  private initialContext?: ShellContext;
  private nextRevision = 1;
  private untrusted = 0;
  private restoring = false;
  private token?: string;
  private disposed = false;
  private readonly now: () => number;

  constructor(private readonly env: ModelEnvironment = {}) {
    this.now = env.now ?? Date.now;
    this.expectedCursor = new ExpectedCursor(this.now);
    this.state$ = new BehaviorSubject<TerminalModelState>({
      input: { text: '', cursorIndex: 0, maxCursorIndex: 0 },
      isCommandRunning: false,
      contextRevision: 0,
      isContextKnown: false,
      hasUnreadNotification: false,
    });
  }

  get state(): TerminalModelState {
    return this.state$.value;
  }

  get sessionToken(): string | undefined {
    return this.token;
  }

  get isRestoring(): boolean {
    return this.restoring;
  }

  get untrustedSequenceCount(): number {
    return this.untrusted;
  }

  // The contexts from the base outwards; the last one is the innermost.
  get contextDepth(): number {
    return this.stack.length;
  }

  get pathAdapter(): PathAdapter | undefined {
    return adapterOf(this.state.shellContext);
  }

  // The cursor index that edits start from: the expected one while it holds, else the reported one.
  get editingCursorIndex(): number {
    return this.expectedCursor.current() ?? this.state.input.cursorIndex;
  }

  initialize(terminalId: string, shellType: ShellType, profile: Partial<ProfileFacts>, backendOs: BackendOs, host?: string): void {
    const context = initialShellContext({ ...profile, shell_type: shellType }, backendOs, host);
    this.initialContext = context;
    this.stack = [{ context, pathAdapter: adapterOf(context), revision: this.takeRevision() }];
    this.update({ terminalId });
    this.publishContext();
  }

  setSessionToken(token: string): void {
    this.token = token;
  }

  handleOsc733(payload: string): Osc733Outcome {
    return handleOsc733(payload, this);
  }

  // A report that did not carry this terminal's token.
  recordUntrustedSequence(): void {
    this.untrusted++;
    if (this.untrusted === UNTRUSTED_WARNING_COUNT) {
      this.report({ kind: 'untrustedSequencesIgnored', count: UNTRUSTED_WARNING_COUNT });
    }
  }

  applyHandshake(capabilities: SessionCapabilities, shell: HandshakeShell): void {
    const known = this.state.shellContext ?? this.initialContext;
    const context = known ? contextFromReport(shell, known) : undefined;
    const top = this.stack[this.stack.length - 1];
    // Announced while a command runs, over the base or over the unknown context that the command entered.
    const nested = this.state.isCommandRunning && (top?.context !== undefined || this.stack.length > 1);
    const entry: ContextEntry = {
      context,
      capabilities,
      pathAdapter: adapterOf(context),
      revision: this.takeRevision(),
      ...(nested ? { nested } : {}),
    };
    if (this.state.isCommandRunning && top?.context) this.stack.push(entry);
    else if (this.stack.length > 0) this.stack[this.stack.length - 1] = entry;
    else this.stack.push(entry);
    this.publishContext();
  }

  // The prompt report that ends the running command and opens the next prompt.
  promptReported(fields: ReportFields | undefined): void {
    const duration = this.getCommandDuration();
    const identity = identityOf(fields);
    this.popContextOnPrompt(identity);
    const top = this.stack[this.stack.length - 1];
    if (top && identity !== undefined) top.identity ??= identity;
    this.endCommand();
    this.report({ kind: 'promptReported' });
    if (!fields) return;
    const withDuration = { ...fields };
    if (duration !== undefined) withDuration['duration'] = String(duration);
    this.updateCommand(withDuration);
    const directory = fields['directory'];
    if (directory !== undefined && directory.trim()) this.updateCwd(directory);
  }

  getCommandDuration(): number | undefined {
    const start = this.state.commandStartTime;
    return this.state.isCommandRunning && start !== undefined ? Math.max(0, this.now() - start) : undefined;
  }

  startCommand(text?: string): void {
    const last = this.commands.last;
    if (last && text !== undefined) {
      last.data = { ...last.data, command: text.trim() };
      last.ranWithLeadingSpace = /^\s/.test(text);
      this.commands.changed();
    }
    this.expectedCursor.discard();
    const wasBusy = this.state.isCommandRunning;
    this.update({
      isCommandRunning: true,
      commandStartTime: this.now(),
      input: { text: '', cursorIndex: 0, maxCursorIndex: 0 },
    });
    if (!wasBusy) this.report({ kind: 'busyChanged', isBusy: true });
    if (this.stack.length === 1 && text !== undefined) {
      const word = firstWord(text);
      // A path to a shell names no shell to enter here: only the bare command word counts.
      if (!word.includes('/') && !word.includes('\\') && SHELL_ENTERING_COMMANDS.has(word)) {
        this.stack.push({ revision: this.takeRevision() });
        this.publishContext();
      }
    }
  }

  // A nested shell with an integration of its own reports its own prompts: they keep its context, so that its
  // folders and commands are not taken for the outer shell's. A prompt drawn by the machine and user of a shell
  // below it ends it. Where prompts name no machine or user, or the nested shell's are the same as the outer
  // one's, the next prompt ends the nested context as for any command.
  private popContextOnPrompt(identity: string | undefined): void {
    const top = this.stack[this.stack.length - 1];
    const below = this.stack.slice(0, -1);
    if (top?.nested && identity !== undefined && below.some((entry) => entry.identity !== undefined)) {
      const outer = below.map((entry) => entry.identity).lastIndexOf(identity);
      if (outer < 0 || top.identity === identity) return;
      this.stack.length = outer + 1;
      this.stack[outer].revision = this.takeRevision();
      this.publishContext();
      return;
    }
    this.popContextOnCommandEnd();
  }

  popContextOnCommandEnd(): void {
    if (this.stack.length <= 1) return;
    this.stack.pop();
    const top = this.stack[this.stack.length - 1];
    top.revision = this.takeRevision();
    this.publishContext();
  }

  endCommand(): void {
    const wasBusy = this.state.isCommandRunning;
    const hadTitle = this.state.title !== undefined;
    this.update({ isCommandRunning: false, commandStartTime: undefined, title: undefined });
    if (wasBusy) this.report({ kind: 'busyChanged', isBusy: false });
    if (hadTitle) this.report({ kind: 'titleChanged', title: undefined });
  }

  updateCommand(fields: ReportFields): void {
    const id = fields['id'] ?? '';
    if (this.commands.find(id)) return;
    // A restored entry was ended by its own shell (or by the quit); the report belongs to the new shell.
    const last = this.commands.last?.restored ? undefined : this.commands.last;
    let completed: CompletedCommand | undefined;
    if (last) {
      last.data = { ...fields };
      const command = last.command;
      if (command && last.directory) {
        completed = {
          command,
          duration: last.duration ?? 0,
          directory: last.directory,
          returnCode: last.returnCode,
          commandExists: last.commandExists,
        };
      }
    }
    this.commands.append(new CommandEntry(id, fields['directory'] ?? '', fields['machine'] ?? '', fields['user'] ?? ''));
    if (!completed || !last) return;
    const context = this.state.shellContext;
    if (this.stack.length === 1 && context && !last.recordedAsAborted) {
      this.env.recorder?.commandCompleted({ ...completed, command: asRan(last, completed.command) }, context);
    }
    this.report({ kind: 'commandCompleted', command: completed });
  }

  updateCwd(directory: string): void {
    const adapter = this.pathAdapter;
    let cwd: string;
    try {
      if (!adapter) throw new Error('No path adapter');
      cwd = adapter.normalize(directory);
    } catch {
      this.update({ cwd: directory });
      return;
    }
    const changed = cwd !== this.state.cwd;
    this.update({ cwd });
    let rendered: string | undefined;
    try {
      rendered = adapter.render(cwd, { purpose: 'backend_fs' });
    } catch {
      rendered = undefined;
    }
    if (rendered !== undefined) this.report({ kind: 'cwdReported', cwd: rendered });
    const context = this.state.shellContext;
    if (changed && this.stack.length === 1 && context) this.env.recorder?.cwdChanged(cwd, context);
  }

  updateInput(input: Partial<InputState>): void {
    const before = this.state.input;
    // Object.assign, not a spread: the build lowers spreads to a property definition per key, which costs a
    // key's echo tens of microseconds here (this runs on every cursor move at the prompt).
    const next: InputState = Object.assign({}, before, input);
    if (next.text !== before.text) this.expectedCursor.textChanged(before.text, next.text);
    this.update({ input: next });
  }

  expectCursorAt(index: number): void {
    this.expectedCursor.expect(index);
  }

  discardExpectedCursor(): void {
    this.expectedCursor.discard();
  }

  setTitle(title: string | undefined): void {
    const value = title || undefined;
    if (value === this.state.title) return;
    this.update({ title: value });
    this.report({ kind: 'titleChanged', title: value });
  }

  // `shownLine` is the line as the terminal shows it now. The command's text was read from the screen when
  // its Enter went out, before the shell had echoed the last keys ("l" of "ls"); the shell has drawn all of it
  // since, so a shown line that goes on from that text is the whole command.
  async recordAbortedCommand(shownLine?: string): Promise<void> {
    const context = this.state.shellContext;
    if (!this.state.isCommandRunning || this.stack.length !== 1 || !context) return;
    const last = this.commands.last;
    const typed = last?.command;
    if (!last || !typed || last.recordedAsAborted) return;
    const shown = shownLine?.trim() ?? '';
    const command = shown.length > typed.length && shown.startsWith(typed) ? shown : typed;
    last.data = { ...last.data, command };
    last.recordedAsAborted = true;
    await this.env.recorder?.commandAborted(
      { command: asRan(last, command), directory: last.directory ?? '', duration: this.getCommandDuration() ?? 0 },
      context,
    );
  }

  // The commands as a snapshot keeps them: one still running is kept as aborted, with the time it ran so far
  // and no return code.
  snapshotCommands(): CommandEntry[] {
    const entries = [...this.commands.all];
    const last = entries[entries.length - 1];
    if (!this.state.isCommandRunning || !last?.command || last.restored) return entries;
    const aborted = new CommandEntry(last.id, last.directory, last.machine, last.user);
    aborted.data = { ...last.data, duration: String(this.getCommandDuration() ?? 0), [ABORTED_FIELD]: 'true' };
    delete aborted.data['returnCode'];
    entries[entries.length - 1] = aborted;
    return entries;
  }

  beginRestore(): void {
    this.restoring = true;
  }

  endRestore(): void {
    this.restoring = false;
  }

  markUnreadNotification(): void {
    if (!this.state.hasUnreadNotification) this.update({ hasUnreadNotification: true });
  }

  // Also when this model holds no mark: the window's mark (which the pane header and the tab show) may have come
  // while this model was not yet there.
  clearUnreadNotification(): void {
    if (this.state.hasUnreadNotification) this.update({ hasUnreadNotification: false });
    this.report({ kind: 'unreadCleared' });
  }

  // The path as a command argument of the current shell, quoted where the shell needs it; nothing when it has
  // no such form.
  renderPathForInsertion(path: string): string | undefined {
    const adapter = this.pathAdapter;
    if (!adapter) return undefined;
    try {
      return adapter.render(adapter.normalize(path), { purpose: 'insert_arg' });
    } catch {
      return undefined;
    }
  }

  report(fact: ModelFact): void {
    if (!this.disposed) this.facts$.next(fact);
  }

  dispose(): void {
    if (this.disposed) return;
    this.report({ kind: 'busyChanged', isBusy: false });
    this.disposed = true;
    this.facts$.complete();
    this.commands.changes$.complete();
    this.state$.complete();
  }

  private takeRevision(): number {
    return this.nextRevision++;
  }

  private publishContext(): void {
    const top = this.stack[this.stack.length - 1];
    const innermost = [...this.stack].reverse().find((entry) => entry.context)?.context ?? this.initialContext;
    this.update({
      shellContext: innermost,
      sessionCapabilities: top?.capabilities,
      contextRevision: top?.revision ?? 0,
      isContextKnown: top?.context !== undefined,
    });
  }

  private update(change: Partial<TerminalModelState>): void {
    if (this.state$.closed) return;
    // As in updateInput: a spread would define the state's every property one by one.
    this.state$.next(Object.assign({}, this.state$.value, change));
  }
}
