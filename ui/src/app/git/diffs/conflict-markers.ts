// Conflict regions in a file that git left with conflict markers, the text that the chosen sides give, the rows
// that the conflict view draws for the two sides, and the whole-file choices for a conflict without regions.
//
// Pure functions; page thread.

export type ConflictSide = 'ours' | 'theirs';

export type ConflictSegment = { kind: 'text'; text: string } | { kind: 'conflict'; ours: string; theirs: string; oursLabel: string; theirsLabel: string };

export interface ConflictText {
  // Empty when the file was cut.
  text: string;
  tooLarge: boolean;
  hasBase: boolean;
  hasOurs: boolean;
  hasTheirs: boolean;
}

const MARKER = /^(<{7}|\|{7}|={7}|>{7})(?: (.*))?$/;

// The text of a line without its line end.
function bare(line: string): string {
  return line.replace(/\r?\n$/, '');
}

function markerOf(line: string): { char: string; label: string } | undefined {
  const match = MARKER.exec(bare(line));
  if (!match) return undefined;
  const char = match[1][0];
  if (char === '=' && match[2] !== undefined) return undefined;
  return { char, label: match[2] ?? '' };
}

export function splitKeepingEnds(text: string): string[] {
  return text.match(/[^\n]*\n|[^\n]+$/g) ?? [];
}

export function parseConflicts(text: string): ConflictSegment[] {
  const lines = splitKeepingEnds(text);
  const segments: ConflictSegment[] = [];
  let plain = '';
  const flushPlain = () => {
    if (plain) segments.push({ kind: 'text', text: plain });
    plain = '';
  };
  let index = 0;
  while (index < lines.length) {
    const start = markerOf(lines[index]);
    if (start?.char !== '<') {
      plain += lines[index++];
      continue;
    }
    // Try a region from here; on failure the start line is plain text and the scan goes on after it.
    let section: 'ours' | 'base' | 'theirs' = 'ours';
    let ours = '';
    let theirs = '';
    let end = -1;
    let theirsLabel = '';
    for (let at = index + 1; at < lines.length; at++) {
      const marker = markerOf(lines[at]);
      if (marker?.char === '<') break;
      if (marker?.char === '|' && section === 'ours') {
        section = 'base';
        continue;
      }
      if (marker?.char === '=' && section !== 'theirs') {
        section = 'theirs';
        continue;
      }
      if (marker?.char === '>' && section === 'theirs') {
        end = at;
        theirsLabel = marker.label;
        break;
      }
      if (section === 'ours') ours += lines[at];
      else if (section === 'theirs') theirs += lines[at];
    }
    if (end < 0) {
      plain += lines[index++];
      continue;
    }
    flushPlain();
    segments.push({ kind: 'conflict', ours, theirs, oursLabel: start.label, theirsLabel });
    index = end + 1;
  }
  flushPlain();
  return segments;
}

export function conflictCount(segments: readonly ConflictSegment[]): number {
  return segments.filter((segment) => segment.kind === 'conflict').length;
}

export function hasConflictRegion(text: string): boolean {
  return parseConflicts(text).some((segment) => segment.kind === 'conflict');
}

export interface Resolution {
  text: string;
  // Offset in `text` where each region's output starts, by region index.
  regionStarts: number[];
}

// The output for the sides taken per region, in the order they were ticked.
export function resolutionText(segments: readonly ConflictSegment[], picks: ReadonlyMap<number, readonly ConflictSide[]>): Resolution {
  let text = '';
  const regionStarts: number[] = [];
  let region = 0;
  for (const segment of segments) {
    if (segment.kind === 'text') {
      text += segment.text;
      continue;
    }
    regionStarts.push(text.length);
    for (const side of picks.get(region) ?? []) text += side === 'ours' ? segment.ours : segment.theirs;
    region++;
  }
  return { text, regionStarts };
}

export interface ConflictRow {
  // Line number on this side; none for a filler row.
  number?: number;
  text: string;
  region?: number;
  first?: boolean;
}

function linesOf(text: string): string[] {
  return splitKeepingEnds(text).map(bare);
}

