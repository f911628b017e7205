// Every change the git panel makes to a repository: staging, committing, branches, merges and rebases,
// stashes, tags, worktrees, remotes, fetch, pull, push, clone and init. Each operation is one or a few git
// runs with a fixed argument vector; user texts (names, messages, paths, addresses) stand after "--" or as
// the value of an option, so none of them can become an option of git.
//
// The wrapper around each run picks the time-out, lets git ask through the window's prompts, runs again
// after a rejected stored credential, reports the outcome as a notification, shows the busy state of network
// work and reads the repository again afterwards. An operation set is bound to the place it was made for, so
// a dialog that stays open long still acts on its own repository and terminal. Page thread.

import { inject, Injectable, signal } from '@angular/core';
import { Notice, NOTICE_SINK, NoticeSink } from '../../core/notices';
import { TerminalPlacements } from '../../window/terminal-services';
import { hasStages, parseStages, pushWasRejected } from '../parsers/git-parsers';
import { isSafeRevision, queries, SECONDS } from '../parsers/git-queries';
import { ConflictStages, LocalBranch, RemoteBranch, StageEntry } from '../parsers/git-records';
import { GitRepository, GitPlace, GitRepositoryModel } from '../repository/git-repository';
import { RunResult } from '../runs/git-run';
import { GIT_PROMPTS, GitPrompts, GitRunAnswers } from './git-prompts';

export const LOCAL_TIMEOUT_MS = 30 * SECONDS;
export const NETWORK_TIMEOUT_MS = 300 * SECONDS;
export const OPERATION_OUTPUT_BYTES = 1_000_000;
// Git takes a prepared message as it is instead of opening an editor.
export const EDITOR_OVERRIDE = ['-c', 'core.editor=true'];
export const SILENT_REJECTIONS = 3;

export const COULD_NOT_RUN = 'Git could not run in this terminal.';
export const WENT_SILENT =
  'Git went silent for too long and was ended. If it waits for a login in the browser or for credentials, run the command in the terminal once.';

export type OperationOutcome = 'ok' | 'failed' | 'rejected';
export type BusyKind = 'pull' | 'push' | 'clone';

export interface BusyState {
  kind: BusyKind;
  label: string;
}

export type StoppedWord = 'rebase' | 'merge' | 'cherry-pick' | 'revert';
export type ResetMode = 'soft' | 'mixed' | 'hard';
export type PullMode = 'merge' | 'ff-only' | 'rebase' | 'fetch';
export type ConflictSide = 'base' | 'ours' | 'theirs';

interface OperationSpec {
  args: string[];
  failure: string;
  success?: string;
  // Network work: the long time-out and the busy state.
  busy?: BusyState;
  inWorkingDirectory?: boolean;
  stdin?: string;
  // The branch push: its success is reported without a body, a refusal by the remote returns "rejected".
  emptySuccessBody?: boolean;
  refusedBy?: (result: RunResult) => boolean;
  timeoutMs?: number;
}

const PROGRESS_LINE = /^(remote: )?(Enumerating|Counting|Compressing|Writing|Receiving|Resolving|Unpacking|Updating) (objects|deltas|files)/;

// Standard error without git's progress lines, trimmed; the trimmed standard output when nothing is left.
export function failureBody(result: RunResult): string {
  if (result.exitCode === 124) return WENT_SILENT;
  const stderr = result.stderr
    .split(/\r\n|\n|\r/)
    .filter((line) => !PROGRESS_LINE.test(line))
    .join('\n')
    .trim();
  return stderr || result.stdout.trim();
}

function firstLine(text: string): string {
  return (
    text
      .split('\n')
      .map((line) => line.trim())
      .find((line) => line !== '') ?? ''
  );
}

// The summary, and after a blank line the description when there is one.
export function commitMessage(summary: string, description: string): string {
  const body = description.trim();
  return body ? `${summary.trim()}\n\n${body}` : summary.trim();
}

const STAGE_OF: Record<ConflictSide, 1 | 2 | 3> = { base: 1, ours: 2, theirs: 3 };

export interface GitOperationsDeps {
  repository: Pick<GitRepositoryModel, 'here' | 'reload' | 'key'>;
  prompts: GitPrompts;
  notices: NoticeSink;
  // The name of the paired machine that runs the terminal, when known.
  machineName(terminalId: string): string | undefined;
  now?: () => number;
}

export class GitOperationsModel {
  readonly busy = signal<BusyState | null>(null);

  constructor(readonly deps: GitOperationsDeps) {}

