// Types of the repository state that the git panel shows, and the reference labels of commits.

import { Refs } from '../parsers/git-records';

export type GitError = 'not_installed' | 'unavailable' | 'repo_unreadable' | 'status_failed' | 'timed_out' | 'no_repo';

export interface ShownRepository {
  root: string;
  // Machine key of the terminal whose repository is shown.
  machine: string;
}

export interface Head {
  // None before the first commit.
  sha?: string;
  // None while detached.
  branch?: string;
}

export type StoppedOperationKind = 'rebase' | 'merge' | 'cherry-pick' | 'revert';

export interface IncomingCommit {
  sha: string;
  name?: string;
  message?: string;
}

// A rebase, merge, cherry-pick or revert that stopped and waits for the user.
export interface StoppedOperation {
  operation: StoppedOperationKind;
  incoming?: IncomingCommit;
  // The branch being rebased.
  rebasing?: string;
}

export type RefLabel =
  | { kind: 'branch'; name: string; isHead: boolean; remotes: string[]; worktree?: string }
  | { kind: 'remote'; name: string; remote: string }
  | { kind: 'tag'; name: string };

// The labels of every commit that a reference points at: local branches (with the remote branches of the same
// short name at the same commit folded in), then the other remote branches, then tags.
export function referenceLabels(refs: Refs, headBranch: string | undefined): Map<string, RefLabel[]> {
  const labels = new Map<string, RefLabel[]>();
  const add = (sha: string, label: RefLabel) => {
    const list = labels.get(sha);
    if (list) list.push(label);
    else labels.set(sha, [label]);
  };
  const folded = new Set<string>();
  for (const branch of refs.branches) {
    const remotes = refs.remoteBranches.filter((remote) => remote.shortName === branch.name && remote.sha === branch.sha).map((remote) => remote.name);
    for (const name of remotes) folded.add(name);
    const label: RefLabel = { kind: 'branch', name: branch.name, isHead: branch.name === headBranch, remotes };
    if (branch.worktree !== undefined) label.worktree = branch.worktree;
    add(branch.sha, label);
  }
  for (const remote of refs.remoteBranches) {
    if (!folded.has(remote.name)) add(remote.sha, { kind: 'remote', name: remote.name, remote: remote.remote });
  }
  for (const tag of refs.tags) add(tag.sha, { kind: 'tag', name: tag.name });
  return labels;
}

// The name shown for the head: the branch, else the branch being rebased, else "HEAD" and the short sha.
export function headName(head: Head, stopped: StoppedOperation | null): string {
  if (head.branch) return head.branch;
  if (stopped?.rebasing) return stopped.rebasing;
  return `HEAD ${(head.sha ?? '').slice(0, 7)}`.trim();
}
