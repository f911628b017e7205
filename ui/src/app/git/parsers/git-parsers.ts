// Parsers of git's machine-readable output as the git panel asks for it (see git-queries.ts for the argument
// lists and formats). Every parser is total: malformed pieces are skipped, never thrown on.

import {
  ChangeCounts,
  Commit,
  CommitDetail,
  ConflictStages,
  emptyRefs,
  emptyStatus,
  FileChange,
  FileStatus,
  LocalBranch,
  Refs,
  Stash,
  StatusLists,
  Worktree,
} from './git-records';

export const UNIT_SEPARATOR = '\x1f';
export const RECORD_SEPARATOR = '\x1e';

// A cut output keeps only its whole records: everything up to and including the last separator.
export function cutAtLast(text: string, separator: string): string {
  const end = text.lastIndexOf(separator);
  return end < 0 ? '' : text.slice(0, end + separator.length);
}

function integerOr0(text: string | undefined): number {
  const value = Number((text ?? '').trim());
  return Number.isFinite(value) && (text ?? '').trim() !== '' ? value : 0;
}

// Staged and unstaged letters: A, D, R and C stand for themselves, anything else is a modification.
function changeLetter(letter: string): FileStatus {
  return letter === 'A' || letter === 'D' || letter === 'R' || letter === 'C' ? letter : 'M';
}

const CONFLICT_PAIRS: ReadonlySet<string> = new Set(['DD', 'AU', 'UD', 'UA', 'DU', 'AA', 'UU']);

// "status --porcelain=v1 -z": "XY path", followed by the original path as a piece of its own for renames and
// copies.
export function parseStatus(text: string): StatusLists {
  const result = emptyStatus();
  const pieces = text.split('\0');
  for (let i = 0; i < pieces.length; i++) {
    const piece = pieces[i];
    if (piece.length < 4) continue;
    const x = piece[0];
    const y = piece[1];
    const path = piece.slice(3);
    let original: string | undefined;
    if (x === 'R' || x === 'C' || y === 'R' || y === 'C') {
      original = pieces[i + 1];
      i++;
    }
    if (x === '?' && y === '?') {
      const isDirectory = path.endsWith('/');
      result.untracked.push({ path: isDirectory ? path.slice(0, -1) : path, status: '?', isDirectory });
      continue;
    }
    if (CONFLICT_PAIRS.has(x + y)) {
      result.conflicted.push({ path, status: 'U', isDirectory: false });
      continue;
    }
    const entry = (letter: string): FileChange => {
      const status = changeLetter(letter);
      const change: FileChange = { path, status, isDirectory: false };
      if ((status === 'R' || status === 'C') && original !== undefined) change.oldPath = original;
      return change;
    };
    if (x !== ' ' && x !== '?') result.staged.push(entry(x));
    if (y !== ' ' && y !== '?') result.unstaged.push(entry(y));
  }
  return result;
}

type ChangeKind = keyof ChangeCounts;

// One kind per path: staged, then unstaged, untracked (added) and conflicted (modified) entries; a deleted
// path stays deleted and an added one never becomes modified.
export function changeCounts(status: StatusLists): ChangeCounts {
  const kinds = new Map<string, ChangeKind>();
  const put = (path: string, kind: ChangeKind) => {
    const earlier = kinds.get(path);
    if (earlier === 'deleted') return;
    if (earlier === 'added' && kind === 'modified') return;
    kinds.set(path, kind);
  };
  const kindOf = (change: FileChange): ChangeKind =>
    change.status === 'A' || change.status === '?' ? 'added' : change.status === 'D' ? 'deleted' : 'modified';
  for (const change of status.staged) put(change.path, kindOf(change));
  for (const change of status.unstaged) put(change.path, kindOf(change));
  for (const change of status.untracked) put(change.path, 'added');
  for (const change of status.conflicted) put(change.path, 'modified');
  const counts: ChangeCounts = { added: 0, modified: 0, deleted: 0 };
  for (const kind of kinds.values()) counts[kind]++;
  return counts;
}

export function countTotal(counts: ChangeCounts): number {
  return counts.added + counts.modified + counts.deleted;
}

function trackNumber(track: string, word: 'ahead' | 'behind'): number {
  const match = new RegExp(`\\b${word} (\\d+)`).exec(track);
  return match ? Number(match[1]) : 0;
}

