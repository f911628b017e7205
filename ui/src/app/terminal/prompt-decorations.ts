// Draws over every prompt-marker line in and near the viewport: a cover that hides the raw marker, the prompt's
// segments (with the finished command's return code and duration), and a button for the command's menu.
// Refreshed shortly after the widget scrolled, rendered a row that holds or held a marker, or the commands
// changed, at once after a resize, and within the parse of the write that brought a new prompt's marker, so that
// the prompt and its segments reach the screen in one frame. A render of other rows in a view that has not moved
// changes nothing drawn here: each key typed at a prompt redraws that prompt's row alone, and a refresh for every
// key read all the lines around the view again.
//
// Page thread; one per terminal widget with shell integration.

import { IDecoration, IDisposable, IMarker, Terminal } from '@xterm/xterm';
import { SettingsTree } from '../core/settings';
import { lineText, MARKER_PREFIX, markerIdAt, PromptMarker, PromptMarkerRegistry } from './prompt-markers';
import { promptSegmentsOf, PromptRecord, renderSegments } from './prompt-segments';
import { CommandEntry, TerminalModel } from './terminal-model';

const REFRESH_DELAY_MS = 16;
const RANGE_MARGIN = 20;
// Screen erases remembered for the header; an older one only matters when the user scrolls far back.
const MAX_ERASES = 32;

// A program (or the shell's clear-screen) erased the whole screen: the lines from the view's top line then on
// belong to the command that ran, whatever prompts the erase wiped.
interface ScreenErase {
  marker: IMarker;
  entry: CommandEntry | undefined;
}

interface Drawn {
  decoration: IDecoration;
  signature?: string;
  // The element painted last. The widget renders every decoration of the view again at each render of it,
  // also for the echo of a key: those renders paint only an element not painted yet. What changes a painted
  // prompt (its command, the current prompt, its line, the width, the theme) asks for a refresh, which paints.
  painted?: HTMLElement;
}

export interface DecorationEnvironment {
  settings: () => SettingsTree;
  // Opens the command menu of a prompt's command beside the button.
  openCommandMenu?: (entry: CommandEntry, anchor: HTMLElement) => void;
}

// The record a prompt's segments read: the current prompt has only its place, a finished command also its
// return code and duration.
export function promptRecordOf(entry: CommandEntry | undefined, isCurrent: boolean): PromptRecord {
  if (!entry) return { isInput: true };
  const record: PromptRecord = { directory: entry.directory, user: entry.user, machine: entry.machine, isInput: isCurrent };
  if (!isCurrent) {
    for (const [key, value] of Object.entries(entry.data)) record[key] ??= value;
    record['returnCode'] = entry.returnCode;
    record['duration'] = entry.duration;
  }
  return record;
}

// The prompt the shell waits at: the last entry, unless it came back from a snapshot (its shell is gone).
function isCurrentPrompt(entry: CommandEntry | undefined, last: CommandEntry | undefined): boolean {
  return entry === undefined || (entry === last && !entry.restored);
}

export class PromptMarkerDecorations {
  private readonly drawn = new Map<PromptMarker, Drawn>();
  private readonly disposables: IDisposable[] = [];
  private timer?: ReturnType<typeof setTimeout>;
  // When the last render or scroll asked for a refresh; the refresh follows the last one by the delay.
  private askedAt = 0;
  private clearedForAlternate = false;
  private erases: ScreenErase[] = [];
  // The erase seen by the parser, marked once the write is parsed: a marker on an erased line is dropped.
  private pendingErase?: { line: number; entry: CommandEntry | undefined };
  // The marker registry's count of anchored markers at the last refresh.
  private refreshedAt = 0;
  // The view at the last refresh: its buffer, top line and height.
  private refreshedView?: { type: string; top: number; rows: number };

  constructor(
    private readonly terminal: Terminal,
    private readonly markers: PromptMarkerRegistry,
    private readonly model: TerminalModel,
    private readonly env: DecorationEnvironment,
  ) {}

  start(): void {
    this.disposables.push(
      this.terminal.onRender(({ start, end }) => {
        if (this.renderMayChange(start, end)) this.schedule();
      }),
      this.terminal.onScroll(() => this.schedule()),
      // A command that starts gets its menu before anything draws its prompt's line again.
      subscriptionOf(this.model.commands.changes$.subscribe(() => this.schedule())),
      this.terminal.onResize(() => this.refresh()),
      // ED 2 erases the view in place (the prompts in it go with it); the widget still handles it itself.
      this.terminal.parser.registerCsiHandler({ final: 'J' }, (params) => {
        const buffer = this.terminal.buffer.active;
        // The entry of the prompt the running command was typed at; at an idle prompt it has no command.
        if (params[0] === 2 && buffer.type !== 'alternate') this.pendingErase = { line: buffer.baseY, entry: this.model.commands.last };
        return false;
      }),
      this.terminal.onWriteParsed(() => this.markScreenErase()),
      // Started after the command-line observer, whose listener of the same parse anchors the new marker: the
      // decoration is then registered before the widget draws what was parsed, and drawn with it.
      this.terminal.onWriteParsed(() => {
        if (this.markers.registrations !== this.refreshedAt) this.refresh();
      }),
    );
  }

