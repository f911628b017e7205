// What one terminal adds to the command history: the directories its shell visits and the commands its prompts
// report, filtered by the history settings, written as executions with statistics and transitions (or as plain
// log rows when they should never be suggested), and once per window the shell's own history file.
//
// Page thread; one recorder per terminal with shell integration, owned by the terminal's opener. Recording
// never fails the terminal: every write goes through the terminal's SessionCommandLog queue.

import { isHostError } from '../bridge/host-error';
import { settingAt, SettingsTree } from '../core/settings';
import { CommandHistoryRepository } from '../history/command-history-repository';
import { SessionCommandLog } from '../history/session-command-log';
import { PathAdapter } from '../shell-integration/path-adapter';
import { isRemoteContext, ShellContext } from '../shell-integration/shell-context';
import { AbortedCommand, CompletedCommand, TerminalRecorder } from '../terminal/terminal-model';
import { historyFilePath, parseShellHistory } from './shell-history-import';

export const RECORDER_SOURCE = 'CommandRecorder';

// The commands that say nothing worth repeating.
const TRIVIAL: ReadonlySet<string> = new Set(['', ':', 'true', 'false']);

export interface ExecutedCommand {
  command: string;
  directory: string;
  duration: number;
  returnCode?: number;
  commandExists: boolean;
}

// The window's one shell-history import: the first terminal whose history opens while the setting is on.
export class ShellHistoryImportGate {
  private started = false;

  tryStart(): boolean {
    if (this.started) return false;
    this.started = true;
    return true;
  }
}

export interface CommandRecorderDeps {
  log: SessionCommandLog;
  settings: () => SettingsTree;
  report: (error: unknown, context: Record<string, unknown>) => void;
  importGate: ShellHistoryImportGate;
  // This machine's home directory, or nothing when it is not known.
  homeDirectory: () => Promise<string | undefined>;
  // The text of a file of the terminal's machine; nothing when the file does not exist.
  readTextFile: (terminalId: string, path: string) => Promise<string | undefined>;
  now?: () => number;
}

// The resolved `terminal.history.max_entries`: nothing for "unlimited" or an unset value.
export function historyLimit(settings: SettingsTree): number | undefined {
  const value = settingAt(settings, 'terminal.history.max_entries');
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? Math.floor(value) : undefined;
}

function firstWordOf(text: string): string {
  return (text.trim().split(/\s+/)[0] ?? '').toLowerCase();
}

function codeList(value: unknown): number[] | undefined {
  return Array.isArray(value) ? value.filter((code): code is number => typeof code === 'number') : undefined;
}

// Whether the return code lets a command feed the suggestions: the list for its first word, else the general
// list; an empty list allows every code, a non-empty one only a present code in it.
export function isReturnCodeAllowed(settings: SettingsTree, command: string, returnCode: number | undefined): boolean {
  const byCommand = settingAt(settings, 'autocomplete.allowed_return_codes_by_command');
  const word = firstWordOf(command);
  const own =
    typeof byCommand === 'object' && byCommand !== null && Object.prototype.hasOwnProperty.call(byCommand, word)
      ? codeList((byCommand as Record<string, unknown>)[word])
      : undefined;
  const allowed = own ?? codeList(settingAt(settings, 'autocomplete.allowed_return_codes')) ?? [];
  if (allowed.length === 0) return true;
  return returnCode !== undefined && allowed.includes(returnCode);
}

export function isRecordable(settings: SettingsTree, command: string | undefined): command is string {
  if (!command) return false;
  if (settingAt(settings, 'terminal.history.ignore_commands_with_leading_space') === true && command.startsWith(' ')) return false;
  const trimmed = command.trim();
  if (TRIVIAL.has(trimmed)) return false;
  const word = firstWordOf(trimmed);
  return word !== '' && word !== 'cd';
}

export function isMissingFile(error: unknown): boolean {
  return isHostError(error, 'io') && /no such file|not found|does not exist|enoent/i.test(error.message);
}