// "for-each-ref" with the reference format of git-queries.ts, one reference a line.
export function parseRefs(text: string): Refs {
  const refs = emptyRefs();
  const defaults = new Set<string>();
  for (const line of text.split('\n')) {
    if (line.trim() === '') continue;
    const [refname = '', objectname = '', peeled = '', upstream = '', track = '', date = '', symref = '', parents = ''] = line.split(UNIT_SEPARATOR);
    if (refname.startsWith('refs/heads/')) {
      const branch: LocalBranch = {
        name: refname.slice('refs/heads/'.length),
        sha: objectname,
        ahead: trackNumber(track, 'ahead'),
        behind: trackNumber(track, 'behind'),
        upstreamGone: track.trim() === 'gone',
        lastCommitAt: integerOr0(date),
        tipIsMerge: integerOr0(parents) > 1,
      };
      if (upstream) branch.upstream = upstream;
      refs.branches.push(branch);
    } else if (refname.startsWith('refs/remotes/')) {
      const name = refname.slice('refs/remotes/'.length);
      const slash = name.indexOf('/');
      if (slash < 0) continue;
      const remote = name.slice(0, slash);
      const shortName = name.slice(slash + 1);
      if (shortName === 'HEAD') {
        const prefix = `refs/remotes/${remote}/`;
        const target = symref.startsWith(prefix) ? symref.slice(prefix.length) : '';
        if (remote && target) defaults.add(target);
        continue;
      }
      refs.remoteBranches.push({ name, remote, shortName, sha: objectname, lastCommitAt: integerOr0(date) });
    } else if (refname.startsWith('refs/tags/')) {
      refs.tags.push({ name: refname.slice('refs/tags/'.length), sha: peeled || objectname });
    }
  }
  refs.defaultBranches = [...defaults];
  return refs;
}

// "log" with the log format: records end with the record separator, fields are split by the unit separator.
export function parseLog(text: string): Commit[] {
  const commits: Commit[] = [];
  for (const raw of text.split(RECORD_SEPARATOR)) {
    const record = raw.replace(/^\n+/, '');
    if (record === '') continue;
    const [sha = '', parents = '', author = '', email = '', time = '', ...subject] = record.split(UNIT_SEPARATOR);
    if (sha === '') continue;
    commits.push({
      sha,
      parents: parents === '' ? [] : parents.split(' '),
      author,
      email,
      timestamp: integerOr0(time),
      subject: subject.join(UNIT_SEPARATOR),
    });
  }
  return commits;
}

// "show -s" with the detail format; the message is the last field and may itself hold unit separators.
export function parseDetail(text: string): CommitDetail | undefined {
  const fields = text.split(UNIT_SEPARATOR);
  if (fields.length < 8) return undefined;
  const [sha, parents, author, email, authorTime, committer, commitTime] = fields;
  return {
    sha,
    parents: parents === '' ? [] : parents.split(' '),
    author,
    email,
    authorTime: integerOr0(authorTime),
    committer,
    commitTime: integerOr0(commitTime),
    message: fields.slice(7).join(UNIT_SEPARATOR).trimEnd(),
  };
}

// "diff-tree -r -z --name-status": a status piece, then one path, or two (old, new) for renames and copies.
export function parseNameStatus(text: string): FileChange[] {
  const files: FileChange[] = [];
  const pieces = text.split('\0');
  for (let i = 0; i < pieces.length; i++) {
    const piece = pieces[i];
    if (piece === '') continue;
    const letter = piece[0];
    if (letter === 'R' || letter === 'C') {
      const oldPath = pieces[i + 1] ?? '';
      const path = pieces[i + 2] ?? '';
      i += 2;
      if (path !== '') files.push({ path, oldPath, status: letter, isDirectory: false });
      continue;
    }
    const path = pieces[i + 1] ?? '';
    i++;
    if (path !== '') files.push({ path, status: changeLetter(letter), isDirectory: false });
  }
  return files;
}

// Folders compared as git prints them on any machine: slashes either way, no trailing slash, drive letters
// without regard to case.
export function normalizeFolder(path: string): string {
  let folder = path.replace(/\\/g, '/');
  while (folder.length > 1 && folder.endsWith('/')) folder = folder.slice(0, -1);
  return /^[A-Za-z]:/.test(folder) ? folder.toLowerCase() : folder;
}

export function sameFolder(a: string, b: string): boolean {
  return normalizeFolder(a) === normalizeFolder(b);
}

function hasWord(line: string, word: string): boolean {
  return line === word || line.startsWith(`${word} `);
}

// "worktree list --porcelain -z": attribute pieces, blocks ended by an empty piece.
export function parseWorktrees(text: string, root: string): Worktree[] {
  const worktrees: Worktree[] = [];
  let block: string[] = [];
  let index = 0;
  const finish = () => {
    if (block.length === 0) return;
    const lines = block;
    block = [];
    const first = index++ === 0;
    const pathLine = lines.find((line) => line.startsWith('worktree '));
    if (pathLine === undefined) return;
    const path = pathLine.slice('worktree '.length);
    const branchRef = lines.find((line) => line.startsWith('branch '))?.slice('branch '.length);
    const head = lines.find((line) => line.startsWith('HEAD '))?.slice('HEAD '.length);
    const worktree: Worktree = {
      path,
      isMain: first,
      isCurrent: sameFolder(path, root),
      locked: lines.some((line) => hasWord(line, 'locked')),
      prunable: lines.some((line) => hasWord(line, 'prunable')),
    };
    if (head && !/^0+$/.test(head)) worktree.head = head;
    if (branchRef?.startsWith('refs/heads/')) worktree.branch = branchRef.slice('refs/heads/'.length);
    worktrees.push(worktree);
  };
  for (const piece of text.split('\0')) {
    if (piece === '') finish();
    else block.push(piece);
  }
  finish();
  return worktrees;
}