  private markScreenErase(): void {
    const pending = this.pendingErase;
    this.pendingErase = undefined;
    const buffer = this.terminal.buffer.active;
    if (!pending || buffer.type === 'alternate') return;
    const marker = this.terminal.registerMarker(pending.line - (buffer.baseY + buffer.cursorY));
    if (!marker) return;
    const erase: ScreenErase = { marker, entry: pending.entry };
    marker.onDispose(() => (this.erases = this.erases.filter((kept) => kept !== erase)));
    this.erases.push(erase);
    while (this.erases.length > MAX_ERASES) this.erases[0].marker.dispose();
    // The header's command may be another now, with nothing of the view moved or a marker's row redrawn.
    this.schedule();
  }

  dispose(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.disposables.splice(0).forEach((disposable) => disposable.dispose());
    this.drawn.forEach((drawn) => drawn.decoration.dispose());
    this.drawn.clear();
    this.erases.splice(0).forEach((erase) => erase.marker.dispose());
  }

  // Output scrolls the terminal once per line: one running timer, moved on when it fires, costs far less than
  // a timer cancelled and made again for every line.
  schedule(): void {
    this.askedAt = Date.now();
    if (this.timer === undefined) this.arm(REFRESH_DELAY_MS);
  }

  private arm(delay: number): void {
    this.timer = setTimeout(() => {
      this.timer = undefined;
      const left = this.askedAt + REFRESH_DELAY_MS - Date.now();
      if (left > 0) this.arm(left);
      else this.refresh();
    }, delay);
  }

  refresh(): void {
    const buffer = this.terminal.buffer.active;
    this.refreshedView = { type: buffer.type, top: buffer.viewportY, rows: this.terminal.rows };
    if (buffer.type === 'alternate') {
      if (!this.clearedForAlternate) this.removeAll();
      this.clearedForAlternate = true;
      return;
    }
    this.clearedForAlternate = false;
    const from = Math.max(0, buffer.viewportY - RANGE_MARGIN);
    const to = buffer.viewportY + this.terminal.rows + RANGE_MARGIN;
    this.markers.validateRange(from, to);
    this.markers.anchorRange(from, to);
    this.refreshedAt = this.markers.registrations;
    const entries = this.model.commands.all;
    const last = entries[entries.length - 1];
    const wanted = new Set<PromptMarker>();
    for (const marker of this.markers.markers) {
      const line = marker.marker.line;
      if (line < from || line > to) continue;
      const entry = this.model.commands.find(marker.id);
      if (entry?.isIntegrationBootstrap) continue;
      wanted.add(marker);
      this.draw(marker, entry, isCurrentPrompt(entry, last));
    }
    for (const [marker, drawn] of this.drawn) {
      if (wanted.has(marker)) continue;
      drawn.decoration.dispose();
      this.drawn.delete(marker);
    }
    this.flagCommandAboveViewport(buffer.viewportY);
  }

  // Whether a render of the view's rows `start` to `end` may change what is drawn: the view moved or changed
  // buffers since the last refresh, or the rows hold a marker's line, or a marker line that is new.
  private renderMayChange(start: number, end: number): boolean {
    const buffer = this.terminal.buffer.active;
    const view = this.refreshedView;
    if (!view || view.type !== buffer.type || view.top !== buffer.viewportY || view.rows !== this.terminal.rows) return true;
    if (buffer.type === 'alternate') return false;
    const from = buffer.viewportY + start;
    const to = buffer.viewportY + end;
    for (const marker of this.markers.markers) {
      const line = marker.marker.line;
      if (line >= from && line <= to) return true;
    }
    for (let line = from; line <= to; line++) {
      if (markerIdAt(buffer, line) !== undefined) return true;
    }
    return false;
  }

