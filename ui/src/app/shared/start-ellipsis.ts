// `appStartEllipsis`: shows a text cut at its start ("…" and the end of the text) so that its end, usually
// the interesting part of a path or title, stays visible. Match ranges are drawn as spans of class "match".
// The fitting itself is `fitStartEllipsis`, a pure search over a "does this fit" question.

import { DestroyRef, Directive, ElementRef, effect, inject, input, output } from '@angular/core';

export const ELLIPSIS = '…';

export interface TextRange {
  readonly start: number;
  readonly end: number;
}

export interface StartEllipsisFit {
  // Index of the first character shown after the ellipsis; 0 when the whole text shows.
  readonly cut: number;
  readonly truncated: boolean;
}

export function fitStartEllipsis(text: string, fits: (shown: string) => boolean): StartEllipsisFit {
  if (fits(text)) return { cut: 0, truncated: false };
  // The longest suffix that fits behind the ellipsis, by halving.
  let low = 0;
  let high = text.length;
  while (low < high) {
    const middle = Math.ceil((low + high) / 2);
    if (fits(ELLIPSIS + text.slice(text.length - middle))) low = middle;
    else high = middle - 1;
  }
  let cut = text.length - low;
  // A cut right after the dot of a hidden file's name ("/.name") keeps the dot when it still fits.
  if (cut >= 2 && cut < text.length && text[cut - 1] === '.' && (text[cut - 2] === '/' || text[cut - 2] === '\\')) {
    if (fits(ELLIPSIS + text.slice(cut - 1))) cut -= 1;
  }
  return { cut, truncated: true };
}

// The ranges clamped to the text, merged where they overlap or touch, and shifted to the shown part.
export function visibleRanges(ranges: readonly TextRange[], length: number, cut: number): TextRange[] {
  const clamped = ranges
    .map((range) => ({ start: Math.max(0, Math.min(length, range.start)), end: Math.max(0, Math.min(length, range.end)) }))
    .filter((range) => range.end > range.start)
    .sort((a, b) => a.start - b.start);
  const merged: TextRange[] = [];
  for (const range of clamped) {
    const last = merged[merged.length - 1];
    if (last && range.start <= last.end) merged[merged.length - 1] = { start: last.start, end: Math.max(last.end, range.end) };
    else merged.push(range);
  }
  return merged.map((range) => ({ start: Math.max(0, range.start - cut), end: range.end - cut })).filter((range) => range.end > range.start);
}

// One label's part in a frame's fitting.
export interface FittedLabel {
  // Puts the whole text back where a cut one shows (a write).
  showWhole(): void;
  // Whether the whole text fits (a read).
  fitsWhole(): boolean;
  // Shows the text as it fits, searching for the cut when the whole does not.
  finish(fitsWhole: boolean): void;
}

// The labels of one frame are fitted together, writes apart from reads: the whole texts go back first, then
// every label is measured (one layout for all of them), then each shows its result. Only a label that does not
// fit whole searches for its cut with layouts of its own. Fitted one by one, a list of labels cost a layout of
// the page each, one after another, in the frame after every change of the list.
export function fitTogether(labels: readonly FittedLabel[]): void {
  for (const label of labels) label.showWhole();
  const whole = labels.map((label) => label.fitsWhole());
  labels.forEach((label, index) => label.finish(whole[index]));
}

const waiting = new Set<StartEllipsis>();
let frame: number | undefined;

function fitWaiting(): void {
  frame = undefined;
  const labels = [...waiting].filter((label) => label.shown);
  waiting.clear();
  fitTogether(labels);
}

function scheduleFit(label: StartEllipsis): void {
  waiting.add(label);
  if (frame === undefined) frame = requestAnimationFrame(fitWaiting);
}

function cancelFit(label: StartEllipsis): void {
  waiting.delete(label);
  if (waiting.size > 0 || frame === undefined) return;
  cancelAnimationFrame(frame);
  frame = undefined;
}

// The labels' sizes and visibility are watched by one observer each for all of them: a list that opens calls
// each observer once with all its labels instead of once per label.
const watched = new Map<Element, Set<StartEllipsis>>();
let resizes: ResizeObserver | undefined;
let sightings: IntersectionObserver | undefined;

function labelsOf(target: Element): Iterable<StartEllipsis> {
  return watched.get(target) ?? [];
}

