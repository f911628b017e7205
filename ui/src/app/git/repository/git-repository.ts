// The repository of the bound terminal as the git panel shows it: its root, found from the terminal's
// directory, and its status, references, remotes, stashes, worktrees, history and any stopped operation,
// kept current as the terminal moves or goes idle, the window regains focus, or files in the git directory
// change. Runs only while started (the git panel is open).
//
// Page thread. One refresh at a time: requests that come while one runs are folded into one more round.
// Every answer is checked against the bound terminal before it is stored, so a slow answer for a terminal
// that is no longer bound changes nothing.

import { computed, inject, Injectable, signal } from '@angular/core';
import { fromEvent, map, Observable, Subject, Subscription } from 'rxjs';
import { SessionFilesService } from '../../core/services/session-services';
import { ShellContext } from '../../shell-integration/shell-context';
import { TerminalActivity } from '../../window/terminal-services';
import {
  annotateWorktrees,
  changeCounts,
  classifyRootFailure,
  countTotal,
  cutAtLast,
  incomingMergeName,
  lines,
  parseDetail,
  parseLog,
  parseNameStatus,
  parseRefs,
  parseRootQuery,
  parseStages,
  parseStashes,
  parseStatus,
  parseWorktrees,
  RECORD_SEPARATOR,
} from '../parsers/git-parsers';
import { BIG_READ_BYTES, HISTORY_PAGE, isSafeRevision, queries, READ_TIMEOUT_MS } from '../parsers/git-queries';
import { Commit, CommitDetail, ConflictStages, emptyRefs, emptyStatus, Refs, Remote, Stash, StatusLists, Worktree } from '../parsers/git-records';
import { GitRunOptions, gitRun, gitRunOutcome, GitTerminal, machineKeyOf, repositoryKey, RunResult } from '../runs/git-run';
import { GIT_SESSIONS, GitSessions } from '../runs/git-sessions';
import { layoutGraph } from '../graph/graph-layout';
import { GitAvailability } from './git-availability';
import { GitError, Head, headName, referenceLabels, ShownRepository, StoppedOperation, StoppedOperationKind } from './git-state';

export interface GitRepositoryDeps {
  sessions: Pick<GitSessions, 'bound$' | 'bound' | 'get'>;
  files: Pick<SessionFilesService, 'readTextFile' | 'watchChanges$'>;
  // Every terminal's directory reports and busy/idle changes.
  cwdReports$: Observable<{ terminalId: string }>;
  activity$: Observable<{ terminalId: string; isBusy: boolean }>;
  // The window gained the focus.
  focus$: Observable<unknown>;
  availability: GitAvailability;
}

// The repository and terminal of one moment, for operations and dialogs that outlive the moment: their runs
// stay bound to that terminal and repository.
export interface GitPlace {
  // Repository key, root and machine key; key and root are null when no repository was shown.
  readonly key: string | null;
  readonly root: string | null;
  readonly machine: string;
  readonly terminalId: string;
  readonly shellContext: ShellContext | undefined;
  readonly refs: Refs;
  readonly head: Head;
  readonly remotes: Remote[];
  // Runs git with "-C" and the root on the place's terminal, while its machine is still the place's.
  run(args: readonly string[], options: GitRunOptions): Promise<RunResult | undefined>;
  // Runs git in the terminal's current directory.
  runInWorkingDirectory(args: readonly string[], options: GitRunOptions): Promise<RunResult | undefined>;
  // The place's repository is still the one shown.
  isShown(): boolean;
  // The terminal is on another machine than this one.
  readonly isRemote: boolean;
}

const STOPPED_FILES: readonly [StoppedOperationKind, string][] = [
  ['rebase', 'rebase-merge/head-name'],
  ['rebase', 'rebase-apply/head-name'],
  ['merge', 'MERGE_HEAD'],
  ['cherry-pick', 'CHERRY_PICK_HEAD'],
  ['revert', 'REVERT_HEAD'],
];

