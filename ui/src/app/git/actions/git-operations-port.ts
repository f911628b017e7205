// What the git panel's actions need of the operations that change a repository. Each call runs at the place
// it is given, reports its own failure as a notification and refreshes the repository; the outcome tells the
// flow whether to go on.

import { InjectionToken, Signal } from '@angular/core';
import type { ConflictStages, LocalBranch, RemoteBranch } from '../parsers/git-records';
import type { GitPlace } from '../repository/git-repository';

export type OperationOutcome = 'ok' | 'failed' | 'rejected';
export type ResetMode = 'soft' | 'mixed' | 'hard';
export type ConflictTake = 'base' | 'ours' | 'theirs';
export type OperationWord = 'rebase' | 'merge' | 'cherry-pick' | 'revert';
export type PullMode = 'fetch' | 'merge' | 'ff-only' | 'rebase';

export interface BusyState {
  kind: 'pull' | 'push' | 'clone';
  label: string;
}

export interface GitOperationsPort {
  readonly busy: Signal<BusyState | null>;
  stagePaths(place: GitPlace, paths: readonly string[]): Promise<OperationOutcome>;
  unstagePaths(place: GitPlace, paths: readonly string[]): Promise<OperationOutcome>;
  stageAll(place: GitPlace): Promise<OperationOutcome>;
  unstageAll(place: GitPlace): Promise<OperationOutcome>;
  discard(place: GitPlace, tracked: readonly string[], untracked: readonly string[]): Promise<OperationOutcome>;
  applyPatch(place: GitPlace, patch: string, target: { toIndex: boolean; reverse: boolean }): Promise<OperationOutcome>;
  takeConflictSide(place: GitPlace, path: string, side: ConflictTake, stages?: ConflictStages): Promise<OperationOutcome>;
  resolveWithText(place: GitPlace, path: string, text: string): Promise<OperationOutcome>;
  markResolved(place: GitPlace, paths: readonly string[]): Promise<OperationOutcome>;
  commit(place: GitPlace, summary: string, description: string): Promise<OperationOutcome>;
  amend(place: GitPlace, summary: string, description: string): Promise<OperationOutcome>;
  restoreFile(place: GitPlace, sha: string, path: string): Promise<OperationOutcome>;
  checkoutBranch(place: GitPlace, name: string): Promise<OperationOutcome>;
  checkoutRemoteBranch(place: GitPlace, branch: RemoteBranch): Promise<OperationOutcome>;
  checkoutCommit(place: GitPlace, sha: string): Promise<OperationOutcome>;
  createBranch(place: GitPlace, name: string, start: string): Promise<OperationOutcome>;
  renameBranch(place: GitPlace, from: string, to: string): Promise<OperationOutcome>;
  deleteLocalBranches(place: GitPlace, names: readonly string[]): Promise<string[]>;
  unmergedBranches(place: GitPlace, branches: readonly LocalBranch[], deletedRemotes: readonly string[]): Promise<string[]>;
  merge(place: GitPlace, ref: string): Promise<OperationOutcome>;
  rebase(place: GitPlace, ref: string): Promise<OperationOutcome>;
  cherryPick(place: GitPlace, sha: string, isMerge: boolean): Promise<OperationOutcome>;
  revert(place: GitPlace, sha: string, isMerge: boolean): Promise<OperationOutcome>;
  reset(place: GitPlace, sha: string, mode: ResetMode): Promise<OperationOutcome>;
  continueOperation(place: GitPlace, word: OperationWord): Promise<OperationOutcome>;
  abortOperation(place: GitPlace, word: OperationWord): Promise<OperationOutcome>;
  skipCommit(place: GitPlace, word: OperationWord): Promise<OperationOutcome>;
  createTag(place: GitPlace, name: string, message: string, target: string): Promise<OperationOutcome>;
  deleteTag(place: GitPlace, name: string): Promise<OperationOutcome>;
  pushTag(place: GitPlace, remote: string, tag: string): Promise<OperationOutcome>;
  deleteRemoteTag(place: GitPlace, remote: string, tag: string): Promise<OperationOutcome>;
  stash(place: GitPlace, name: string): Promise<OperationOutcome>;
  applyStash(place: GitPlace, ref: string): Promise<OperationOutcome>;
  popStash(place: GitPlace, ref: string): Promise<OperationOutcome>;
  dropStash(place: GitPlace, ref: string): Promise<OperationOutcome>;
  fetch(place: GitPlace, remote?: string): Promise<OperationOutcome>;
  pull(place: GitPlace, mode: PullMode): Promise<OperationOutcome>;
  pullBranch(place: GitPlace, branch: LocalBranch): Promise<OperationOutcome>;
  pushBranch(place: GitPlace, branch: string, remote: string, remoteBranch: string, options: { force: boolean; setUpstream: boolean }): Promise<OperationOutcome>;
  setUpstream(place: GitPlace, branch: string, upstream: string): Promise<OperationOutcome>;
  deleteRemoteBranches(place: GitPlace, remote: string, shortNames: readonly string[]): Promise<OperationOutcome>;
  addRemote(place: GitPlace, name: string, url: string): Promise<OperationOutcome>;
  removeRemote(place: GitPlace, name: string): Promise<OperationOutcome>;
  addWorktree(place: GitPlace, folder: string, start: string, newBranch?: string): Promise<OperationOutcome>;
  removeWorktree(place: GitPlace, path: string, force: boolean): Promise<OperationOutcome>;
  lockWorktree(place: GitPlace, path: string): Promise<OperationOutcome>;
  unlockWorktree(place: GitPlace, path: string): Promise<OperationOutcome>;
  pruneWorktrees(place: GitPlace): Promise<OperationOutcome>;
  worktreeRoot(place: GitPlace, path: string): Promise<string | undefined>;
  worktreeHasChanges(place: GitPlace, path: string): Promise<boolean>;
  clone(place: GitPlace, url: string, parent: string, folder: string): Promise<OperationOutcome>;
  init(place: GitPlace): Promise<OperationOutcome>;
}

export const GIT_OPERATIONS = new InjectionToken<GitOperationsPort>('GitOperations');