function watch(label: StartEllipsis, targets: readonly Element[]): () => void {
  if (typeof ResizeObserver !== 'undefined') {
    resizes ??= new ResizeObserver((entries) => {
      for (const entry of entries) for (const each of labelsOf(entry.target)) each.schedule();
    });
  }
  if (typeof IntersectionObserver !== 'undefined') {
    sightings ??= new IntersectionObserver((entries) => {
      for (const entry of entries) for (const each of labelsOf(entry.target)) each.seen(entry.isIntersecting, entry.target);
    });
  }
  for (const target of targets) {
    const labels = watched.get(target) ?? new Set<StartEllipsis>();
    if (labels.size === 0) {
      watched.set(target, labels);
      resizes?.observe(target);
    }
    labels.add(label);
  }
  sightings?.observe(targets[0]);
  return () => {
    sightings?.unobserve(targets[0]);
    for (const target of targets) {
      const labels = watched.get(target);
      labels?.delete(label);
      if (labels && labels.size === 0) {
        watched.delete(target);
        resizes?.unobserve(target);
      }
    }
  };
}

@Directive({ selector: '[appStartEllipsis]' })
export class StartEllipsis implements FittedLabel {
  readonly appStartEllipsis = input.required<string>();
  readonly appStartEllipsisMatches = input<readonly TextRange[]>([]);
  readonly appStartEllipsisTruncated = output<boolean>();

  private readonly element = inject<ElementRef<HTMLElement>>(ElementRef).nativeElement;
  private visible = typeof IntersectionObserver === 'undefined';
  private truncated = false;
  // What the label shows now, so that a fitting that comes to the same leaves the label alone.
  private drawn?: string;

  constructor() {
    const destroy = inject(DestroyRef);
    const schedule = () => this.schedule();
    const parent = this.element.parentElement;
    const unwatch = watch(this, parent ? [this.element, parent] : [this.element]);
    window.addEventListener('resize', schedule);
    destroy.onDestroy(() => {
      unwatch();
      window.removeEventListener('resize', schedule);
      cancelFit(this);
    });
    effect(() => {
      this.appStartEllipsis();
      this.appStartEllipsisMatches();
      // The text shows at once; the fitting follows on the next frame.
      if (this.element.textContent === '') this.element.textContent = this.appStartEllipsis();
      schedule();
    });
  }

  // Whether the label is on the screen, where fitting it is worth its layout.
  get shown(): boolean {
    return this.visible;
  }

  schedule(): void {
    scheduleFit(this);
  }

  seen(intersecting: boolean, target: Element): void {
    if (target !== this.element) return;
    this.visible = intersecting;
    if (intersecting) this.schedule();
  }

  showWhole(): void {
    const text = this.appStartEllipsis();
    if (this.element.textContent !== text) {
      this.element.textContent = text;
      this.drawn = undefined;
    }
  }

  fitsWhole(): boolean {
    return this.element.scrollWidth <= this.element.clientWidth;
  }

  finish(fitsWhole: boolean): void {
    const text = this.appStartEllipsis();
    const element = this.element;
    const fits = (shown: string) => {
      if (shown === text) return fitsWhole;
      element.textContent = shown;
      this.drawn = undefined;
      return element.scrollWidth <= element.clientWidth;
    };
    const { cut, truncated } = fitStartEllipsis(text, fits);
    const ranges = visibleRanges(this.appStartEllipsisMatches(), text.length, cut);
    const drawing = `${cut}\u0000${ranges.map((range) => `${range.start}-${range.end}`).join(',')}`;
    if (drawing !== this.drawn || element.textContent !== (truncated ? ELLIPSIS : '') + text.slice(cut)) {
      this.draw(text.slice(cut), truncated, ranges);
      this.drawn = drawing;
    }
    if (truncated !== this.truncated) {
      this.truncated = truncated;
      this.appStartEllipsisTruncated.emit(truncated);
    }
  }

  private draw(shown: string, truncated: boolean, ranges: readonly TextRange[]): void {
    const element = this.element;
    element.textContent = '';
    if (truncated) element.append(ELLIPSIS);
    let at = 0;
    for (const range of ranges) {
      if (range.start > at) element.append(shown.slice(at, range.start));
      const match = document.createElement('span');
      match.className = 'match';
      match.textContent = shown.slice(range.start, range.end);
      element.append(match);
      at = range.end;
    }
    if (at < shown.length) element.append(shown.slice(at));
  }
}