  // The operations of the place of the moment, or nothing while no terminal is bound.
  here(): GitOperationSet | null {
    const place = this.deps.repository.here();
    return place ? this.at(place) : null;
  }

  at(place: GitPlace): GitOperationSet {
    return new GitOperationSet(place, this);
  }

  notify(header: string, body: string, type: Notice['type']): void {
    this.deps.notices.publish({ header, body, type, source: 'git', timestamp: (this.deps.now ?? Date.now)() });
  }
}

@Injectable({
  providedIn: 'root',
  useFactory: () => {
    const placements = inject(TerminalPlacements);
    return new GitOperations({
      repository: inject(GitRepository),
      prompts: inject(GIT_PROMPTS),
      notices: inject(NOTICE_SINK),
      machineName: (terminalId) => placements.getPlacement(terminalId)?.machine,
    });
  },
})
export class GitOperations extends GitOperationsModel {}

interface Attempt {
  result: RunResult | undefined;
  answers: GitRunAnswers;
}

export class GitOperationSet {
  constructor(
    readonly place: GitPlace,
    private readonly owner: GitOperationsModel,
  ) {}

  // The place's repository is still the one the panel shows.
  get isShown(): boolean {
    return this.place.isShown();
  }

  // ---- the wrapper ----

  private async perform(spec: OperationSpec): Promise<OperationOutcome> {
    if (spec.busy) this.owner.busy.set(spec.busy);
    try {
      return await this.performRuns(spec);
    } finally {
      if (spec.busy) this.owner.busy.set(null);
    }
  }

  private async performRuns(spec: OperationSpec): Promise<OperationOutcome> {
    const machine = spec.busy && this.place.isRemote ? (this.owner.deps.machineName(this.place.terminalId) ?? 'the other machine') : undefined;
    let attempt = await this.runOnce(spec, null);
    let silent = 0;
    while (attempt.result && attempt.result.exitCode !== 0 && !attempt.answers.refused && attempt.answers.rejectedOrigin !== null) {
      if (!attempt.answers.asked && ++silent >= SILENT_REJECTIONS) break;
      const next = await this.runOnce(spec, attempt.answers.rejectedOrigin);
      if (!next.result) break;
      attempt = next;
    }
    const result = attempt.result;
    if (spec.refusedBy && result && result.exitCode !== 0 && spec.refusedBy(result)) {
      this.reload();
      return 'rejected';
    }
    const ok = this.report(spec, attempt);
    // A refused question ends the operation silently, on any machine.
    if (!ok && result && machine !== undefined && !attempt.answers.refused) {
      this.owner.notify(`Git ran on ${machine}`, `If it needs a login, sign in on ${machine}.`, 'info');
    }
    this.reload();
    return ok ? 'ok' : 'failed';
  }

  private async runOnce(spec: OperationSpec, rejectedOrigin: string | null): Promise<Attempt> {
    const answers = this.owner.deps.prompts.answersFor(this.place, rejectedOrigin);
    const options = {
      timeoutMs: spec.timeoutMs ?? (spec.busy ? NETWORK_TIMEOUT_MS : LOCAL_TIMEOUT_MS),
      stdin: spec.stdin,
      maxOutputBytes: OPERATION_OUTPUT_BYTES,
      answers: answers.handlers,
    };
    const result = spec.inWorkingDirectory ? await this.place.runInWorkingDirectory(spec.args, options) : await this.place.run(spec.args, options);
    return { result, answers };
  }

  // Tells the user how the run went; true when it succeeded.
  private report(spec: OperationSpec, attempt: Attempt): boolean {
    const result = attempt.result;
    if (!result) {
      this.owner.notify(spec.failure, COULD_NOT_RUN, 'error');
      return false;
    }
    if (result.exitCode !== 0) {
      if (attempt.answers.refused) return false;
      const origin = attempt.answers.rejectedOrigin;
      const prompts = this.owner.deps.prompts;
      if (origin !== null && prompts.openRejectedAccess) prompts.openRejectedAccess(this.place, origin);
      else this.owner.notify(spec.failure, failureBody(result), 'error');
      return false;
    }
    if (spec.success !== undefined) {
      this.owner.notify(spec.success, spec.emptySuccessBody ? '' : firstLine(result.stdout), 'success');
    }
    return true;
  }

  private reload(): void {
    if (this.place.isShown()) this.owner.deps.repository.reload();
  }

  private failed(header: string, body: string): OperationOutcome {
    this.owner.notify(header, body, 'error');
    this.reload();
    return 'failed';
  }