function isRelative(path: string): boolean {
  return !path.startsWith('/') && !path.startsWith('\\') && !/^[A-Za-z]:/.test(path);
}

function folderOf(path: string): string {
  return path.replace(/\\/g, '/').replace(/\/+$/, '');
}

// The git directories to watch: the common directory holds the references, the worktree's own directory its
// index and HEAD; one of them when the other lies inside it.
export function watchedGitDirectories(gitDir: string, commonDir: string): string[] {
  if (commonDir === '' || isRelative(commonDir) || folderOf(commonDir) === folderOf(gitDir)) return [gitDir];
  if (folderOf(gitDir).startsWith(`${folderOf(commonDir)}/`)) return [commonDir];
  return [gitDir, commonDir];
}

interface WorktreeRead {
  terminal: GitTerminal;
  key: string;
  worktrees: Worktree[];
}

export class GitRepositoryModel {
  readonly shown = signal<ShownRepository | null>(null);
  readonly head = signal<Head>({});
  readonly status = signal<StatusLists>(emptyStatus());
  readonly statusCut = signal(false);
  readonly refs = signal<Refs>(emptyRefs());
  readonly refsCut = signal(false);
  readonly remotes = signal<Remote[]>([]);
  readonly stashes = signal<Stash[]>([]);
  readonly worktrees = signal<Worktree[]>([]);
  readonly worktreeChanges = signal<ReadonlyMap<string, number>>(new Map());
  readonly commits = signal<Commit[]>([]);
  readonly hasMoreCommits = signal(false);
  readonly stopped = signal<StoppedOperation | null>(null);
  readonly error = signal<GitError | null>(null);
  readonly errorDetail = signal<string | null>(null);
  readonly logError = signal<string | null>(null);
  readonly loading = signal(false);
  readonly readOnce = signal(false);
  readonly historyLimit = signal(HISTORY_PAGE);

  readonly root = computed(() => this.shown()?.root ?? null);
  readonly key = computed(() => {
    const shown = this.shown();
    return shown ? repositoryKey(shown.machine, shown.root) : null;
  });
  readonly operation = computed(() => this.stopped()?.operation ?? null);
  readonly incoming = computed(() => this.stopped()?.incoming ?? null);
  readonly headName = computed(() => headName(this.head(), this.stopped()));
  readonly reading = computed(() => this.loading() && !this.readOnce());
  readonly changeCount = computed(() => {
    const status = this.status();
    return status.staged.length + status.unstaged.length + status.untracked.length + status.conflicted.length;
  });
  readonly currentBranch = computed(() => {
    const branch = this.head().branch;
    return branch === undefined ? null : (this.refs().branches.find((candidate) => candidate.name === branch) ?? null);
  });
  readonly labels = computed(() => referenceLabels(this.refs(), this.head().branch));
  // The lane layout of the loaded history.
  readonly graph = computed(() => layoutGraph(this.commits(), this.head().sha));

  private readonly explicit = new Subject<void>();
  // Fires on every explicit refresh (the panel's button, an operation's end is not one).
  readonly explicitRefreshes$ = this.explicit.asObservable();

  private active = false;
  private running = false;
  private pending = false;
  private contextChanged = false;
  private idle: Promise<void> = Promise.resolve();
  private gitDir: string | null = null;
  private watches = new Subscription();
  private worktreeWaiting: WorktreeRead | null = null;
  private worktreeRunning = false;

  constructor(private readonly deps: GitRepositoryDeps) {
    let previous: GitTerminal | null = deps.sessions.bound();
    deps.sessions.bound$.subscribe((terminal) => {
      if (terminal === previous) return;
      previous = terminal;
      if (!this.active) return;
      const shown = this.shown();
      if (terminal && shown && machineKeyOf(terminal.shellContext) !== shown.machine) this.clear(null, null);
      this.request(true);
    });
    deps.cwdReports$.subscribe(() => this.request(true));
    deps.activity$.subscribe(({ terminalId, isBusy }) => {
      if (!isBusy && terminalId === deps.sessions.bound()?.terminalId) this.request(false);
    });
    deps.focus$.subscribe(() => this.request(false));
  }

