// `app-terminal-search-side`: the "Terminal Search" side panel. A search field with the case and
// regular-expression toggles, the banner of a search limited to one command's output, and the matching lines of
// the active terminal, the last match first. A click (or Enter on the selected line) reveals the match in the
// terminal; Up and Down move the selection. The window's search service behind it is `TerminalSearchPanel`
// (terminal-search-panel.ts).
//
// Page thread; one per window.

import { afterRenderEffect, ChangeDetectionStrategy, Component, computed, ElementRef, inject, Signal } from '@angular/core';
import { toSignal } from '@angular/core/rxjs-interop';
import { SideMenuSearchInput } from '../shared/small-controls';
import { Tooltip } from '../shared/tooltip';
import { SearchLine } from './search-handler';
import { TERMINAL_SEARCH } from './terminal-search-panel';
import { resultKey, SearchPanelState } from './terminal-search-service';

interface Segment {
  text: string;
  match: boolean;
}

// The line's text cut at its matches' bounds.
export function segmentsOf(line: SearchLine): Segment[] {
  const segments: Segment[] = [];
  let at = 0;
  for (const { startIndex, endIndex } of [...line.matches].sort((a, b) => a.startIndex - b.startIndex)) {
    const start = Math.max(at, startIndex);
    if (endIndex <= start) continue;
    if (start > at) segments.push({ text: line.lineText.slice(at, start), match: false });
    segments.push({ text: line.lineText.slice(start, endIndex), match: true });
    at = endIndex;
  }
  if (at < line.lineText.length) segments.push({ text: line.lineText.slice(at), match: false });
  return segments;
}

@Component({
  selector: 'app-terminal-search-side',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [SideMenuSearchInput, Tooltip],
  host: { '(keydown)': 'keydown($event)' },
  template: `
    <div class="query">
      <app-side-menu-search-input class="field" placeholder="Search active terminal..." [value]="state().query"
                                  (query)="search.submitSearchQuery($event)" />
      <button type="button" class="toggle" aria-label="Case sensitive" appTooltip="Case sensitive" [attr.aria-pressed]="state().caseSensitive"
              [style.background]="state().caseSensitive ? colours().background : null" [style.border-color]="state().caseSensitive ? colours().border : null"
              (click)="search.toggleCaseSensitive()">Aa</button>
      <button type="button" class="toggle" aria-label="Regular expression" appTooltip="Regular expression" [attr.aria-pressed]="state().regularExpression"
              [style.background]="state().regularExpression ? colours().background : null" [style.border-color]="state().regularExpression ? colours().border : null"
              (click)="search.toggleRegularExpression()">.*</button>
    </div>
    @if (blockSearch()) {
      <div class="banner"><span>Block search active</span><button type="button" (click)="search.clearBlockSearch()">Clear</button></div>
    }
    @if (!state().query.trim()) {
      <p class="hint">Type to search in the active terminal pane.</p>
    } @else if (state().results.length === 0) {
      <p class="hint">No matches</p>
    } @else {
      <div class="header"><span class="count">{{ state().results.length }} matching lines</span>
        @if (state().hasMoreResults) { <span class="more">more available</span> }
      </div>
      <ul class="lines">
        @for (line of reversed(); track key(line)) {
          <li [attr.data-key]="key(line)" [class.selected]="key(line) === selected()" (click)="search.revealSearchResult(line)">
            <span class="number">{{ line.lineNumber }}</span>
            <span class="text">@for (segment of segments(line); track $index) {@if (segment.match) {<mark [style.background]="colours().background" [style.outline-color]="colours().border">{{ segment.text }}</mark>} @else {<span>{{ segment.text }}</span>}}</span>
          </li>
        }
      </ul>
      @if (state().hasMoreResults) {
        <button type="button" class="load-more" (click)="search.loadMoreSearchResults()">Load more</button>
      }
    }
  `,
  styles: `
    :host { display: flex; flex-direction: column; gap: 6px; height: 100%; min-height: 0; padding: 6px 8px; box-sizing: border-box; }
    .query { display: flex; align-items: center; gap: 4px; }
    .field { flex: 1; min-width: 0; }
    .toggle { min-width: 26px; padding: 1px 4px; border: 1px solid transparent; border-radius: 4px; background: none; color: inherit;
              font-family: var(--terminal-font-family, monospace); cursor: pointer; }
    .banner { display: flex; justify-content: space-between; align-items: center; padding: 4px 6px; border-radius: 4px;
              background: color-mix(in srgb, var(--highlight, #3d8fd6) 20%, transparent); }
    .hint { margin: 4px 0; opacity: 0.7; }
    .header { display: flex; justify-content: space-between; font-size: 0.9em; opacity: 0.8; }
    .lines { flex: 1; min-height: 0; overflow: auto; list-style: none; margin: 0; padding: 0; }
    li { display: flex; gap: 8px; padding: 2px 4px; border-radius: 3px; cursor: pointer; font-family: var(--terminal-font-family, monospace); }
    li:hover { background: color-mix(in srgb, var(--tint) 7%, transparent); }
    li.selected { background: color-mix(in srgb, var(--tint) 14%, transparent); }
    .number { flex: none; min-width: 3ch; text-align: right; opacity: 0.6; }
    .text { white-space: pre; overflow: hidden; text-overflow: ellipsis; }
    mark { color: inherit; outline: 1px solid; border-radius: 2px; }
    .load-more { align-self: center; }
  `,
})
export class TerminalSearchSideComponent {
  protected readonly search = inject(TERMINAL_SEARCH);
  private readonly host = inject<ElementRef<HTMLElement>>(ElementRef).nativeElement;
  protected readonly state = toSignal(this.search.state$, { requireSync: true }) as Signal<SearchPanelState>;
  protected readonly colours = this.search.matchColours;
  // Read after each state, since the service derives them from it.
  protected readonly blockSearch = computed(() => (this.state(), this.search.isBlockSearchActive));
  protected readonly selected = computed(() => (this.state(), this.search.selectedSearchResultId));
  protected readonly reversed = computed(() => [...this.state().results].reverse());
  protected readonly key = resultKey;
  protected readonly segments = segmentsOf;

  constructor() {
    afterRenderEffect(() => {
      const key = this.selected();
      if (key === undefined) return;
      const row = Array.from(this.host.querySelectorAll<HTMLElement>('li[data-key]')).find((element) => element.dataset['key'] === key);
      row?.scrollIntoView?.({ block: 'nearest' });
    });
  }

  protected keydown(event: KeyboardEvent): void {
    if (event.key === 'ArrowDown') this.search.move(1);
    else if (event.key === 'ArrowUp') this.search.move(-1);
    else if (event.key === 'Enter') this.search.revealSelectedSearchResult();
    else return;
    event.preventDefault();
  }
}
