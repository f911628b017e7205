// The prompt-marker lines of a terminal's buffer: the shell integration replaces each prompt by a concealed line
// "^^#" and the prompt's id. The registry anchors a widget marker on each such line as it appears, so that the
// line is found again after the buffer scrolled, was trimmed or reflowed.
//
// Page thread; one registry per terminal widget.

import { IBuffer, IMarker, Terminal } from '@xterm/xterm';

export const MARKER_PREFIX = '^^#';
const MARKER_LINE = /^\^\^#(\d+)/;
// Parsed writes that may still bring the marker line of a prompt that was reported.
export const MARKER_ATTEMPTS = 40;
const SCAN_LINES_ABOVE_CURSOR = 50;
const FALLBACK_SCAN_LINES = 500;
const SEARCH_RADIUS = 200;

// The prompt id of a marker line, or nothing for any other line.
export function markerIdOf(text: string): string | undefined {
  return MARKER_LINE.exec(text)?.[1];
}

export function isMarkerLine(text: string): boolean {
  return MARKER_LINE.test(text);
}

// Copied text loses every line that starts with a prompt marker.
export function withoutMarkerLines(text: string): string {
  return text
    .split('\n')
    .filter((line) => !isMarkerLine(line.replace(/^\r/, '')))
    .join('\n');
}

export function lineText(buffer: IBuffer, line: number): string {
  return buffer.getLine(line)?.translateToString(true) ?? '';
}

// The prompt id of a buffer line that is a marker line, or nothing. Scans read many lines of output (every
// parsed write of a flood before the first prompt reads hundreds): only a line whose first cells read the
// marker's prefix is read whole.
export function markerIdAt(buffer: IBuffer, line: number): string | undefined {
  const row = buffer.getLine(line);
  if (!row || row.translateToString(false, 0, MARKER_PREFIX.length) !== MARKER_PREFIX) return undefined;
  return markerIdOf(row.translateToString(true));
}

export interface PromptMarker {
  id: string;
  marker: IMarker;
}

export class PromptMarkerRegistry {
  private terminal?: Terminal;
  private attempts = 0;
  private entries: PromptMarker[] = [];
  // After a scan for a marker line that found none: the top of the screen at that time. Lines above the
  // screen no longer change, so the next scan reads only from there down, not the whole stretch again.
  private missedFrom?: IMarker;
  private registered = 0;

  setTerminal(terminal: Terminal): void {
    this.terminal = terminal;
  }

  // How many markers were ever anchored: a reader that saw another count has a marker it has not drawn.
  get registrations(): number {
    return this.registered;
  }

  // The markers in buffer order.
  get markers(): readonly PromptMarker[] {
    this.entries = this.entries.filter((entry) => !entry.marker.isDisposed && entry.marker.line >= 0);
    return this.entries;
  }

  expectMarker(): void {
    this.attempts = MARKER_ATTEMPTS;
  }

  // Each parsed write uses one attempt to find the marker line of the prompt that was last reported.
  onWriteParsed(): void {
    if (this.attempts <= 0) return;
    this.attempts--;
    if (this.scan()) this.attempts = 0;
  }

  // The last marker line, or -1. With `from`, a marker line above it counts as none, and less of the buffer is
  // read when nothing further up could matter.
  lastMarkerLine(from = 0): number {
    const markers = this.markers;
    if (markers.length > 0) {
      // A prompt drawn after its report, with no write since, is not anchored yet: its line is found (and
      // anchored) between the last marker and the cursor.
      const last = markers[markers.length - 1].marker.line;
      const line = this.anchorNewerMarker(last) ?? last;
      return line >= from ? line : -1;
    }
    const buffer = this.normalBuffer();
    if (!buffer) return -1;
    // Without a marker this runs for every parsed write of output: reading the last 500 lines each time
    // would cost more than the parse itself.
    const missed = this.missedFrom;
    const unread = Math.max(0, buffer.length - FALLBACK_SCAN_LINES, missed && !missed.isDisposed ? missed.line : 0);
    const stop = Math.max(unread, from);
    for (let line = buffer.length - 1; line >= stop; line--) {
      if (markerIdAt(buffer, line) !== undefined) {
        this.forgetMiss();
        return line;
      }
    }
    // Only a read of the whole stretch tells that it holds no marker line.
    if (stop === unread) this.rememberMiss(buffer);
    return -1;
  }

  // Markers in [from, to] whose line no longer shows their id move to the nearest line within 200 lines that does
  // (upward first at equal distance), or are dropped.
  validateRange(from: number, to: number): void {
    const buffer = this.normalBuffer();
    if (!buffer) return;
    for (const entry of [...this.markers]) {
      const line = entry.marker.line;
      if (line < from || line > to) continue;
      if (markerIdAt(buffer, line) === entry.id) continue;
      const found = this.nearestLineOf(buffer, entry.id, line);
      this.drop(entry);
      if (found !== undefined) this.register(entry.id, found);
    }
  }