  get isActive(): boolean {
    return this.active;
  }

  start(): void {
    if (this.active) return;
    this.active = true;
    this.deps.availability.clear();
    this.request(true);
  }

  stop(): void {
    this.active = false;
    this.dropWatches();
  }

  refresh(): void {
    this.deps.availability.clear();
    this.explicit.next();
    this.request(false);
  }

  // Reads the shown repository again, as after an operation (not an explicit refresh).
  reload(): void {
    this.request(false);
  }

  loadMoreCommits(): void {
    this.historyLimit.update((limit) => limit + HISTORY_PAGE);
    this.request(false);
  }

  // Resolves once no refresh runs or waits.
  whenIdle(): Promise<void> {
    return this.idle;
  }

  currentSession(): GitTerminal | null {
    return this.deps.sessions.bound();
  }

  // Runs in the shown repository on the bound terminal; nothing without both, or when the bound terminal is
  // on another machine than the shown repository.
  run(args: readonly string[], options: GitRunOptions): Promise<RunResult | undefined> {
    const terminal = this.deps.sessions.bound();
    const shown = this.shown();
    if (!terminal || !shown || machineKeyOf(terminal.shellContext) !== shown.machine) return Promise.resolve(undefined);
    return gitRun(terminal, ['-C', shown.root, ...args], options);
  }

  runInWorkingDirectory(args: readonly string[], options: GitRunOptions): Promise<RunResult | undefined> {
    const terminal = this.deps.sessions.bound();
    return terminal ? gitRun(terminal, args, options) : Promise.resolve(undefined);
  }

  async loadCommitMessage(sha: string): Promise<string | undefined> {
    if (!isSafeRevision(sha)) return undefined;
    const result = await this.run(queries.commitMessage(sha), { timeoutMs: READ_TIMEOUT_MS });
    return result && result.exitCode === 0 ? result.stdout.trimEnd() : undefined;
  }

  async loadCommitDetail(sha: string): Promise<CommitDetail | undefined> {
    if (!isSafeRevision(sha)) return undefined;
    const result = await this.run(queries.commitDetail(sha), { timeoutMs: READ_TIMEOUT_MS });
    if (!result || result.exitCode !== 0) return undefined;
    const detail = parseDetail(result.stdout);
    if (!detail) return undefined;
    const parent = detail.parents[0];
    const files = await this.run(parent ? queries.commitFiles(parent, detail.sha) : queries.rootCommitFiles(detail.sha), {
      timeoutMs: READ_TIMEOUT_MS,
    });
    if (files && files.exitCode === 0) detail.files = parseNameStatus(files.stdout);
    else detail.filesError = files?.stderr.trim() || 'The files could not be read';
    return detail;
  }

  async loadConflictStages(path: string): Promise<ConflictStages> {
    const result = await this.run(queries.conflictStages(path), { timeoutMs: READ_TIMEOUT_MS });
    return result && result.exitCode === 0 ? parseStages(result.stdout) : {};
  }

  // The place of the moment, bound to the terminal that is bound now.
  here(): GitPlace | null {
    const bound = this.deps.sessions.bound();
    if (!bound) return null;
    const terminal = this.deps.sessions.get(bound.terminalId) ?? bound;
    const shown = this.shown();
    const machine = shown?.machine ?? machineKeyOf(terminal.shellContext);
    const key = shown ? repositoryKey(shown.machine, shown.root) : null;
    const root = shown?.root ?? null;
    const shellContext = terminal.shellContext;
    return {
      key,
      root,
      machine,
      terminalId: terminal.terminalId,
      shellContext,
      refs: this.refs(),
      head: this.head(),
      remotes: this.remotes(),
      isRemote: shellContext?.host !== undefined,
      run: (args, options) =>
        root === null || machineKeyOf(terminal.shellContext) !== machine ? Promise.resolve(undefined) : gitRun(terminal, ['-C', root, ...args], options),
      runInWorkingDirectory: (args, options) => gitRun(terminal, args, options),
      isShown: () => key !== null && this.key() === key,
    };
  }

