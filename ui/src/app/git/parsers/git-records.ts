// The records that the git panel reads out of git's output: file changes, references, commits, stashes,
// worktrees, conflict stages and commit details. Plain data; the parsers in git-parsers.ts make them.

// "A", "D", "R", "C" and "M" for staged and unstaged changes, "?" for untracked, "U" for conflicted paths.
export type FileStatus = 'A' | 'D' | 'R' | 'C' | 'M' | '?' | 'U';

export interface FileChange {
  path: string;
  status: FileStatus;
  isDirectory: boolean;
  // The path before a rename or copy.
  oldPath?: string;
}

export interface StatusLists {
  staged: FileChange[];
  unstaged: FileChange[];
  untracked: FileChange[];
  conflicted: FileChange[];
}

export interface ChangeCounts {
  added: number;
  modified: number;
  deleted: number;
}

export interface LocalBranch {
  name: string;
  sha: string;
  upstream?: string;
  ahead: number;
  behind: number;
  upstreamGone: boolean;
  lastCommitAt: number;
  tipIsMerge: boolean;
  // The folder of another worktree that has this branch checked out.
  worktree?: string;
}

export interface RemoteBranch {
  // The name after "refs/remotes/", e.g. "origin/main".
  name: string;
  remote: string;
  // The name after the remote, e.g. "main".
  shortName: string;
  sha: string;
  lastCommitAt: number;
}

export interface Tag {
  name: string;
  // The commit an annotated tag points at, else the tagged object.
  sha: string;
}

export interface Refs {
  branches: LocalBranch[];
  remoteBranches: RemoteBranch[];
  tags: Tag[];
  // Short names of the branches that the remotes' HEAD references point at.
  defaultBranches: string[];
}

export interface Remote {
  name: string;
  url: string;
}

export interface Stash {
  index: number;
  ref: string;
  sha: string;
  message: string;
  timestamp: number;
}

export interface Worktree {
  path: string;
  head?: string;
  branch?: string;
  isMain: boolean;
  isCurrent: boolean;
  locked: boolean;
  prunable: boolean;
}

export interface Commit {
  sha: string;
  parents: string[];
  author: string;
  email: string;
  timestamp: number;
  subject: string;
}

export interface CommitDetail {
  sha: string;
  parents: string[];
  author: string;
  email: string;
  authorTime: number;
  committer: string;
  commitTime: number;
  message: string;
  files?: FileChange[];
  filesError?: string;
}

export interface StageEntry {
  mode: string;
  blob: string;
}

// Index stages of a conflicted path: 1 the common base, 2 ours, 3 theirs.
export type ConflictStages = Partial<Record<1 | 2 | 3, StageEntry>>;

export function emptyStatus(): StatusLists {
  return { staged: [], unstaged: [], untracked: [], conflicted: [] };
}

export function emptyRefs(): Refs {
  return { branches: [], remoteBranches: [], tags: [], defaultBranches: [] };
}