  private read(args: string[], timeoutMs = LOCAL_TIMEOUT_MS, stdin?: string): Promise<RunResult | undefined> {
    return this.place.run(args, { timeoutMs, stdin });
  }

  // ---- the working tree and the index ----

  stage(paths: readonly string[]): Promise<OperationOutcome> {
    return this.perform({ args: ['add', '-A', '--', ...paths], failure: 'Stage failed' });
  }

  unstage(paths: readonly string[]): Promise<OperationOutcome> {
    return this.perform({ args: ['reset', '-q', '--', ...paths], failure: 'Unstage failed' });
  }

  stageAll(): Promise<OperationOutcome> {
    return this.perform({ args: ['add', '-A'], failure: 'Stage all failed' });
  }

  unstageAll(): Promise<OperationOutcome> {
    return this.perform({ args: ['reset', '-q'], failure: 'Unstage all failed' });
  }

  // Throws away working-tree changes of tracked paths and removes untracked ones; the removal waits for the
  // restore to succeed.
  async discard(tracked: readonly string[], untracked: readonly string[]): Promise<OperationOutcome> {
    let outcome: OperationOutcome = 'ok';
    if (tracked.length > 0) {
      outcome = await this.perform({ args: ['restore', '--worktree', '--', ...tracked], failure: 'Discard failed' });
      if (outcome !== 'ok') return outcome;
    }
    if (untracked.length > 0) {
      outcome = await this.perform({ args: ['clean', '-f', '-d', '--', ...untracked], failure: 'Discard failed' });
    }
    return outcome;
  }

  applyPatch(patch: string, options: { toIndex: boolean; reverse: boolean }): Promise<OperationOutcome> {
    const failure = options.toIndex ? (options.reverse ? 'Unstage failed' : 'Stage failed') : 'Discard failed';
    return this.perform({
      args: ['apply', ...(options.toIndex ? ['--cached'] : []), ...(options.reverse ? ['--reverse'] : []), '--whitespace=nowarn', '--recount', '-'],
      stdin: patch,
      failure,
    });
  }

  markResolved(paths: readonly string[]): Promise<OperationOutcome> {
    return this.perform({ args: ['add', '--', ...paths], failure: 'Mark resolved failed' });
  }

  // Takes the base, our or their version of a conflicted path; a side that deleted the file removes it.
  async takeConflictSide(path: string, side: ConflictSide, known?: ConflictStages): Promise<OperationOutcome> {
    const stages = known ?? (await this.readStages(path));
    if (!hasStages(stages)) return this.failed('Resolve failed', `${path} is not conflicted (any more).`);
    const stage = stages[STAGE_OF[side]];
    if (stage) return this.stageVersion(path, stage.mode, stage.blob);
    return this.perform({ args: ['rm', '-q', '--', path], failure: 'Resolve failed' });
  }

  // Resolves a conflicted path with the text the user edited.
  async resolveWithText(path: string, text: string): Promise<OperationOutcome> {
    const [stages, hashed] = await Promise.all([this.readStages(path), this.read(queries.hashObject(path), LOCAL_TIMEOUT_MS, text)]);
    if (!hasStages(stages)) return this.failed('Resolve failed', `${path} is not conflicted (any more).`);
    const blob = hashed && hashed.exitCode === 0 ? hashed.stdout.trim() : '';
    if (!blob) return this.failed('Resolve failed', hashed ? failureBody(hashed) || COULD_NOT_RUN : COULD_NOT_RUN);
    const mode = (stages[2] ?? stages[3] ?? stages[1] ?? ({ mode: '100644' } as StageEntry)).mode;
    return this.stageVersion(path, mode, blob);
  }

  private async readStages(path: string): Promise<ConflictStages> {
    const result = await this.read(queries.conflictStages(path));
    return result && result.exitCode === 0 ? parseStages(result.stdout) : {};
  }

  private async stageVersion(path: string, mode: string, blob: string): Promise<OperationOutcome> {
    const updated = await this.read(['update-index', '--cacheinfo', `${mode},${blob},${path}`]);
    if (!updated || updated.exitCode !== 0) {
      return this.failed('Resolve failed', updated ? failureBody(updated) : COULD_NOT_RUN);
    }
    return this.perform({ args: ['checkout', '--', path], failure: 'Resolve failed' });
  }

  // ---- commits ----

  commit(summary: string, description: string): Promise<OperationOutcome> {
    return this.perform({ args: ['commit', '-m', commitMessage(summary, description)], failure: 'Commit failed', success: 'Committed' });
  }

