// The snapshot of a terminal that workspaces keep (version 3): the last lines of its buffer with their colours
// as escape sequences, and the commands that ran at its prompts. Written from the widget's buffer, read back
// into a new widget before the shell's own output.

import { IBuffer, IBufferCell } from '@xterm/xterm';

export const SNAPSHOT_VERSION = 3;
export const RESTORE_BOUNDARY = 'VELTO:RESTORE-BOUNDARY';

const ESC = '\u001b';
const RESET = `${ESC}[0m`;
const SGR = /\u001b\[[0-9;]*m/g;
const PROMPT_MARKER = /^\^\^#(\d+)$/;
// Restored ids live far above the ids a new shell hands out.
const RESTORED_ID_OFFSET = 10n ** 15n;

export interface SnapshotCommand {
  id: string;
  directory: string;
  machine: string;
  user: string;
  data: Record<string, string>;
}

export interface TerminalSnapshot {
  version: 3;
  scrollback: string | null;
  commands: SnapshotCommand[];
}

// A command of the terminal's model as the snapshot takes it.
export interface ModelCommand extends SnapshotCommand {
  // Entries of the shell integration's own start-up, which are not the user's.
  bootstrap?: boolean;
}

function isText(value: unknown): value is string {
  return typeof value === 'string';
}

export function isValidSnapshot(value: unknown): value is TerminalSnapshot {
  if (typeof value !== 'object' || value === null) return false;
  const snapshot = value as Record<string, unknown>;
  if (snapshot['version'] !== SNAPSHOT_VERSION) return false;
  if (snapshot['scrollback'] !== null && !isText(snapshot['scrollback'])) return false;
  if (!Array.isArray(snapshot['commands'])) return false;
  return snapshot['commands'].every((entry: unknown) => {
    if (typeof entry !== 'object' || entry === null) return false;
    const command = entry as Record<string, unknown>;
    const data = command['data'];
    return (
      isText(command['id']) &&
      isText(command['directory']) &&
      isText(command['machine']) &&
      isText(command['user']) &&
      typeof data === 'object' &&
      data !== null &&
      !Array.isArray(data) &&
      Object.values(data).every(isText)
    );
  });
}

function colour(cell: IBufferCell, foreground: boolean): string | undefined {
  const rgb = foreground ? cell.isFgRGB() : cell.isBgRGB();
  const palette = foreground ? cell.isFgPalette() : cell.isBgPalette();
  const value = foreground ? cell.getFgColor() : cell.getBgColor();
  if (rgb) return `${foreground ? 38 : 48};2;${(value >> 16) & 0xff};${(value >> 8) & 0xff};${value & 0xff}`;
  if (!palette) return undefined;
  if (value < 8) return String((foreground ? 30 : 40) + value);
  if (value < 16) return String((foreground ? 90 : 100) + value - 8);
  return `${foreground ? 38 : 48};5;${value}`;
}

function attributes(cell: IBufferCell): string {
  const parts: string[] = [];
  if (cell.isBold()) parts.push('1');
  if (cell.isDim()) parts.push('2');
  if (cell.isItalic()) parts.push('3');
  if (cell.isUnderline()) parts.push('4');
  if (cell.isBlink()) parts.push('5');
  if (cell.isInverse()) parts.push('7');
  if (cell.isInvisible()) parts.push('8');
  if (cell.isStrikethrough()) parts.push('9');
  if (cell.isOverline()) parts.push('53');
  const fg = colour(cell, true);
  const bg = colour(cell, false);
  if (fg) parts.push(fg);
  if (bg) parts.push(bg);
  return parts.join(';');
}

// The last `maxLines` lines of the buffer, each up to its last cell that holds a character or a background,
// with an SGR sequence wherever the attributes change; null when no line has anything.
export function bufferText(buffer: IBuffer, maxLines: number): string | null {
  const lines: string[] = [];
  let state = '';
  let cell: IBufferCell | undefined;
  for (let y = Math.max(0, buffer.length - maxLines); y < buffer.length; y++) {
    const line = buffer.getLine(y);
    if (!line) continue;
    let last = -1;
    for (let x = line.length - 1; x >= 0; x--) {
      cell = line.getCell(x, cell);
      if (!cell || cell.getWidth() === 0) continue;
      const chars = cell.getChars();
      if ((chars !== '' && chars !== ' ') || !cell.isBgDefault()) {
        last = x;
        break;
      }
    }
    let text = '';
    for (let x = 0; x <= last; x++) {
      cell = line.getCell(x, cell);
      if (!cell || cell.getWidth() === 0) continue;
      const attrs = attributes(cell);
      if (attrs !== state) {
        text += attrs ? `${ESC}[0;${attrs}m` : RESET;
        state = attrs;
      }
      text += cell.getChars() || ' ';
    }
    lines.push(text);
  }
  while (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
  return lines.length === 0 ? null : lines.join('\r\n') + RESET;
}

function plain(line: string): string {
  return line.replace(SGR, '').trim();
}

// Drops trailing blank lines and a last line that is an idle prompt's marker (with the blank lines before it).
export function splitIdlePrompt(scrollback: string): { scrollback: string; idlePromptId?: string } {
  const text = scrollback.endsWith(RESET) ? scrollback.slice(0, -RESET.length) : scrollback;
  const lines = text.split('\r\n');
  const dropBlank = () => {
    while (lines.length > 0 && plain(lines[lines.length - 1]) === '') lines.pop();
  };
  dropBlank();
  let idlePromptId: string | undefined;
  const marker = lines.length > 0 ? PROMPT_MARKER.exec(plain(lines[lines.length - 1])) : null;
  if (marker) {
    idlePromptId = marker[1];
    lines.pop();
    dropBlank();
  }
  return { scrollback: lines.length === 0 ? '' : lines.join('\r\n') + RESET, idlePromptId };
}

function restoredId(id: string): string {
  return /^\d+$/.test(id) ? String(BigInt(id) + RESTORED_ID_OFFSET) : id;
}

export function snapshotOf(buffer: IBuffer, maxLines: number, commands: ModelCommand[]): TerminalSnapshot {
  if (maxLines <= 0) return { version: SNAPSHOT_VERSION, scrollback: null, commands: [] };
  const written = bufferText(buffer, maxLines);
  let scrollback: string | null = null;
  let idlePromptId: string | undefined;
  if (written !== null) {
    const kept = written
      .split('\r\n')
      .filter((line) => plain(line) !== RESTORE_BOUNDARY)
      .join('\r\n');
    const split = splitIdlePrompt(kept);
    idlePromptId = split.idlePromptId;
    scrollback = plain(split.scrollback) === '' ? null : split.scrollback.replace(/\^\^#(\d+)/g, (_, id: string) => `^^#${restoredId(id)}`);
  }
  return {
    version: SNAPSHOT_VERSION,
    scrollback,
    commands: commands
      .filter((command) => !command.bootstrap && command.id !== idlePromptId)
      .map((command) => ({
        id: restoredId(command.id),
        directory: command.directory ?? '',
        machine: command.machine,
        user: command.user,
        data: { ...command.data },
      })),
  };
}