  private request(contextChange: boolean): void {
    if (!this.active) return;
    const bound = this.deps.sessions.bound();
    if (bound && this.deps.availability.has(machineKeyOf(bound.shellContext))) {
      if (!this.shown()) this.clear('not_installed', null);
      return;
    }
    this.contextChanged ||= contextChange;
    if (this.running) {
      this.pending = true;
      return;
    }
    this.running = true;
    this.idle = this.drain();
  }

  private async drain(): Promise<void> {
    try {
      do {
        this.pending = false;
        const contextChange = this.contextChanged;
        this.contextChanged = false;
        try {
          await this.load(contextChange);
        } catch {
          // A failed read leaves the last state; the next trigger reads again.
        }
      } while (this.pending);
    } finally {
      this.running = false;
    }
  }

  private async load(contextChange: boolean): Promise<void> {
    const terminal = this.deps.sessions.bound();
    if (!terminal) {
      this.clear(null, null);
      return;
    }
    this.loading.set(true);
    try {
      if (contextChange || !this.shown()) {
        if (!(await this.resolveRoot(terminal))) return;
        if (this.deps.sessions.bound() !== terminal) return;
      }
      await this.read(terminal);
    } finally {
      this.loading.set(false);
    }
  }

  private async resolveRoot(terminal: GitTerminal): Promise<boolean> {
    const outcome = await gitRunOutcome(terminal, queries.root(), { timeoutMs: READ_TIMEOUT_MS });
    if (this.deps.sessions.bound() !== terminal) return false;
    if (outcome.status === 'rejected') {
      const unavailable = outcome.reason === 'unknown-context' || outcome.reason === 'unreachable';
      this.clear(unavailable ? 'unavailable' : null, null);
      return false;
    }
    const result = outcome.result;
    const found = result.exitCode === 0 ? parseRootQuery(result.stdout) : undefined;
    const machine = machineKeyOf(terminal.shellContext);
    if (!found) {
      const failure = classifyRootFailure(result.exitCode, result.stderr);
      if (failure === 'not_installed') this.deps.availability.add(machine);
      this.clear(failure, failure === 'no_repo' ? null : result.stderr.trim() || null);
      return false;
    }
    if (repositoryKey(machine, found.root) !== this.key()) {
      this.historyLimit.set(HISTORY_PAGE);
      this.commits.set([]);
      this.hasMoreCommits.set(false);
      this.readOnce.set(false);
    }
    this.shown.set({ root: found.root, machine });
    this.gitDir = found.gitDir;
    this.watch(terminal, watchedGitDirectories(found.gitDir, found.commonDir));
    return true;
  }

  private watch(terminal: GitTerminal, folders: string[]): void {
    this.dropWatches();
    for (const folder of folders) {
      this.watches.add(
        this.deps.files.watchChanges$(terminal.terminalId, folder).subscribe({
          next: () => this.request(false),
          error: () => undefined,
        }),
      );
    }
  }

  private dropWatches(): void {
    this.watches.unsubscribe();
    this.watches = new Subscription();
  }

