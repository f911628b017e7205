// Geometry and texts of the history graph's rows: lane positions, the paths of segments and link lines, the
// graph column's width, the initials of an author without a picture and the commit's time text.

import { GraphSegment, LinkLine } from './graph-layout';

export const ROW_HEIGHT = 28;
export const LANE_WIDTH = 22;
export const NODE_RADIUS = 11;
export const AVATAR_RADIUS = 10;
export const MERGE_DOT_RADIUS = 3;
export const MIN_GRAPH_LANES = 3;
export const MAX_GRAPH_LANES = 12;
export const DEFAULT_COLUMN_WIDTHS = { refs: 144, author: 128, date: 152, sha: 72 } as const;
export const MIN_COLUMN_WIDTH = 40;
export const MAX_COLUMN_WIDTH = 800;
export const MIN_BUFFER_PX = 400;
export const MAX_BUFFER_PX = 800;
// More history is asked for when the rendered range ends this close to the end.
export const LOAD_MORE_WITHIN = 50;

const HALF = ROW_HEIGHT / 2;

export function laneX(lane: number): number {
  return lane * LANE_WIDTH + NODE_RADIUS + 2;
}

// The graph column: the widest row's lanes, kept between 3 and 12.
export function graphColumnWidth(widestRow: number): number {
  const lanes = Math.min(MAX_GRAPH_LANES, Math.max(MIN_GRAPH_LANES, widestRow));
  return lanes * LANE_WIDTH + NODE_RADIUS;
}

export function clampColumnWidth(width: number): number {
  return Math.min(MAX_COLUMN_WIDTH, Math.max(MIN_COLUMN_WIDTH, Math.round(width)));
}

// A straight line within its half of the row, or a cubic curve from one lane to the other.
export function segmentPath(segment: Pick<GraphSegment, 'half' | 'from' | 'to'>): string {
  const y1 = segment.half === 'top' ? 0 : HALF;
  const y2 = y1 + HALF;
  const x1 = laneX(segment.from);
  const x2 = laneX(segment.to);
  if (segment.from === segment.to) return `M ${x1} ${y1} L ${x2} ${y2}`;
  return `M ${x1} ${y1} C ${x1} ${y1 + 7} ${x2} ${y2 - 7} ${x2} ${y2}`;
}

// A link line ends at the commit's node over the upper half; a line passing by runs the row's full height.
export function linkPath(line: LinkLine): string {
  if (line.end) return segmentPath({ half: 'top', from: line.from, to: line.to });
  const x = laneX(line.from);
  return `M ${x} 0 L ${x} ${ROW_HEIGHT}`;
}

export function fullHeightPath(lane: number): string {
  const x = laneX(lane);
  return `M ${x} 0 L ${x} ${ROW_HEIGHT}`;
}

// First letter of the first and of the last word, upper case; "?" for an empty name.
export function initialsOf(name: string): string {
  const words = name
    .trim()
    .split(/\s+/)
    .filter((word) => word !== '');
  if (words.length === 0) return '?';
  const first = Array.from(words[0])[0] ?? '';
  const last = words.length > 1 ? (Array.from(words[words.length - 1])[0] ?? '') : '';
  return (first + last).toUpperCase();
}

const two = (value: number) => String(value).padStart(2, '0');

// "today 14:05", "yesterday 09:30", else the local date and time "2026-12-24 18:00".
export function commitTimeText(seconds: number, now: Date = new Date()): string {
  const date = new Date(seconds * 1000);
  const time = `${two(date.getHours())}:${two(date.getMinutes())}`;
  const sameDay = (a: Date, b: Date) => a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
  if (sameDay(date, now)) return `today ${time}`;
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (sameDay(date, yesterday)) return `yesterday ${time}`;
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())} ${time}`;
}

// The text of the own work-in-progress row.
export function ownWipText(options: { count: number; conflicts: number; operation: string | null; headBranch: string | undefined }): string {
  const { count, conflicts, operation, headBranch } = options;
  if (operation && conflicts > 0) {
    const found = `${conflicts} file conflict${conflicts === 1 ? ' was' : 's were'} found`;
    if (operation === 'merge' && headBranch) return `${found} when attempting to merge into ${headBranch}`;
    return `${found} during the ${operation.replace(/-/g, ' ')}`;
  }
  if (count === 0) return 'Work in progress nothing to commit';
  return `Work in progress ${count} uncommitted ${count === 1 ? 'change' : 'changes'}`;
}

export function worktreeWipText(folder: string, count: number): string {
  return ` Work in progress in ${folder} ${count} uncommitted ${count === 1 ? 'change' : 'changes'}`;
}
