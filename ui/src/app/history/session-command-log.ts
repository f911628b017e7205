// The command history as one terminal uses it: writes wait in a bounded queue and run one at a time, reads
// fall back to empty results, and no database fault ever reaches the terminal. Faults are reported with the
// source "SessionCommandLog"; a run of failed writes backs off and notifies the user once.

import { PathAdapter } from '../shell-integration/path-adapter';
import { ShellContext } from '../shell-integration/shell-context';
import type {
  CommandHistoryRepository,
  CommandMatch,
  DirectoryMatch,
  PatternMatch,
  RecentCommand,
  RecentRequest,
  StoreClient,
} from './command-history-repository';

export const QUEUE_LIMIT = 256;
export const TRANSITION_WINDOW_MS = 1_800_000;
const BACKOFF_START_FAILURES = 3;
const BACKOFF_BASE_MS = 1000;
const BACKOFF_MAX_MS = 30_000;

export type HistoryWrite = (repository: CommandHistoryRepository) => Promise<void>;

export interface HistoryFaults {
  report(error: unknown, context: Record<string, unknown>, notify: boolean): void;
}

export interface SessionCommandLogDeps {
  db: StoreClient;
  faults: HistoryFaults;
  now?: () => number;
  sleep?: (ms: number) => Promise<void>;
  open?: (db: StoreClient, context: ShellContext, adapter: PathAdapter) => Promise<CommandHistoryRepository>;
}

// The wait before the next write after `failures` failed writes in a row.
export function backoffMs(failures: number): number {
  if (failures < BACKOFF_START_FAILURES) return 0;
  return Math.min(BACKOFF_MAX_MS, BACKOFF_BASE_MS * 2 ** (failures - BACKOFF_START_FAILURES));
}

export class SessionCommandLog {
  private repository?: CommandHistoryRepository;
  private readonly queue: HistoryWrite[] = [];
  private draining = false;
  private consecutiveFailures = 0;
  private notifyArmed = true;
  private readFailed = false;
  private lastCommand?: { command: string; at: number };
  sessionGroupId?: string;
  droppedCount = 0;

  constructor(private readonly deps: SessionCommandLogDeps) {}

  private now(): number {
    return (this.deps.now ?? Date.now)();
  }

  async open(context: ShellContext, adapter: PathAdapter, groupId: string): Promise<void> {
    this.sessionGroupId = groupId;
    try {
      // The repository's code loads with the first session that opens one: the window starts without it.
      const open = this.deps.open ?? ((db, c, a) => import('./command-history-repository').then((m) => m.CommandHistoryRepository.createForContext(db, c, a)));
      this.repository = await open(this.deps.db, context, adapter);
    } catch (error: unknown) {
      this.deps.faults.report(error, { operation: 'open' }, false);
      return;
    }
    void this.drain();
  }

  write(operation: HistoryWrite): void {
    this.queue.push(operation);
    if (this.queue.length > QUEUE_LIMIT) {
      this.queue.shift();
      this.droppedCount++;
    }
    void this.drain();
  }

  async writeAndAwait(operation: HistoryWrite): Promise<void> {
    if (!this.repository) return;
    try {
      await operation(this.repository);
    } catch (error: unknown) {
      this.deps.faults.report(error, { operation: 'writeAndAwait' }, false);
    }
  }

  async read<T>(operation: (repository: CommandHistoryRepository) => Promise<T>, fallback: T): Promise<T> {
    if (!this.repository) return fallback;
    try {
      const result = await operation(this.repository);
      this.readFailed = false;
      return result;
    } catch (error: unknown) {
      if (!this.readFailed) this.deps.faults.report(error, { operation: 'read' }, false);
      this.readFailed = true;
      return fallback;
    }
  }

  searchDirectories(fragment: string, limit = 50): Promise<DirectoryMatch[]> {
    return this.read((repo) => repo.searchDirectories(fragment, limit), []);
  }

  searchCommands(token: string, dir: string, limit = 50): Promise<CommandMatch[]> {
    return this.read((repo) => repo.searchCommands(token, dir, this.transitionSourceCommand(), limit), []);
  }

  getRecentCommands(request: Omit<RecentRequest, 'groupId'>): Promise<RecentCommand[]> {
    return this.read((repo) => repo.getRecentCommands({ ...request, groupId: this.sessionGroupId }), []);
  }

  searchCommandPatterns(query: string, limit = 50): Promise<PatternMatch[]> {
    return this.read((repo) => repo.searchCommandPatterns(query, limit), []);
  }

  hasAnyCommands(): Promise<boolean> {
    return this.read((repo) => repo.hasAnyCommands(), true);
  }

  markDirectorySelected(dir: string): void {
    if (dir.trim()) this.write((repo) => repo.markDirectorySelected(dir));
  }

  markCommandSelected(text: string, dir: string): void {
    if (text.trim() && dir.trim()) this.write((repo) => repo.markCommandSelected(text, dir));
  }

  markCommandPatternSelected(key: string): void {
    if (key.trim()) this.write((repo) => repo.markCommandPatternSelected(key));
  }

  confirmLivePattern(lines: readonly string[]): void {
    const kept = lines.filter((line) => line.trim() !== '');
    if (kept.length > 0) this.write((repo) => repo.confirmLivePattern(kept));
  }

  recordExecutionForTransition(command: string, at: number = this.now()): void {
    this.lastCommand = { command, at };
  }

  // The last recorded command while it is at most 30 minutes old.
  transitionSourceCommand(): string | undefined {
    if (!this.lastCommand) return undefined;
    if (this.now() - this.lastCommand.at > TRANSITION_WINDOW_MS) {
      this.lastCommand = undefined;
      return undefined;
    }
    return this.lastCommand.command;
  }

  private async drain(): Promise<void> {
    if (this.draining) return;
    this.draining = true;
    try {
      while (this.queue.length > 0 && this.repository) {
        const wait = backoffMs(this.consecutiveFailures);
        if (wait > 0) await (this.deps.sleep ?? ((ms) => new Promise<void>((resolve) => setTimeout(resolve, ms))))(wait);
        const operation = this.queue.shift()!;
        await this.run(operation);
      }
    } finally {
      this.draining = false;
    }
  }

  private async run(operation: HistoryWrite): Promise<void> {
    const repository = this.repository!;
    try {
      await operation(repository);
    } catch {
      try {
        await operation(repository);
      } catch (error: unknown) {
        this.consecutiveFailures++;
        this.droppedCount++;
        this.deps.faults.report(error, { operation: 'write', dropped: String(this.droppedCount) }, this.notifyArmed);
        this.notifyArmed = false;
        return;
      }
    }
    this.consecutiveFailures = 0;
    this.notifyArmed = true;
  }
}
