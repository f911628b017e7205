// The texts of the working-tree panel and the operation banner, apart from their views.

import type { StoppedOperationKind } from '../repository/git-state';

export interface CommitFacts {
  amending: boolean;
  operation: StoppedOperationKind | null;
  conflicted: number;
  staged: number;
  statusCut: boolean;
  summary: string;
  running: boolean;
}

export function commitButtonLabel(facts: CommitFacts): string {
  if (facts.running) return ' Committing… ';
  if (facts.amending) return 'Amend Previous Commit';
  if (facts.operation && facts.conflicted > 0) return 'Resolve Conflicts First';
  if (facts.operation === 'merge') return 'Commit and Merge';
  if (facts.statusCut) return 'Commit Staged Changes';
  if (facts.staged === 0) return 'Stage Changes to Commit';
  return `Commit Changes to ${facts.staged} File${facts.staged === 1 ? '' : 's'}`;
}

export function canCommit(facts: CommitFacts): boolean {
  return (
    !facts.running &&
    facts.summary.trim() !== '' &&
    facts.conflicted === 0 &&
    (facts.staged > 0 || facts.statusCut || facts.operation === 'merge' || facts.amending)
  );
}

const OPERATION_NAMES: Record<StoppedOperationKind, string> = {
  merge: 'Merge',
  rebase: 'Rebase',
  'cherry-pick': 'Cherry Pick',
  revert: 'Revert',
};

export function operationName(operation: StoppedOperationKind): string {
  return OPERATION_NAMES[operation];
}

export function bannerText(operation: StoppedOperationKind, conflicted: number): string {
  const name = { merge: 'Merge', rebase: 'Rebase', 'cherry-pick': 'Cherry pick', revert: 'Revert' }[operation];
  const rest = conflicted > 0 ? `${conflicted} conflicted file${conflicted === 1 ? '' : 's'} to resolve` : 'resolved, ready to continue';
  return `${name} in progress - ${rest}`;
}

export function wipHeader(facts: {
  operation: StoppedOperationKind | null;
  conflicted: number;
  changes: number;
  headBranch?: string;
  headName: string;
  compact: boolean;
  incoming?: { name?: string; sha: string } | null;
}): string {
  if (facts.operation) {
    let text =
      facts.conflicted > 0
        ? `${operationName(facts.operation)} conflicts detected `
        : ` Conflicts resolved - ready to ${facts.operation === 'merge' ? 'merge' : 'continue'}`;
    if (facts.operation === 'merge') {
      const incoming = facts.incoming?.name ?? facts.incoming?.sha.slice(0, 7) ?? '?';
      text += ` Merging ${incoming} into ${facts.headBranch ?? 'detached HEAD'}`;
    }
    return text;
  }
  if (facts.compact) return `${facts.headName} ${facts.changes}`;
  return `${facts.changes} file changes on ${facts.headBranch ?? 'detached HEAD'}`;
}

export function stashTooltip(name: string): string {
  return name ? `Stash all changes as "${name}"` : 'Stash all changes';
}

export const ERROR_MESSAGES: Record<string, string> = {
  not_installed: 'Git is not installed or not in PATH',
  unavailable: 'Git is not available in this shell',
  repo_unreadable: 'Git refuses this repository',
  status_failed: 'Git status failed',
  timed_out: 'Git did not answer in time',
  no_repo: 'Not a git repository',
};