  amend(summary: string, description: string): Promise<OperationOutcome> {
    return this.perform({
      args: ['commit', '--amend', '-m', commitMessage(summary, description)],
      failure: 'Amend failed',
      success: 'Amended',
    });
  }

  restoreFile(sha: string, path: string): Promise<OperationOutcome> {
    if (!isSafeRevision(sha)) return Promise.resolve(this.failed('Restore failed', `${sha} is not a commit.`));
    return this.perform({ args: ['checkout', sha, '--', path], failure: 'Restore failed' });
  }

  cherryPick(sha: string, isMerge: boolean): Promise<OperationOutcome> {
    return this.perform({
      args: ['cherry-pick', ...(isMerge ? ['-m', '1'] : []), '--', sha],
      failure: 'Cherry pick stopped',
      success: 'Cherry picked',
    });
  }

  revert(sha: string, isMerge: boolean): Promise<OperationOutcome> {
    return this.perform({
      args: ['revert', '--no-edit', ...(isMerge ? ['-m', '1'] : []), '--', sha],
      failure: 'Revert stopped',
      success: 'Reverted',
    });
  }

  reset(sha: string, mode: ResetMode): Promise<OperationOutcome> {
    // The revision stands before "--": after it, git would read it as a path.
    if (!isSafeRevision(sha)) return Promise.resolve(this.failed('Reset failed', `${sha} is not a commit.`));
    return this.perform({ args: ['reset', `--${mode}`, sha, '--'], failure: 'Reset failed' });
  }

  // ---- branches ----

  checkout(name: string): Promise<OperationOutcome> {
    return this.perform({ args: ['switch', '--', name], failure: 'Checkout failed' });
  }

  // Switches to the local branch of a remote branch: a new tracking branch when there is none, else that
  // branch, fast-forwarded when it only lags behind this remote branch.
  async checkoutRemote(remote: RemoteBranch): Promise<OperationOutcome> {
    const local = this.place.refs.branches.find((branch) => branch.name === remote.shortName);
    if (!local) return this.perform({ args: ['switch', '--track', '--', remote.name], failure: 'Checkout failed' });
    if (local.name !== this.place.head.branch) {
      const switched = await this.checkout(local.name);
      if (switched !== 'ok') return switched;
    }
    if (local.upstream === remote.name && local.ahead === 0 && local.behind > 0) {
      return this.perform({ args: ['merge', '--ff-only', '--', remote.name], failure: 'Fast-forward failed' });
    }
    return 'ok';
  }

  checkoutCommit(sha: string): Promise<OperationOutcome> {
    return this.perform({ args: ['switch', '--detach', '--', sha], failure: 'Checkout failed' });
  }

  createBranch(name: string, start: string): Promise<OperationOutcome> {
    return this.perform({ args: ['switch', '-c', name, '--', start], failure: 'Create branch failed' });
  }

  renameBranch(oldName: string, newName: string): Promise<OperationOutcome> {
    return this.perform({ args: ['branch', '-m', '--', oldName, newName], failure: 'Rename failed' });
  }

  // Deletes the branches and gives the names that still exist afterwards (all of them when that cannot be
  // read).
  async deleteBranches(names: readonly string[]): Promise<string[]> {
    if (names.length === 0) return [];
    await this.perform({
      args: ['branch', '-D', '--', ...names],
      failure: names.length === 1 ? 'Delete branch failed' : 'Delete branches failed',
    });
    const listed = await this.read(queries.existingBranches(names));
    if (!listed || listed.exitCode !== 0) return [...names];
    const existing = new Set(listed.stdout.split('\n').map((line) => line.trim()));
    return names.filter((name) => existing.has(`refs/heads/${name}`));
  }

  // The branches whose commits would be lost: neither merged into HEAD nor contained in an upstream that
  // stays.
  async unmergedBranches(branches: readonly LocalBranch[], deletedRemotes: readonly string[] = []): Promise<string[]> {
    const merged = await this.read(queries.mergedBranches());
    const mergedSet = new Set(merged && merged.exitCode === 0 ? merged.stdout.split('\n').map((line) => line.trim()) : []);
    const leaving = new Set(deletedRemotes);
    const safe = await Promise.all(
      branches.map(async (branch) => {
        if (mergedSet.has(`refs/heads/${branch.name}`)) return true;
        if (!branch.upstream || branch.upstreamGone || leaving.has(branch.upstream)) return false;
        const contained = await this.read(queries.isAncestor(branch.name, branch.upstream));
        return contained?.exitCode === 0;
      }),
    );
    return branches.filter((_, index) => !safe[index]).map((branch) => branch.name);
  }