// The rows of one side's pane: plain lines numbered, each region as tall as its longer side (at least one row),
// the shorter side padded with unnumbered rows.
export function conflictRows(segments: readonly ConflictSegment[], side: ConflictSide): ConflictRow[] {
  const rows: ConflictRow[] = [];
  let number = 1;
  let region = 0;
  for (const segment of segments) {
    if (segment.kind === 'text') {
      for (const text of linesOf(segment.text)) rows.push({ number: number++, text });
      continue;
    }
    const mine = linesOf(side === 'ours' ? segment.ours : segment.theirs);
    const other = linesOf(side === 'ours' ? segment.theirs : segment.ours);
    const height = Math.max(mine.length, other.length, 1);
    for (let at = 0; at < height; at++) {
      const row: ConflictRow = at < mine.length ? { number: number++, text: mine[at] } : { text: '' };
      row.region = region;
      row.first = at === 0;
      rows.push(row);
    }
    region++;
  }
  return rows;
}

export type WholeFileChoice = { label: string; take: 'base' | ConflictSide } | { label: string; markResolved: true };

export interface WholeFileOffer {
  sentence: string;
  choices: WholeFileChoice[];
}

// What the conflict view offers when it has no region to show: one version of the file as a whole.
export function wholeFileOffer(path: string, conflict: ConflictText, ours: string, theirs: string): WholeFileOffer {
  const base: WholeFileChoice[] = conflict.hasBase ? [{ label: 'Keep Base Version', take: 'base' }] : [];
  if (!conflict.hasBase && !conflict.hasOurs && !conflict.hasTheirs) return { sentence: `${path} is no longer conflicted.`, choices: [] };
  if (!conflict.hasOurs && !conflict.hasTheirs) {
    return {
      sentence: `${path} has been deleted on both ${ours} and ${theirs}.`,
      choices: [{ label: 'Delete the File', take: 'ours' }, ...base],
    };
  }
  if (!conflict.hasOurs) {
    return {
      sentence: `${path} has been deleted on ${ours}, but modified on ${theirs}.`,
      choices: [{ label: 'Keep Modified Version', take: 'theirs' }, { label: 'Delete the File', take: 'ours' }, ...base],
    };
  }
  if (!conflict.hasTheirs) {
    return {
      sentence: `${path} has been modified on ${ours}, but deleted on ${theirs}.`,
      choices: [{ label: 'Keep Modified Version', take: 'ours' }, { label: 'Delete the File', take: 'theirs' }, ...base],
    };
  }
  const keep: WholeFileChoice[] = [{ label: `Keep ${ours} Version`, take: 'ours' }, { label: `Keep ${theirs} Version`, take: 'theirs' }, ...base];
  if (conflict.tooLarge) {
    return {
      sentence: `${path} differs on ${ours} and ${theirs} and is too large to show. Keep one version as a whole, or resolve it in your editor.`,
      choices: keep,
    };
  }
  return {
    sentence: `${path} differs on ${ours} and ${theirs} in a way that cannot be shown line by line (a binary file, or the markers were removed).`,
    choices: [...keep, { label: 'Mark Resolved As It Is', markResolved: true }],
  };
}

// The names of the two sides: the head branch or the marker's label (else "current") with the head's short sha;
// the incoming name or the end marker's label (else "incoming") with the incoming short sha.
export function sideNames(
  segments: readonly ConflictSegment[],
  head: { branch?: string; sha?: string },
  incoming: { name?: string; sha?: string } | undefined,
): { ours: { name: string; sha?: string }; theirs: { name: string; sha?: string } } {
  const first = segments.find((segment) => segment.kind === 'conflict') as Extract<ConflictSegment, { kind: 'conflict' }> | undefined;
  return {
    ours: { name: head.branch || first?.oursLabel || 'current', sha: head.sha?.slice(0, 7) },
    theirs: { name: incoming?.name || first?.theirsLabel || 'incoming', sha: incoming?.sha?.slice(0, 7) },
  };
}

export function paneTitle(letter: 'A' | 'B', side: { name: string; sha?: string }): string {
  return side.sha ? `${letter} Commit ${side.sha} on ${side.name}` : `${letter} ${side.name}`;
}
