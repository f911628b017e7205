// An open working-tree diff follows its file through status changes: it looks for the file among the
// conflicted, staged, and unstaged or untracked entries, keeps its kind while that still lists the file, else
// takes the first kind found, and closes when the file is gone. Commit diffs stay as they are.

import { FileChange, StatusLists } from '../parsers/git-records';
import { DiffSource } from './git-diffs';

export function followStatus(source: DiffSource, status: StatusLists): DiffSource | undefined {
  if (source.kind === 'commit') return source;
  const path = source.file.path;
  const find = (list: readonly FileChange[]) => list.find((file) => file.path === path);
  const found: [DiffSource['kind'], FileChange | undefined][] = [
    ['conflicted', find(status.conflicted)],
    ['staged', find(status.staged)],
    ['unstaged', find(status.unstaged) ?? find(status.untracked)],
  ];
  const same = found.find(([kind, file]) => kind === source.kind && file);
  if (same) return same[1] === source.file ? source : ({ kind: source.kind, file: same[1]! } as DiffSource);
  const first = found.find(([, file]) => file);
  return first ? ({ kind: first[0], file: first[1]! } as DiffSource) : undefined;
}
