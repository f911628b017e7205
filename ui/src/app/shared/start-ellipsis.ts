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

@Directive({ selector: '[appStartEllipsis]' })
export class StartEllipsis {
  readonly appStartEllipsis = input.required<string>();
  readonly appStartEllipsisMatches = input<readonly TextRange[]>([]);
  readonly appStartEllipsisTruncated = output<boolean>();

  private readonly element = inject<ElementRef<HTMLElement>>(ElementRef).nativeElement;
  private visible = typeof IntersectionObserver === 'undefined';
  private frame?: number;
  private truncated = false;

  constructor() {
    const destroy = inject(DestroyRef);
    const schedule = () => this.schedule();
    if (typeof IntersectionObserver !== 'undefined') {
      const seen = new IntersectionObserver((entries) => {
        this.visible = entries.some((entry) => entry.isIntersecting);
        if (this.visible) schedule();
      });
      seen.observe(this.element);
      destroy.onDestroy(() => seen.disconnect());
    }
    if (typeof ResizeObserver !== 'undefined') {
      const sized = new ResizeObserver(schedule);
      sized.observe(this.element);
      if (this.element.parentElement) sized.observe(this.element.parentElement);
      destroy.onDestroy(() => sized.disconnect());
    }
    window.addEventListener('resize', schedule);
    destroy.onDestroy(() => {
      window.removeEventListener('resize', schedule);
      if (this.frame !== undefined) cancelAnimationFrame(this.frame);
    });
    effect(() => {
      this.appStartEllipsis();
      this.appStartEllipsisMatches();
      // The text shows at once; the fitting follows on the next frame.
      if (this.element.textContent === '') this.element.textContent = this.appStartEllipsis();
      schedule();
    });
  }

  private schedule(): void {
    if (this.frame !== undefined) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = undefined;
      if (this.visible) this.render();
    });
  }

  private render(): void {
    const text = this.appStartEllipsis();
    const element = this.element;
    const fits = (shown: string) => {
      element.textContent = shown;
      return element.scrollWidth <= element.clientWidth;
    };
    const { cut, truncated } = fitStartEllipsis(text, fits);
    const shown = text.slice(cut);
    element.textContent = '';
    if (truncated) element.append(ELLIPSIS);
    let at = 0;
    for (const range of visibleRanges(this.appStartEllipsisMatches(), text.length, cut)) {
      if (range.start > at) element.append(shown.slice(at, range.start));
      const match = document.createElement('span');
      match.className = 'match';
      match.textContent = shown.slice(range.start, range.end);
      element.append(match);
      at = range.end;
    }
    if (at < shown.length) element.append(shown.slice(at));
    if (truncated !== this.truncated) {
      this.truncated = truncated;
      this.appStartEllipsisTruncated.emit(truncated);
    }
  }
}