  setUpstream(branch: string, upstream: string): Promise<OperationOutcome> {
    return this.perform({ args: ['branch', `--set-upstream-to=${upstream}`, '--', branch], failure: 'Set upstream failed' });
  }

  merge(ref: string): Promise<OperationOutcome> {
    return this.perform({ args: ['merge', '--no-edit', '--', ref], failure: 'Merge stopped', success: `Merged ${ref}` });
  }

  rebase(ref: string): Promise<OperationOutcome> {
    return this.perform({ args: [...EDITOR_OVERRIDE, 'rebase', '--', ref], failure: 'Rebase stopped', success: `Rebased onto ${ref}` });
  }

  continueOperation(word: StoppedWord): Promise<OperationOutcome> {
    return this.perform({ args: [...EDITOR_OVERRIDE, word, '--continue'], failure: `Continue ${word} failed` });
  }

  abortOperation(word: StoppedWord): Promise<OperationOutcome> {
    return this.perform({ args: [word, '--abort'], failure: `Abort ${word} failed` });
  }

  skipCommit(word: StoppedWord): Promise<OperationOutcome> {
    return this.perform({ args: [...EDITOR_OVERRIDE, word, '--skip'], failure: 'Skip failed' });
  }

  // ---- worktrees ----

  addWorktree(folder: string, start: string, newBranch?: string): Promise<OperationOutcome> {
    return this.perform({
      args: ['worktree', 'add', ...(newBranch ? ['-b', newBranch] : []), '--', folder, start],
      failure: 'Create worktree failed',
    });
  }

  removeWorktree(path: string, force: boolean): Promise<OperationOutcome> {
    return this.perform({
      args: ['worktree', 'remove', ...(force ? ['--force'] : []), '--', path],
      failure: 'Remove worktree failed',
    });
  }

  lockWorktree(path: string): Promise<OperationOutcome> {
    return this.perform({ args: ['worktree', 'lock', '--', path], failure: 'Lock worktree failed' });
  }

  unlockWorktree(path: string): Promise<OperationOutcome> {
    return this.perform({ args: ['worktree', 'unlock', '--', path], failure: 'Unlock worktree failed' });
  }

  pruneWorktrees(): Promise<OperationOutcome> {
    return this.perform({ args: ['worktree', 'prune'], failure: 'Prune worktrees failed' });
  }

  async worktreeRoot(path: string): Promise<string | undefined> {
    const result = await this.read(queries.worktreeRoot(path));
    return result && result.exitCode === 0 ? result.stdout.trim() || undefined : undefined;
  }

  async worktreeHasChanges(path: string): Promise<boolean> {
    const result = await this.read(queries.worktreeHasChanges(path));
    return !result || result.exitCode !== 0 || result.stdout !== '';
  }

  // ---- tags ----

  createTag(name: string, target: string, message: string): Promise<OperationOutcome> {
    const text = message.trim();
    return this.perform({
      args: text ? ['tag', '-a', '-m', text, '--', name, target] : ['tag', '--', name, target],
      failure: 'Create tag failed',
    });
  }

  deleteTag(name: string): Promise<OperationOutcome> {
    return this.perform({ args: ['tag', '-d', '--', name], failure: 'Delete tag failed' });
  }

  pushTag(remote: string, tag: string): Promise<OperationOutcome> {
    return this.perform({
      args: ['push', '--', remote, `refs/tags/${tag}`],
      failure: 'Pushing failed',
      success: `Pushed ${tag}`,
      busy: { kind: 'push', label: `Pushing ${tag}` },
    });
  }

  deleteRemoteTag(remote: string, tag: string): Promise<OperationOutcome> {
    return this.perform({
      args: ['push', '--delete', '--', remote, `refs/tags/${tag}`],
      failure: 'Deleting failed',
      success: `Deleted ${tag} from ${remote}`,
      busy: { kind: 'push', label: `Deleting ${tag}` },
    });
  }

  // ---- stashes ----

  stash(name: string): Promise<OperationOutcome> {
    const text = name.trim();
    return this.perform({
      args: ['stash', 'push', '--include-untracked', ...(text ? ['-m', text] : [])],
      failure: 'Stash failed',
    });
  }

  applyStash(ref: string): Promise<OperationOutcome> {
    return this.perform({ args: ['stash', 'apply', '--', ref], failure: 'Apply stash failed' });
  }

