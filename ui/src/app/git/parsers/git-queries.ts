// The read-only git invocations of the git panel: argument vectors (never a shell line), time-outs, output
// limits and formats. User-supplied texts (paths, shas, origins) only ever stand after "--" or in a position
// where git takes a value, never where git would read an option.

export const SECONDS = 1000;
export const READ_TIMEOUT_MS = 60 * SECONDS;
export const SHORT_TIMEOUT_MS = 30 * SECONDS;
export const QUICK_TIMEOUT_MS = 10 * SECONDS;
// Output limit of the big reads; a cut output keeps its whole records only.
export const BIG_READ_BYTES = 2 * 1024 * 1024;
export const BLOB_BYTES = 500_000;
export const HISTORY_PAGE = 1000;

export const LOG_FORMAT = '%H%x1f%P%x1f%an%x1f%ae%x1f%at%x1f%s%x1e';
export const DETAIL_FORMAT = '%H%x1f%P%x1f%an%x1f%ae%x1f%at%x1f%cn%x1f%ct%x1f%B';
export const REF_FORMAT =
  '%(refname)%1f%(objectname)%1f%(*objectname)%1f%(upstream:short)%1f%(upstream:track,nobracket)%1f' + '%(committerdate:unix)%1f%(symref)%1f%(numparent)';
export const STASH_FORMAT = '%H%x1f%gd%x1f%at%x1f%gs';

export const GIT_TRUNCATED_MESSAGE = 'Git printed more than Velto can read at once, so it is not shown.';

export const queries = {
  root: (): string[] => ['rev-parse', '--show-toplevel', '--absolute-git-dir', '--git-common-dir'],
  toplevel: (): string[] => ['rev-parse', '--show-toplevel'],
  status: (): string[] => ['status', '--porcelain=v1', '-z', '--untracked-files=normal'],
  headCommit: (): string[] => ['rev-parse', '-q', '--verify', 'HEAD'],
  headBranch: (): string[] => ['symbolic-ref', '-q', '--short', 'HEAD'],
  refs: (): string[] => ['for-each-ref', `--format=${REF_FORMAT}`, 'refs/heads', 'refs/remotes', 'refs/tags'],
  remoteNames: (): string[] => ['remote'],
  remoteUrl: (name: string): string[] => ['remote', 'get-url', '--', name],
  stashes: (): string[] => ['stash', 'list', `--format=${STASH_FORMAT}`],
  worktrees: (): string[] => ['worktree', 'list', '--porcelain', '-z'],
  // Runs without the repository prefix: the other worktree's folder is its own "-C".
  worktreeStatus: (path: string): string[] => ['--no-optional-locks', '-C', path, 'status', '--porcelain=v1', '-z', '--untracked-files=normal'],
  history: (limit: number, hasHead: boolean): string[] => [
    'log',
    '--branches',
    '--remotes',
    '--tags',
    ...(hasHead ? ['HEAD'] : []),
    '--date-order',
    `-n${limit}`,
    `--format=${LOG_FORMAT}`,
  ],
  commitMessage: (sha: string): string[] => ['log', '-1', '--format=%B', sha, '--'],
  commitDetail: (sha: string): string[] => ['show', '-s', `--format=${DETAIL_FORMAT}`, sha, '--'],
  commitFiles: (parent: string, sha: string): string[] => ['diff-tree', '-r', '-z', '--name-status', '-M', parent, sha, '--'],
  rootCommitFiles: (sha: string): string[] => ['diff-tree', '-r', '-z', '--name-status', '--root', '--no-commit-id', sha, '--'],
  conflictStages: (path: string): string[] => ['ls-files', '-u', '-z', '--', path],
  credentialHelpers: (origin: string): string[] => ['config', '--no-includes', '--get-urlmatch', '--', 'credential.helper', origin],
  mergedBranches: (): string[] => ['for-each-ref', '--merged=HEAD', '--format=%(refname)', 'refs/heads'],
  isAncestor: (branch: string, upstream: string): string[] => ['merge-base', '--is-ancestor', `refs/heads/${branch}`, upstream, '--'],
  existingBranches: (names: readonly string[]): string[] => ['for-each-ref', '--format=%(refname)', ...names.map((name) => `refs/heads/${name}`)],
  worktreeRoot: (path: string): string[] => ['-C', path, 'rev-parse', '--show-toplevel'],
  worktreeHasChanges: (path: string): string[] => ['-C', path, 'status', '--porcelain', '-z'],
  blob: (object: string): string[] => ['cat-file', '-p', object],
  hashObject: (path: string): string[] => ['hash-object', '-w', '--stdin', `--path=${path}`],
};

// An object name, sha or revision that the user picked from a list can still start with "-"; git reads it as
// an option in the places where no "--" can stand before it, so such names are refused.
export function isSafeRevision(revision: string): boolean {
  return revision !== '' && !revision.startsWith('-') && !/[\0\n]/.test(revision);
}