  private async read(terminal: GitTerminal): Promise<void> {
    const shown = this.shown();
    if (!shown) return;
    const key = repositoryKey(shown.machine, shown.root);
    const inRepo = (args: string[], maxOutputBytes?: number) => gitRun(terminal, ['-C', shown.root, ...args], { timeoutMs: READ_TIMEOUT_MS, maxOutputBytes });
    const [status, headCommit, headBranch, refsRun, remotes, stashes, stopped, worktreesRun] = await Promise.all([
      inRepo(queries.status(), BIG_READ_BYTES),
      inRepo(queries.headCommit()),
      inRepo(queries.headBranch()),
      inRepo(queries.refs(), BIG_READ_BYTES),
      this.readRemotes(inRepo),
      inRepo(queries.stashes()),
      this.readStopped(terminal, this.gitDir),
      inRepo(queries.worktrees()),
    ]);
    if (this.deps.sessions.bound() !== terminal || !status || !headCommit || !headBranch || !refsRun) return;
    if (status.exitCode !== 0) {
      this.error.set('status_failed');
      this.errorDetail.set(status.stderr.trim() || null);
      return;
    }
    const head: Head = {};
    const sha = headCommit.exitCode === 0 ? headCommit.stdout.trim() : '';
    const branch = headBranch.exitCode === 0 ? headBranch.stdout.trim() : '';
    if (sha) head.sha = sha;
    if (branch) head.branch = branch;
    const worktrees = worktreesRun && worktreesRun.exitCode === 0 ? parseWorktrees(worktreesRun.stdout, shown.root) : [];
    let refs = emptyRefs();
    if (refsRun.exitCode === 0) {
      const text = refsRun.truncated ? cutAtLast(refsRun.stdout, '\n') : refsRun.stdout;
      refs = annotateWorktrees(parseRefs(text), worktrees, head.branch);
    }
    this.readWorktreeChanges({ terminal, key, worktrees });
    const history = await this.readHistory(inRepo, head, refs);
    if (this.deps.sessions.bound() !== terminal || this.key() !== key) return;
    this.error.set(null);
    this.errorDetail.set(null);
    this.status.set(parseStatus(status.truncated ? cutAtLast(status.stdout, '\0') : status.stdout));
    this.statusCut.set(status.truncated);
    this.head.set(head);
    this.refs.set(refs);
    this.refsCut.set(refsRun.exitCode === 0 && refsRun.truncated);
    this.remotes.set(remotes);
    this.stashes.set(stashes && stashes.exitCode === 0 ? parseStashes(stashes.stdout) : []);
    this.worktrees.set(worktrees);
    this.stopped.set(stopped);
    if (history.kind === 'read') {
      this.commits.set(history.commits);
      this.hasMoreCommits.set(history.more);
      this.logError.set(null);
    } else if (history.kind === 'failed') {
      this.logError.set(history.error);
    }
    this.readOnce.set(true);
  }

  private async readRemotes(inRepo: (args: string[]) => Promise<RunResult | undefined>): Promise<Remote[]> {
    const names = await inRepo(queries.remoteNames());
    if (!names || names.exitCode !== 0) return [];
    return Promise.all(
      lines(names.stdout).map(async (name) => {
        const url = await inRepo(queries.remoteUrl(name));
        return { name, url: url && url.exitCode === 0 ? url.stdout.trim() : '' };
      }),
    );
  }

  private async readHistory(
    inRepo: (args: string[], maxOutputBytes?: number) => Promise<RunResult | undefined>,
    head: Head,
    refs: Refs,
  ): Promise<{ kind: 'read'; commits: Commit[]; more: boolean } | { kind: 'failed'; error: string } | { kind: 'kept' }> {
    const anyRef = refs.branches.length + refs.remoteBranches.length + refs.tags.length > 0;
    if (!head.sha && !anyRef) return { kind: 'read', commits: [], more: false };
    const limit = this.historyLimit();
    const result = await inRepo(queries.history(limit, head.sha !== undefined), BIG_READ_BYTES);
    if (!result) return { kind: 'kept' };
    if (result.exitCode !== 0) return { kind: 'failed', error: result.stderr.trim() || 'git log failed' };
    if (result.truncated) return { kind: 'read', commits: parseLog(cutAtLast(result.stdout, RECORD_SEPARATOR)), more: false };
    const commits = parseLog(result.stdout);
    return { kind: 'read', commits, more: commits.length >= limit };
  }

