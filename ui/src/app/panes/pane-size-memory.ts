// The size a pane's terminal last had in its place, kept in the page's storage. At the next start the shell of a
// pane in view starts at it while the page is still being laid out, instead of after: the shell's own start is
// then off the first prompt's road. A place is the window's size, the font and the pane's path through its tab's
// splits; a size that no longer holds there is corrected by the widget's fit when it opens.

import { Injectable, inject } from '@angular/core';
import { TerminalSize } from '../core/host-records';
import { SettingsSource } from '../settings/settings-source';
import { rendererOptionsFrom } from '../terminal/renderer-options';
import { Branch } from './split-tree';

const STORAGE_KEY = 'velto.pane-sizes';
// Enough for the layouts one uses; the oldest place is forgotten first.
const PLACES_KEPT = 24;

type Entry = readonly [place: string, cols: number, rows: number];

export interface SizeStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface WindowBox {
  readonly width: number;
  readonly height: number;
  readonly dpr: number;
}

// The place of a pane: what its size follows from, but for the window's own parts around the panes.
export function placeKey(box: WindowBox, font: readonly unknown[], path: readonly Branch[]): string {
  const steps = path.map((step) => `${step.data.splitDirection[0]}${step.data.ratio}${step.second ? 'b' : 'a'}`);
  return JSON.stringify([box.width, box.height, box.dpr, ...font, steps.join('/')]);
}

function isEntry(value: unknown): value is Entry {
  return (
    Array.isArray(value) &&
    value.length === 3 &&
    typeof value[0] === 'string' &&
    Number.isInteger(value[1]) &&
    Number.isInteger(value[2]) &&
    value[1] > 0 &&
    value[2] > 0
  );
}

export class SizeMemory {
  private entries?: Entry[];

  constructor(private readonly storage: () => SizeStorage | undefined) {}

  recall(place: string): TerminalSize | undefined {
    const entry = this.read().find(([key]) => key === place);
    return entry ? { cols: entry[1], rows: entry[2] } : undefined;
  }

  remember(place: string, size: TerminalSize): void {
    const entries = this.read();
    const first = entries[0];
    if (first && first[0] === place && first[1] === size.cols && first[2] === size.rows) return;
    this.entries = [[place, size.cols, size.rows] as const, ...entries.filter(([key]) => key !== place)].slice(0, PLACES_KEPT);
    try {
      this.storage()?.setItem(STORAGE_KEY, JSON.stringify(this.entries));
    } catch {
      // Not kept then: the next start lays the pane out before its shell starts.
    }
  }

  private read(): Entry[] {
    if (this.entries) return this.entries;
    let parsed: unknown;
    try {
      parsed = JSON.parse(this.storage()?.getItem(STORAGE_KEY) ?? '[]');
    } catch {
      parsed = [];
    }
    this.entries = Array.isArray(parsed) ? parsed.filter(isEntry) : [];
    return this.entries;
  }
}

@Injectable({ providedIn: 'root' })
export class PaneSizeMemory {
  private readonly settings = inject(SettingsSource);
  private readonly memory = new SizeMemory(() => globalThis.localStorage);

  recall(path: readonly Branch[]): TerminalSize | undefined {
    return this.memory.recall(this.place(path));
  }

  remember(path: readonly Branch[], size: TerminalSize): void {
    this.memory.remember(this.place(path), size);
  }

  private place(path: readonly Branch[]): string {
    const { fontFamily, fontSize, lineHeight, letterSpacing, overviewRuler, scrollback } = rendererOptionsFrom(this.settings.current).widget;
    const font = [fontFamily, fontSize, lineHeight, letterSpacing, overviewRuler?.width, scrollback === 0].map((value) => value ?? null);
    return placeKey({ width: window.innerWidth, height: window.innerHeight, dpr: window.devicePixelRatio }, font, path);
  }
}
