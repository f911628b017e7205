// `app-terminal-autocomplete`: the autocompletion's list at the terminal's cursor. Each suggestion shows its
// label (cut at its start when it does not fit) with the typed words underlined and a dot for where it came
// from; under the list the selected suggestion's description, the filter mode and the key that changes it.
//
// Page thread; one panel per terminal, drawn over the page.

import { AfterViewChecked, ChangeDetectionStrategy, Component, ElementRef, effect, input, signal } from '@angular/core';
import { CORE_ACTIONS } from '../actions/action-catalogue';
import { StartEllipsis } from '../shared/start-ellipsis';
import { Tooltip } from '../shared/tooltip';
import { Suggestion } from '../command-specs/suggestion';
import { AutocompleteService, AutocompleteViewState } from './autocomplete-service';
import { FilterMode, isHistorySource, isLocalHistorySource } from './suggestion-list';

export const MODE_BADGES: Record<FilterMode, { label: string; tooltip: string }> = {
  all: { label: 'All', tooltip: 'Suggestions from history and the current context' },
  'history-only': { label: 'History', tooltip: 'Suggestions from your command history' },
  'context-only': { label: 'Context', tooltip: 'Suggestions based on the current context' },
};

// The key bound to `cycle_tab` by default, as the footer shows it.
export function cycleTabKey(): string {
  const line = CORE_ACTIONS.find((entry) => entry.name === 'cycle_tab')?.defaultLine ?? '';
  return line.split('=')[0].split(':').pop() ?? '';
}

export function dotKind(source: string): 'local' | 'history' | 'context' {
  if (isLocalHistorySource(source)) return 'local';
  return isHistorySource(source) ? 'history' : 'context';
}

@Component({
  selector: 'app-terminal-autocomplete',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [StartEllipsis, Tooltip],
  host: {
    // Hidden, not taken out of the page: a panel taken out made the page lay itself out and repaint whole,
    // in the task a key typed then waited behind.
    '[style.visibility]': "view().visible ? 'visible' : 'hidden'",
    '[style.left.px]': 'view().x',
    '[style.top.px]': 'view().y',
    '[style.width.px]': 'view().width',
    '(mousedown)': '$event.preventDefault()',
  },
  template: `
    <div class="list" role="listbox">
      @for (item of view().suggestions; track $index) {
        <button
          type="button"
          class="item"
          role="option"
          [class.selected]="$index === view().selectedIndex"
          [attr.aria-selected]="$index === view().selectedIndex"
          (mouseenter)="service().setSelectedIndex($index)"
          (click)="service().selectSuggestion($index)"
        >
          <span class="dot" [class]="'dot ' + dot(item)" [appTooltip]="item.source + ' · ' + rounded(item)"></span>
          <span
            class="label"
            [appStartEllipsis]="item.label"
            [appStartEllipsisMatches]="ranges(item)"
            (appStartEllipsisTruncated)="truncated.set($index, $event)"
            [appTooltip]="truncated.get($index) ? item.label : ''"
          ></span>
        </button>
      }
    </div>
    <div class="footer">
      <span class="description">{{ selected()?.description ?? '' }}</span>
      <span class="badge" [appTooltip]="badge().tooltip">{{ badge().label }}</span>
      <kbd>{{ cycleKey }}</kbd>
    </div>
  `,
  styles: `
    :host { position: fixed; z-index: 60; visibility: hidden; background: var(--background-color, #1b1d22); color: var(--foreground-color, #ddd);
      border: 1px solid var(--border-color, #444); border-radius: 6px; box-sizing: border-box; padding: 4px; font-size: 12px; }
    .list { max-height: 168px; overflow-y: auto; display: flex; flex-direction: column; }
    /* A scrollbar of the page's own: the web view's overlay scrollbar fades in and out, repainting at every frame for
       seconds after the list appears or changes (about 3 % of a core while a list is open). */
    .list::-webkit-scrollbar { width: 6px; }
    .list::-webkit-scrollbar-thumb { border-radius: 3px; background: color-mix(in srgb, currentColor 30%, transparent); }
    .item { all: unset; box-sizing: border-box; height: 32px; min-height: 32px; display: flex; align-items: center; gap: 6px;
      padding: 0 6px; border-radius: 4px; cursor: pointer; white-space: nowrap; overflow: hidden; }
    .item.selected { background: var(--selection-color, #2f3b4d); }
    .label { flex: 1; overflow: hidden; font-family: var(--font-family, monospace); }
    .label ::ng-deep .match { text-decoration: underline; }
    .dot { width: 7px; height: 7px; border-radius: 50%; flex: none; }
    .dot.local { background: #3fb950; }
    .dot.history { background: #3fb950; opacity: 0.45; }
    .dot.context { background: #2f81f7; }
    .footer { display: flex; align-items: center; gap: 8px; height: 30px; padding: 0 6px; border-top: 1px solid var(--border-color, #444); opacity: 0.85; }
    .description { flex: 1; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
    .badge { padding: 1px 6px; border-radius: 8px; background: var(--badge-color, #30363d); }
    kbd { font-size: 11px; opacity: 0.8; }
  `,
})
export class TerminalAutocompletePanel implements AfterViewChecked {
  readonly service = input.required<AutocompleteService>();
  protected readonly cycleKey = cycleTabKey();
  protected readonly view = signal<AutocompleteViewState>({ visible: false, x: 0, y: 0, width: 280, placement: 'below', suggestions: [], mode: 'all' });
  protected readonly truncated = new Map<number, boolean>();
  private drawn?: AutocompleteViewState;
  private scrolledFor?: Suggestion[];

  constructor(private readonly host: ElementRef<HTMLElement>) {
    effect((onCleanup) => {
      const subscription = this.service().viewState$.subscribe((state) => this.view.set(state));
      onCleanup(() => subscription.unsubscribe());
    });
  }

  protected selected(): Suggestion | undefined {
    const view = this.view();
    return view.selectedIndex === undefined ? undefined : view.suggestions[view.selectedIndex];
  }

  protected badge() {
    return MODE_BADGES[this.view().mode];
  }

  protected dot(item: Suggestion): string {
    return dotKind(item.source);
  }

  protected rounded(item: Suggestion): string {
    return String(Math.round(item.score));
  }

  protected ranges(item: Suggestion) {
    return (item.matchRanges ?? []).map(([start, end]) => ({ start, end }));
  }

  // New suggestions scroll the list to the top and the panel is placed again with its real height; the
  // selected item is scrolled into view.
  ngAfterViewChecked(): void {
    const view = this.view();
    if (!view.visible || view === this.drawn) return;
    const list = this.host.nativeElement.querySelector<HTMLElement>('.list');
    if (view.suggestions !== this.scrolledFor) {
      this.scrolledFor = view.suggestions;
      this.truncated.clear();
      if (list) list.scrollTop = 0;
      const height = this.host.nativeElement.getBoundingClientRect().height;
      this.drawn = view;
      queueMicrotask(() => this.service().measured(height));
      return;
    }
    this.drawn = view;
    if (view.selectedIndex !== undefined) {
      list?.querySelectorAll<HTMLElement>('.item')[view.selectedIndex]?.scrollIntoView?.({ block: 'nearest' });
    }
  }
}