  // Marker lines in [from, to] without an anchor get one. A shell that redraws its prompt (after a resize, say)
  // first erases the lines below it, and the widget drops the anchors of erased lines; the redrawn line comes
  // back without a report of its own.
  anchorRange(from: number, to: number): void {
    const buffer = this.normalBuffer();
    if (!buffer) return;
    for (let line = Math.max(0, from); line <= Math.min(to, buffer.length - 1); line++) {
      const id = markerIdAt(buffer, line);
      if (id !== undefined && !this.has(id)) this.register(id, line);
    }
  }

  // After a resize: everything validated, and the next writes may bring a marker.
  resync(): void {
    // A reflow moves lines across the screen's top.
    this.forgetMiss();
    const buffer = this.normalBuffer();
    if (!buffer) return;
    this.validateRange(0, buffer.length - 1);
    this.expectMarker();
  }

  // After a restore: every marker line of the buffer gets its marker.
  anchorRestoredMarkers(): void {
    const buffer = this.normalBuffer();
    if (!buffer) return;
    for (let line = 0; line < buffer.length; line++) {
      const id = markerIdAt(buffer, line);
      if (id !== undefined && !this.has(id)) this.register(id, line);
    }
  }

  lineOf(id: string): number | undefined {
    const entry = this.markers.find((candidate) => candidate.id === id);
    return entry ? entry.marker.line : undefined;
  }

  dispose(): void {
    this.forgetMiss();
    this.entries.forEach((entry) => entry.marker.dispose());
    this.entries = [];
  }

  private anchorNewerMarker(after: number): number | undefined {
    const buffer = this.normalBuffer();
    if (!buffer) return undefined;
    const cursorLine = buffer.baseY + buffer.cursorY;
    for (let line = cursorLine; line > after && line > cursorLine - SCAN_LINES_ABOVE_CURSOR; line--) {
      const id = markerIdAt(buffer, line);
      if (id === undefined || this.has(id)) continue;
      return this.register(id, line) ? line : undefined;
    }
    return undefined;
  }

  private scan(): boolean {
    const buffer = this.normalBuffer();
    if (!buffer) return false;
    const cursorLine = buffer.baseY + buffer.cursorY;
    const markers = this.markers;
    const afterLast = markers.length > 0 ? markers[markers.length - 1].marker.line + 1 : 0;
    // A prompt's marker line is drawn just above its prompt: the scan reads no further up than the lines a
    // little above the cursor, never back to the last marker (or the buffer's start) through a long output.
    const from = Math.max(0, afterLast, cursorLine - SCAN_LINES_ABOVE_CURSOR);
    let found = false;
    for (let line = from; line <= cursorLine; line++) {
      const id = markerIdAt(buffer, line);
      if (id === undefined || this.has(id)) continue;
      if (this.register(id, line)) found = true;
    }
    return found;
  }

  private nearestLineOf(buffer: IBuffer, id: string, around: number): number | undefined {
    for (let distance = 1; distance <= SEARCH_RADIUS; distance++) {
      for (const line of [around - distance, around + distance]) {
        if (line < 0 || line >= buffer.length) continue;
        if (markerIdAt(buffer, line) === id) return line;
      }
    }
    return undefined;
  }

  private has(id: string): boolean {
    return this.markers.some((entry) => entry.id === id);
  }

  private register(id: string, line: number): boolean {
    const terminal = this.terminal;
    if (!terminal) return false;
    const buffer = terminal.buffer.active;
    const marker = terminal.registerMarker(line - (buffer.baseY + buffer.cursorY));
    if (!marker) return false;
    const entry = { id, marker };
    marker.onDispose(() => {
      this.entries = this.entries.filter((candidate) => candidate !== entry);
    });
    this.entries.push(entry);
    this.entries.sort((a, b) => a.marker.line - b.marker.line);
    this.registered++;
    return true;
  }

  private drop(entry: PromptMarker): void {
    this.entries = this.entries.filter((candidate) => candidate !== entry);
    entry.marker.dispose();
  }

  // Nothing is anchored or validated on the alternate screen.
  private rememberMiss(buffer: IBuffer): void {
    const terminal = this.terminal;
    if (!terminal || terminal.buffer.active !== buffer) return;
    if (this.missedFrom && !this.missedFrom.isDisposed && this.missedFrom.line === buffer.baseY) return;
    this.forgetMiss();
    // A marker follows its line as the scrollback is trimmed; it goes when its line does.
    this.missedFrom = terminal.registerMarker(-buffer.cursorY) ?? undefined;
  }

  private forgetMiss(): void {
    this.missedFrom?.dispose();
    this.missedFrom = undefined;
  }

  private normalBuffer(): IBuffer | undefined {
    const buffer = this.terminal?.buffer.active;
    return buffer && buffer.type === 'normal' ? buffer : undefined;
  }
}