export class CommandRecorder implements TerminalRecorder {
  private terminalId?: string;
  private context?: ShellContext;
  private adapter?: PathAdapter;
  private lastCwd?: string;

  constructor(private readonly deps: CommandRecorderDeps) {}

  get log(): SessionCommandLog {
    return this.deps.log;
  }

  private now(): number {
    return (this.deps.now ?? Date.now)();
  }

  async initialize(context: ShellContext, adapter: PathAdapter, terminalId: string): Promise<void> {
    this.context = context;
    this.adapter = adapter;
    this.terminalId = terminalId;
    await this.deps.log.open(context, adapter, terminalId);
    if (this.deps.log.sessionGroupId === undefined) return;
    if (settingAt(this.deps.settings(), 'terminal.history.import_shell_history') !== true) return;
    if (isRemoteContext(context) || !this.deps.importGate.tryStart()) return;
    if (await this.deps.log.hasAnyCommands()) return;
    this.deps.log.write((repo) => this.importShellHistory(repo));
  }

  onCwdChanged(path: string): void {
    if (!path.trim() || path === this.lastCwd) return;
    this.lastCwd = path;
    this.deps.log.write((repo) => repo.upsertWorkingDirectory(path));
  }

  onCommandExecuted(executed: ExecutedCommand | undefined): void {
    const settings = this.deps.settings();
    if (!executed || !isRecordable(settings, executed.command)) return;
    const text = executed.command.trim();
    const { directory } = executed;
    const limit = historyLimit(settings);
    const sessionId = this.terminalId;
    const facts = { durationMs: executed.duration, returnCode: executed.returnCode };
    const suggestable = executed.commandExists && isReturnCodeAllowed(settings, text, executed.returnCode);
    if (!suggestable) {
      this.deps.log.write((repo) => repo.appendCommandExecution(text, directory, sessionId, limit, facts));
      return;
    }
    const source = this.deps.log.transitionSourceCommand();
    this.deps.log.write(async (repo) => {
      await repo.upsertCommandExecution(text, directory, sessionId, limit, facts);
      if (source !== undefined) await repo.upsertCommandTransition(source, text);
    });
    this.deps.log.recordExecutionForTransition(text, this.now());
  }

  async recordAbortedCommand(executed: ExecutedCommand): Promise<void> {
    const settings = this.deps.settings();
    if (!isRecordable(settings, executed.command)) return;
    const text = executed.command.trim();
    const facts = { durationMs: executed.duration };
    await this.deps.log.writeAndAwait((repo) => repo.upsertCommandExecution(text, executed.directory, this.terminalId, historyLimit(settings), facts));
  }

  // What the terminal's model hands over; the context is the base context it recorded under.
  commandCompleted(command: CompletedCommand): void {
    this.onCommandExecuted(command);
  }

  cwdChanged(cwd: string): void {
    this.onCwdChanged(cwd);
  }

  commandAborted(command: AbortedCommand): Promise<void> {
    return this.recordAbortedCommand({ ...command, commandExists: true });
  }

  private async importShellHistory(repo: CommandHistoryRepository): Promise<void> {
    const context = this.context;
    const adapter = this.adapter;
    const terminalId = this.terminalId;
    if (!context || !adapter || !terminalId) return;
    try {
      const home = await this.deps.homeDirectory();
      if (!home) return;
      const path = historyFilePath(home, context.shellType, context.backendOs, adapter);
      if (path === undefined) return;
      const text = await this.deps.readTextFile(terminalId, path);
      if (text === undefined) return;
      const entries = parseShellHistory(text, context.shellType, this.now(), historyLimit(this.deps.settings()));
      if (entries.length === 0) return;
      await repo.bulkImportCommands(entries, home);
    } catch (error: unknown) {
      this.deps.report(error, { operation: 'importShellHistory', shellType: context.shellType });
    }
  }
}

// The recorder of a terminal that only reads along another client's shell: reading along records nothing.
export const SILENT_RECORDER: TerminalRecorder = {
  commandCompleted: () => undefined,
  cwdChanged: () => undefined,
  commandAborted: () => undefined,
};