// Marks the local branches that another worktree has checked out with that worktree's folder.
export function annotateWorktrees(refs: Refs, worktrees: readonly Worktree[], headBranch: string | undefined): Refs {
  const elsewhere = new Map<string, string>();
  for (const worktree of worktrees) {
    if (worktree.isCurrent || worktree.prunable || !worktree.branch || worktree.branch === headBranch) continue;
    if (!elsewhere.has(worktree.branch)) elsewhere.set(worktree.branch, worktree.path);
  }
  return {
    ...refs,
    branches: refs.branches.map((branch) => {
      const folder = elsewhere.get(branch.name);
      return folder === undefined ? branch : { ...branch, worktree: folder };
    }),
  };
}

// "stash list" with the stash format, one stash a line.
export function parseStashes(text: string): Stash[] {
  const stashes: Stash[] = [];
  for (const line of text.split('\n')) {
    if (line.trim() === '') continue;
    const [sha = '', ref = '', time = '', ...message] = line.split(UNIT_SEPARATOR);
    const selector = /\{(\d+)\}/.exec(ref);
    stashes.push({
      index: selector ? Number(selector[1]) : stashes.length,
      ref,
      sha,
      message: message.join(UNIT_SEPARATOR),
      timestamp: integerOr0(time),
    });
  }
  return stashes;
}

const STAGE_PIECE = /^(\d+) ([0-9a-f]+) ([123])\t/;

// "ls-files -u -z": "mode blob stage<TAB>path" for each stage of a conflicted path.
export function parseStages(text: string): ConflictStages {
  const stages: ConflictStages = {};
  for (const piece of text.split('\0')) {
    const match = STAGE_PIECE.exec(piece);
    if (!match) continue;
    stages[Number(match[3]) as 1 | 2 | 3] = { mode: match[1], blob: match[2] };
  }
  return stages;
}

export function hasStages(stages: ConflictStages): boolean {
  return stages[1] !== undefined || stages[2] !== undefined || stages[3] !== undefined;
}

// A porcelain push names a refused reference as "!<TAB>from:to<TAB>[rejected] (reason)".
export function pushWasRejected(stdout: string): boolean {
  return stdout.split('\n').some((line) => {
    const fields = line.split('\t');
    return fields[0] === '!' && (fields[2] ?? '').startsWith('[rejected]');
  });
}

const MERGE_KINDS = ['remote-tracking branches', 'remote-tracking branch', 'branches', 'branch', 'tags', 'tag', 'commits', 'commit'];

// The names that a merge brings in, from the first line of git's merge message ("Merge branch 'x' into y").
export function incomingMergeName(message: string): string | undefined {
  const first = message.split('\n', 1)[0] ?? '';
  if (!first.startsWith('Merge ')) return undefined;
  const rest = first.slice('Merge '.length);
  if (!MERGE_KINDS.some((kind) => rest.startsWith(`${kind} `))) return undefined;
  const into = rest.indexOf(' into ');
  const names = [...(into < 0 ? rest : rest.slice(0, into)).matchAll(/'([^']*)'/g)].map((match) => match[1]);
  return names.length > 0 ? names.join(', ') : undefined;
}

// The name of a repository from its remote address: the last part of the path without ".git".
export function repositoryNameOf(url: string): string {
  let address = url.trim().replace(/[/\\]+$/, '');
  const cut = Math.max(address.lastIndexOf('/'), address.lastIndexOf('\\'), address.lastIndexOf(':'));
  address = address.slice(cut + 1);
  return address.endsWith('.git') ? address.slice(0, -'.git'.length) : address;
}

// Why the root query failed, from its exit code and standard error.
export type RootFailure = 'no_repo' | 'timed_out' | 'repo_unreadable' | 'not_installed';

export function classifyRootFailure(exitCode: number | null, stderr: string): RootFailure {
  if (exitCode === 0) return 'no_repo';
  if (exitCode === 124) return 'timed_out';
  if (exitCode === 128) return /not a git repository/i.test(stderr) ? 'no_repo' : 'repo_unreadable';
  return 'not_installed';
}

// Three trimmed lines of the root query: the work tree's root, the git directory and the common directory.
export function parseRootQuery(stdout: string): { root: string; gitDir: string; commonDir: string } | undefined {
  const [root = '', gitDir = '', commonDir = ''] = stdout.split('\n').map((line) => line.trim());
  if (root === '' || gitDir === '') return undefined;
  return { root, gitDir, commonDir };
}

// Non-empty trimmed lines.
export function lines(text: string): string[] {
  return text
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '');
}

export { emptyRefs, emptyStatus };