  popStash(ref: string): Promise<OperationOutcome> {
    return this.perform({ args: ['stash', 'pop', '--', ref], failure: 'Pop stash failed' });
  }

  dropStash(ref: string): Promise<OperationOutcome> {
    return this.perform({ args: ['stash', 'drop', '--', ref], failure: 'Delete stash failed' });
  }

  // ---- remotes and the network ----

  // Fetches one remote, or all of them when no name is given.
  fetch(remote?: string): Promise<OperationOutcome> {
    return this.perform({
      args: ['fetch', '--progress', '--prune', ...(remote === undefined ? ['--all'] : ['--', remote])],
      failure: 'Fetching failed',
      success: remote === undefined ? 'Fetched all remotes' : `Fetched ${remote}`,
      busy: { kind: 'pull', label: 'Fetching' },
    });
  }

  pull(mode: PullMode): Promise<OperationOutcome> {
    if (mode === 'fetch') return this.fetch();
    const flag = mode === 'merge' ? '--no-rebase' : mode === 'ff-only' ? '--ff-only' : '--rebase';
    return this.perform({
      args: [...EDITOR_OVERRIDE, 'pull', '--progress', '--prune', flag],
      failure: 'Pulling failed',
      success: 'Pulled',
      busy: { kind: 'pull', label: 'Pulling' },
    });
  }

  // Brings a branch that is not checked out up to its remote branch.
  pullBranch(remote: string, remoteShortName: string, localName: string): Promise<OperationOutcome> {
    return this.perform({
      args: ['fetch', '--progress', '--', remote, `refs/heads/${remoteShortName}:refs/heads/${localName}`],
      failure: 'Pulling failed',
      success: `Pulled ${localName}`,
      busy: { kind: 'pull', label: `Pulling ${localName}` },
    });
  }

  pushBranch(options: { remote: string; local: string; remoteBranch: string; force?: boolean; setUpstream?: boolean }): Promise<OperationOutcome> {
    return this.perform({
      args: [
        'push',
        '--progress',
        '--porcelain',
        ...(options.force ? ['--force-with-lease'] : []),
        ...(options.setUpstream ? ['-u'] : []),
        '--',
        options.remote,
        `refs/heads/${options.local}:refs/heads/${options.remoteBranch}`,
      ],
      failure: 'Pushing failed',
      success: `Pushed ${options.local}`,
      emptySuccessBody: true,
      busy: { kind: 'push', label: `Pushing ${options.local}` },
      refusedBy: options.force ? undefined : (result) => pushWasRejected(result.stdout),
    });
  }

  deleteRemoteBranch(branch: RemoteBranch): Promise<OperationOutcome> {
    return this.perform({
      args: ['push', '--progress', '--delete', '--', branch.remote, branch.shortName],
      failure: 'Deleting failed',
      success: `Deleted ${branch.name}`,
      busy: { kind: 'push', label: `Deleting ${branch.name}` },
    });
  }

  deleteRemoteBranches(remote: string, shortNames: readonly string[]): Promise<OperationOutcome> {
    const what = shortNames.length === 1 ? shortNames[0] : `${shortNames.length} branches`;
    return this.perform({
      args: ['push', '--progress', '--delete', '--', remote, ...shortNames],
      failure: 'Deleting failed',
      success: `Deleted ${what} on ${remote}`,
      busy: { kind: 'push', label: `Deleting ${what} on ${remote}` },
    });
  }

  addRemote(name: string, url: string): Promise<OperationOutcome> {
    return this.perform({
      args: ['remote', 'add', '--', name, url],
      failure: 'Add remote failed',
      success: `Added the remote ${name}`,
      emptySuccessBody: true,
    });
  }

  removeRemote(name: string): Promise<OperationOutcome> {
    return this.perform({ args: ['remote', 'remove', '--', name], failure: 'Remove remote failed' });
  }

  clone(url: string, parent: string, folder: string): Promise<OperationOutcome> {
    const into = parent.trim();
    const name = folder.trim();
    return this.perform({
      args: [...(into ? ['-C', into] : []), 'clone', '--progress', '--', url, ...(name ? [name] : [])],
      failure: 'Clone failed',
      success: 'Cloned',
      busy: { kind: 'clone', label: `Cloning ${url}` },
      inWorkingDirectory: true,
    });
  }

  init(): Promise<OperationOutcome> {
    return this.perform({ args: ['init'], failure: 'Init failed', success: 'Repository initialized', inWorkingDirectory: true });
  }
}
