// `app-terminal-history`: the command history dropdown at the terminal's cursor, newest at the bottom. Each
// entry shows its command (cut at its start when it does not fit), a dot when it also ran in this terminal or
// in the current directory, and how long ago it ran; the footer shows the scope and the key that changes it.
//
// Page thread; one panel per terminal, drawn over the page.

import { AfterViewChecked, ChangeDetectionStrategy, Component, computed, effect, ElementRef, input, signal } from '@angular/core';
import { RecentScope } from '../history/command-history-repository';
import { StartEllipsis } from '../shared/start-ellipsis';
import { Tooltip } from '../shared/tooltip';
import { cycleTabKey } from '../completion/autocomplete-panel';
import { HistoryEntry, HistoryPanelService, HistoryViewState, timeAgo } from './history-panel-service';

export const SCOPE_BADGES: Record<RecentScope, { label: string; tooltip: string }> = {
  global: { label: 'Global', tooltip: 'Commands run anywhere' },
  cwd: { label: 'Directory', tooltip: 'Commands run in the current directory' },
  session: { label: 'This tab', tooltip: 'Commands run in this terminal session' },
};

const ORIGIN_TOOLTIPS = { session: 'Also run in this tab', cwd: 'Also run in the current directory' };

@Component({
  selector: 'app-terminal-history',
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
      @for (row of rows(); track row.index) {
        <button
          type="button"
          class="item"
          role="option"
          [class.selected]="row.index === view().selectedIndex"
          [attr.aria-selected]="row.index === view().selectedIndex"
          (click)="service().selectEntry(row.index)"
        >
          <span
            class="command"
            [appStartEllipsis]="row.entry.command"
            (appStartEllipsisTruncated)="truncated.set(row.index, $event)"
            [appTooltip]="truncated.get(row.index) || row.entry.command.includes('\\n') ? row.entry.command : ''"
          ></span>
          @if (row.entry.origin) {
            <span [class]="'dot ' + row.entry.origin" [appTooltip]="originTooltip(row.entry)"></span>
          }
          <span class="time">{{ ago(row.entry) }}</span>
        </button>
      } @empty {
        <div class="empty">No entries</div>
      }
    </div>
    <div class="footer">
      <span class="badge" [appTooltip]="badge().tooltip">{{ badge().label }}</span>
      <kbd>{{ cycleKey }}</kbd>
    </div>
  `,
  styles: `
    :host { position: fixed; z-index: 60; visibility: hidden; background: var(--background-color, #1b1d22); color: var(--foreground-color, #ddd);
      border: 1px solid var(--border-color, #444); border-radius: 6px; box-sizing: border-box; padding: 4px; font-size: 12px; }
    .list { max-height: 158px; overflow-y: auto; display: flex; flex-direction: column; }
    /* A scrollbar of the page's own: the web view's overlay scrollbar fades in and out, repainting at every frame for
       seconds after the list appears or changes (about 3 % of a core while a list is open). */
    .list::-webkit-scrollbar { width: 6px; }
    .list::-webkit-scrollbar-thumb { border-radius: 3px; background: color-mix(in srgb, currentColor 30%, transparent); }
    .item { all: unset; box-sizing: border-box; height: 25px; min-height: 25px; display: flex; align-items: center; gap: 6px;
      padding: 0 6px; border-radius: 4px; cursor: pointer; white-space: nowrap; overflow: hidden; }
    .item.selected { background: var(--selection-color, #2f3b4d); }
    .command { flex: 1; overflow: hidden; font-family: var(--font-family, monospace); }
    .dot { width: 7px; height: 7px; border-radius: 50%; flex: none; }
    .dot.session { background: #2f81f7; }
    .dot.cwd { background: #3fb950; }
    .time { opacity: 0.7; flex: none; }
    .empty { padding: 6px; opacity: 0.7; }
    .footer { display: flex; align-items: center; justify-content: space-between; height: 30px; padding: 0 6px; border-top: 1px solid var(--border-color, #444); opacity: 0.85; }
    .badge { padding: 1px 6px; border-radius: 8px; background: var(--badge-color, #30363d); }
    kbd { font-size: 11px; opacity: 0.8; }
  `,
})
export class TerminalHistoryPanel implements AfterViewChecked {
  readonly service = input.required<HistoryPanelService>();
  protected readonly cycleKey = cycleTabKey();
  protected readonly view = signal<HistoryViewState>({ visible: false, x: 0, y: 0, width: 280, placement: 'below', entries: [], scope: 'global' });
  // Newest at the bottom: the entries in reverse order, each with its index in the service's list.
  protected readonly rows = computed(() =>
    this.view()
      .entries.map((entry, index) => ({ entry, index }))
      .reverse(),
  );
  protected readonly badge = computed(() => SCOPE_BADGES[this.view().scope]);
  protected readonly truncated = new Map<number, boolean>();

  private drawn?: HistoryViewState;
  private scrolledFor?: HistoryEntry[];

  constructor(private readonly host: ElementRef<HTMLElement>) {
    effect((onCleanup) => {
      const subscription = this.service().viewState$.subscribe((state) => this.view.set(state));
      onCleanup(() => subscription.unsubscribe());
    });
  }

  // A new list starts at its bottom, where the newest entry is; the selected entry is kept in view.
  ngAfterViewChecked(): void {
    const view = this.view();
    if (!view.visible || view === this.drawn) return;
    this.drawn = view;
    const list = this.host.nativeElement.querySelector<HTMLElement>('.list');
    if (!list) return;
    if (view.entries !== this.scrolledFor) {
      this.scrolledFor = view.entries;
      this.truncated.clear();
      list.scrollTop = list.scrollHeight;
    }
    if (view.selectedIndex !== undefined) {
      const items = list.querySelectorAll<HTMLElement>('.item');
      items[items.length - 1 - view.selectedIndex]?.scrollIntoView?.({ block: 'nearest' });
    }
  }

  protected ago(entry: HistoryEntry): string {
    return timeAgo(entry.executedAt);
  }

  protected originTooltip(entry: HistoryEntry): string {
    return entry.origin ? ORIGIN_TOOLTIPS[entry.origin] : '';
  }
}
