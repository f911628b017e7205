// The unified diff that `git diff` prints, read into hunks and lines, and the partial patches built back from a
// hunk and a choice of its lines, which the git panel applies to stage, unstage or discard part of a file.
//
// Pure functions; page thread.

export type DiffLine =
  | { kind: 'add'; newNumber: number; text: string; noNewline?: boolean }
  | { kind: 'del'; oldNumber: number; text: string; noNewline?: boolean }
  | { kind: 'context'; oldNumber: number; newNumber: number; text: string; noNewline?: boolean };

export interface Hunk {
  oldStart: number;
  oldLines: number;
  newStart: number;
  newLines: number;
  heading: string;
  lines: DiffLine[];
}

export interface Patch {
  // The lines before the first hunk ("diff --git", "index", "---", "+++").
  header: string[];
  hunks: Hunk[];
  binary: boolean;
  tooLarge?: boolean;
}

export const EMPTY_PATCH: Patch = { header: [], hunks: [], binary: false };

const HUNK_HEADER = /^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@(?: ?(.*))?$/;
const NO_NEWLINE = '\\ No newline at end of file';

function isBinaryHeader(line: string): boolean {
  return (line.startsWith('Binary files ') && line.endsWith(' differ')) || line.startsWith('GIT binary patch');
}

export function parseUnifiedDiff(output: string): Patch {
  const lines = output.split('\n');
  if (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
  const patch: Patch = { header: [], hunks: [], binary: false };
  let hunk: Hunk | undefined;
  let oldAt = 0;
  let newAt = 0;
  for (const line of lines) {
    const header = HUNK_HEADER.exec(line);
    if (header) {
      hunk = {
        oldStart: Number(header[1]),
        oldLines: header[2] === undefined ? 1 : Number(header[2]),
        newStart: Number(header[3]),
        newLines: header[4] === undefined ? 1 : Number(header[4]),
        heading: header[5] ?? '',
        lines: [],
      };
      patch.hunks.push(hunk);
      oldAt = hunk.oldStart;
      newAt = hunk.newStart;
      continue;
    }
    if (!hunk) {
      patch.header.push(line);
      if (isBinaryHeader(line)) patch.binary = true;
      continue;
    }
    if (line.startsWith('\\')) {
      const previous = hunk.lines[hunk.lines.length - 1];
      if (previous) previous.noNewline = true;
      continue;
    }
    const text = line.slice(1);
    switch (line[0]) {
      case '+':
        hunk.lines.push({ kind: 'add', newNumber: newAt++, text });
        break;
      case '-':
        hunk.lines.push({ kind: 'del', oldNumber: oldAt++, text });
        break;
      default:
        hunk.lines.push({ kind: 'context', oldNumber: oldAt++, newNumber: newAt++, text });
    }
  }
  return patch;
}

export function hunkHeaderText(oldStart: number, oldLines: number, newStart: number, newLines: number, heading: string): string {
  return `@@ -${oldStart},${oldLines} +${newStart},${newLines} @@${heading ? ` ${heading}` : ''}`;
}

// The patch of the chosen lines of one hunk (every changed line when the choice is empty), or undefined when
// it would change nothing.
//
// A patch applied forwards (staging) is matched against the old side: a deleted line that is not chosen stays
// as context and an added line that is not chosen is left out. A patch applied in reverse (unstaging, or
// discarding from the working tree) is matched against the new side, which holds every added line and none of
// the deleted ones: there an added line that is not chosen stays as context and a deleted line that is not
// chosen is left out. Otherwise git would find context that the file does not have and refuse the patch.
export function buildPartialPatch(
  patch: Pick<Patch, 'header'>,
  hunk: Hunk,
  chosen: ReadonlySet<number> = new Set(),
  options: { reverse?: boolean } = {},
): string | undefined {
  const all = chosen.size === 0;
  let kept: PatchLine[] = [];
  let changes = 0;
  hunk.lines.forEach((line, index) => {
    const picked = all || chosen.has(index);
    const noNewline = Boolean(line.noNewline);
    if (line.kind === 'context') {
      kept.push({ prefix: ' ', text: line.text, noNewline });
    } else if (picked) {
      kept.push({ prefix: line.kind === 'add' ? '+' : '-', text: line.text, noNewline });
      changes++;
    } else if ((line.kind === 'del') !== Boolean(options.reverse)) {
      // Forwards an unchosen deletion, in reverse an unchosen addition: a line the target has, kept as context.
      kept.push({ prefix: ' ', text: line.text, noNewline });
    }
  });
  if (changes === 0) return undefined;
  kept = placeLastLines(kept);
  const oldCount = kept.filter((line) => line.prefix !== '+').length;
  const newCount = kept.filter((line) => line.prefix !== '-').length;
  const out: string[] = [];
  for (const line of kept) {
    out.push(line.prefix + line.text);
    if (line.noNewline) out.push(NO_NEWLINE);
  }
  const header = patch.header.filter((line) => !line.startsWith('index '));
  return [...header, hunkHeaderText(hunk.oldStart, oldCount, hunk.newStart, newCount, hunk.heading), ...out].join('\n') + '\n';
}

interface PatchLine {
  prefix: ' ' | '+' | '-';
  text: string;
  noNewline: boolean;
}

// A line without newline is the last line of its file: leaving lines out can leave it followed by others on
// one side. A changed line is then moved to the end of its side; a context line becomes the same line deleted
// and added, so that only the side where it is still last lacks the newline.
function placeLastLines(lines: PatchLine[]): PatchLine[] {
  const onOld = (line: PatchLine) => line.prefix !== '+';
  const onNew = (line: PatchLine) => line.prefix !== '-';
  let out = [...lines];
  for (const side of ['-', '+'] as const) {
    const on = side === '-' ? onOld : onNew;
    const at = out.findIndex((line) => line.prefix === side && line.noNewline);
    if (at < 0) continue;
    const last = out.map(on).lastIndexOf(true);
    if (at === last) continue;
    const [moved] = out.splice(at, 1);
    out.splice(out.map(on).lastIndexOf(true) + 1, 0, moved);
  }
  const lastOld = out.map(onOld).lastIndexOf(true);
  const lastNew = out.map(onNew).lastIndexOf(true);
  out = out.flatMap((line, index): PatchLine[] => {
    if (line.prefix !== ' ' || !line.noNewline || (index === lastOld && index === lastNew)) return [line];
    return [
      { prefix: '-', text: line.text, noNewline: index === lastOld },
      { prefix: '+', text: line.text, noNewline: index === lastNew },
    ];
  });
  return out;
}

// The indexes of the changed lines between two clicked lines of a hunk, both included.
export function changedLinesBetween(hunk: Hunk, from: number, to: number): number[] {
  const [low, high] = from <= to ? [from, to] : [to, from];
  const indexes: number[] = [];
  for (let index = low; index <= high; index++) if (hunk.lines[index] && hunk.lines[index].kind !== 'context') indexes.push(index);
  return indexes;
}