  // The command whose prompt lies above the view while the top line is not itself a marker line: the pane's
  // header names it. A screen erased after that prompt ends its block: the lines since belong to the command
  // that erased it (none when the shell cleared an idle prompt). The list is told of a change only when the
  // flagged command changes.
  private flagCommandAboveViewport(top: number): void {
    const markers = this.markers.markers;
    let above: PromptMarker | undefined;
    for (const marker of markers) {
      if (marker.marker.line < top) above = marker;
      else break;
    }
    let erase: ScreenErase | undefined;
    for (const candidate of this.erases) {
      const line = candidate.marker.line;
      if (line >= 0 && line <= top && (!erase || line >= erase.marker.line)) erase = candidate;
    }
    const topIsMarker = markers.some((marker) => marker.marker.line === top);
    const erased = erase && (!above || erase.marker.line > above.marker.line);
    const owner = erased ? (erase!.entry?.command ? erase!.entry : undefined) : above ? this.model.commands.find(above.id) : undefined;
    const flagged = topIsMarker ? undefined : owner;
    let changed = false;
    for (const entry of this.model.commands.all) {
      const flag = entry === flagged;
      if (entry.isFirstCommandOutOfViewport !== flag) {
        entry.isFirstCommandOutOfViewport = flag;
        changed = true;
      }
    }
    if (changed) this.model.commands.changed();
  }

  private removeAll(): void {
    this.drawn.forEach((drawn) => drawn.decoration.dispose());
    this.drawn.clear();
  }

  private draw(marker: PromptMarker, entry: CommandEntry | undefined, isCurrent: boolean): void {
    let drawn = this.drawn.get(marker);
    if (!drawn || drawn.decoration.isDisposed) {
      const decoration = this.terminal.registerDecoration({ marker: marker.marker, width: this.terminal.cols, layer: 'top' });
      if (!decoration) return;
      drawn = { decoration };
      this.drawn.set(marker, drawn);
      const current = drawn;
      decoration.onRender((element) => {
        if (current.painted !== element || !element.firstChild) this.paint(element, current, marker);
      });
    }
    // The decoration paints on its next render; its element may exist already.
    if (drawn.decoration.element) this.paint(drawn.decoration.element, drawn, marker, entry, isCurrent);
  }

  private paint(
    element: HTMLElement,
    drawn: Drawn,
    marker: PromptMarker,
    entry = this.model.commands.find(marker.id),
    isCurrent = isCurrentPrompt(entry, this.model.commands.last),
  ): void {
    const markerText = lineText(this.terminal.buffer.active, marker.marker.line).split(' ')[0] || `${MARKER_PREFIX}${marker.id}`;
    const signature = JSON.stringify([
      marker.id,
      entry?.command,
      entry?.directory,
      entry?.user,
      entry?.machine,
      entry?.returnCode,
      entry?.duration,
      isCurrent,
      markerText,
      this.terminal.cols,
      // The cover is drawn in the terminal's background: a new theme paints it again.
      this.terminal.options.theme?.background,
    ]);
    drawn.painted = element;
    if (drawn.signature === signature && element.firstChild) return;
    drawn.signature = signature;
    const document = element.ownerDocument;
    element.classList.add('velto-marker');
    element.replaceChildren();
    // The widget sets the element's display itself (block, or none off screen), so the row is laid out by a
    // child of its own; nothing may leave the marker's line and cover the command line below it.
    element.style.overflow = 'hidden';
    element.style.pointerEvents = 'none';
    const theme = this.terminal.options.theme;

    const cover = document.createElement('div');
    cover.className = 'velto-marker-cover';
    cover.style.cssText = `position:absolute;left:0;top:0;height:100%;width:calc(100% * ${markerText.length} / ${this.terminal.cols});background:${theme?.background ?? 'var(--background-color)'}`;
    element.append(cover);

    const row = document.createElement('div');
    row.className = 'velto-marker-row';
    row.style.cssText = 'position:absolute;inset:0;display:flex;align-items:center;min-width:0';
    element.append(row);

    const content = document.createElement('div');
    content.className = 'velto-marker-content';
    content.style.cssText = 'position:relative;display:flex;align-items:center;white-space:pre;height:100%;min-width:0;overflow:hidden';
    const { segments, separator } = promptSegmentsOf(this.env.settings());
    content.append(...renderSegments(document, segments, separator, promptRecordOf(entry, isCurrent)));
    row.append(content);

    if (entry?.command && this.env.openCommandMenu) {
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'velto-marker-menu';
      button.title = 'Open command menu';
      button.setAttribute('aria-label', 'Open command menu');
      button.textContent = '⋯';
      button.style.cssText =
        'pointer-events:auto;flex:none;margin-left:8px;height:100%;padding:0 6px;border:0;border-radius:3px;line-height:1;' +
        'font:inherit;color:inherit;background:color-mix(in srgb, currentColor 12%, transparent);cursor:pointer';
      const open = this.env.openCommandMenu;
      button.addEventListener('click', (event) => {
        event.stopPropagation();
        open(entry, button);
      });
      row.append(button);
    }
  }
}

function subscriptionOf(subscription: { unsubscribe(): void }): IDisposable {
  return { dispose: () => subscription.unsubscribe() };
}