  private async readStopped(terminal: GitTerminal, gitDir: string | null): Promise<StoppedOperation | null> {
    if (!gitDir) return null;
    const base = gitDir.replace(/[/\\]+$/, '');
    const readFile = (name: string) =>
      this.deps.files.readTextFile(terminal.terminalId, `${base}/${name}`).then(
        (file) => file.content,
        () => undefined,
      );
    const [found, message] = await Promise.all([Promise.all(STOPPED_FILES.map(([, name]) => readFile(name))), readFile('MERGE_MSG')]);
    const index = found.findIndex((content) => content !== undefined);
    if (index < 0) return null;
    const operation = STOPPED_FILES[index][0];
    const content = (found[index] ?? '').trim();
    if (operation === 'rebase') {
      return content.startsWith('refs/heads/') ? { operation, rebasing: content.slice('refs/heads/'.length) } : { operation };
    }
    const sha = content.split(/\s+/)[0] ?? '';
    if (!sha) return { operation };
    const text = (message ?? '')
      .split('\n')
      .filter((line) => !line.startsWith('#'))
      .join('\n')
      .trim();
    const incoming: StoppedOperation['incoming'] = { sha };
    if (text) incoming.message = text;
    const name = operation === 'merge' && text ? incomingMergeName(text) : undefined;
    if (name) incoming.name = name;
    return { operation, incoming };
  }

  private readWorktreeChanges(request: WorktreeRead): void {
    this.worktreeWaiting = request;
    if (this.worktreeRunning) return;
    this.worktreeRunning = true;
    void (async () => {
      try {
        while (this.worktreeWaiting) {
          const next = this.worktreeWaiting;
          this.worktreeWaiting = null;
          const changes = await this.countWorktreeChanges(next);
          if (this.worktreeWaiting === null && this.deps.sessions.bound() === next.terminal && this.key() === next.key) {
            this.worktreeChanges.set(changes);
          }
        }
      } finally {
        this.worktreeRunning = false;
      }
    })();
  }

  private async countWorktreeChanges(request: WorktreeRead): Promise<Map<string, number>> {
    const others = request.worktrees.filter((worktree) => !worktree.isCurrent && !worktree.prunable);
    const counted = await Promise.all(
      others.map(async (worktree) => {
        const result = await gitRun(request.terminal, queries.worktreeStatus(worktree.path), { timeoutMs: READ_TIMEOUT_MS });
        return [worktree.path, result && result.exitCode === 0 ? countTotal(changeCounts(parseStatus(result.stdout))) : 0] as const;
      }),
    );
    return new Map(counted.filter(([, count]) => count > 0));
  }

  // Drops the shown repository and every value read from it; the error says why.
  private clear(error: GitError | null, detail: string | null): void {
    this.dropWatches();
    this.shown.set(null);
    this.gitDir = null;
    this.worktreeWaiting = null;
    this.head.set({});
    this.status.set(emptyStatus());
    this.statusCut.set(false);
    this.refs.set(emptyRefs());
    this.refsCut.set(false);
    this.remotes.set([]);
    this.stashes.set([]);
    this.worktrees.set([]);
    this.worktreeChanges.set(new Map());
    this.commits.set([]);
    this.hasMoreCommits.set(false);
    this.stopped.set(null);
    this.logError.set(null);
    this.readOnce.set(false);
    this.historyLimit.set(HISTORY_PAGE);
    this.error.set(error);
    this.errorDetail.set(detail);
  }
}

@Injectable({
  providedIn: 'root',
  useFactory: () => {
    const activity = inject(TerminalActivity);
    return new GitRepository({
      sessions: inject(GIT_SESSIONS),
      files: inject(SessionFilesService),
      cwdReports$: activity.cwdChanges$,
      activity$: activity.activity$,
      focus$: fromEvent(window, 'focus').pipe(map(() => undefined)),
      availability: inject(GitAvailability),
    });
  },
})
export class GitRepository extends GitRepositoryModel {}
