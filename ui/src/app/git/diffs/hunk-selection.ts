// The lines chosen in the hunk view: they belong to one hunk; a click toggles a changed line, a click with
// Shift adds every changed line between the last clicked line and this one.

import { changedLinesBetween, Hunk } from './unified-diff';

export interface HunkSelection {
  hunk: number;
  lines: ReadonlySet<number>;
  anchor: number;
}

export function clickLine(selection: HunkSelection | undefined, hunks: readonly Hunk[], hunk: number, line: number, shift: boolean): HunkSelection | undefined {
  const target = hunks[hunk]?.lines[line];
  if (!target || target.kind === 'context') return selection;
  if (!selection || selection.hunk !== hunk) return { hunk, lines: new Set([line]), anchor: line };
  const lines = new Set(selection.lines);
  if (shift) for (const index of changedLinesBetween(hunks[hunk], selection.anchor, line)) lines.add(index);
  else if (lines.has(line)) lines.delete(line);
  else lines.add(line);
  return lines.size ? { hunk, lines, anchor: line } : undefined;
}
