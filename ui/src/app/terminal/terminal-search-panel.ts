// `TerminalSearchPanel` owns the window's search service: it sends the service's requests over the bus, takes
// the terminals' search results and "Filter Block" requests from their facts, and opens the panel for the latter.
// The panel's view (terminal-search-side.ts) is a chunk of its own, loaded after the first prompt.
//
// Page thread; one per window.

import { computed, DestroyRef, inject, Injectable, InjectionToken, Signal } from '@angular/core';
import { toSignal } from '@angular/core/rxjs-interop';
import { Observable, Subscription } from 'rxjs';
import { AppBus } from '../core/app-bus';
import { FirstPromptLoads } from '../core/first-prompt-loads';
import { SettingsTree, settingAt } from '../core/settings';
import { SettingsSource } from '../settings/settings-source';
import { SideMenuLifecycle } from '../features/feature-definition';
import { SIDE_MENU } from '../features/feature-services';
import { GridListService } from '../panes/grid-list.service';
import { loadSearchAddon } from './late-search-addon';
import { SearchResult } from './search-handler';
import { SessionRegistry } from './session-registry';
import { BlockRange } from './terminal-model';
import { TerminalSearchService } from './terminal-search-service';

export const TERMINAL_SEARCH_TITLE = 'Terminal Search';

export interface MatchListColours {
  background: string;
  border: string;
}

// The list's match colours: the decoration settings, else the highlight colour mixed for menus and itself.
export function matchListColoursOf(settings: SettingsTree): MatchListColours {
  const colour = (key: string) => {
    const value = settingAt(settings, key);
    return typeof value === 'string' && value ? `#${value.replace(/^#/, '')}` : undefined;
  };
  return {
    background: colour('terminal.decoration.color.background') ?? 'color-mix(in srgb, var(--highlight, #3d8fd6) 30%, transparent)',
    border: colour('terminal.decoration.color.border') ?? 'var(--highlight, #3d8fd6)',
  };
}

// What the panel needs of the search service.
export type TerminalSearchPort = Pick<
  TerminalSearchService,
  | 'state$'
  | 'isBlockSearchActive'
  | 'selectedSearchResultId'
  | 'submitSearchQuery'
  | 'loadMoreSearchResults'
  | 'toggleCaseSensitive'
  | 'toggleRegularExpression'
  | 'clearBlockSearch'
  | 'revealSearchResult'
  | 'revealSelectedSearchResult'
  | 'move'
> & { readonly matchColours: Signal<MatchListColours> };

type Fact = { kind: string } & Record<string, unknown>;

@Injectable({ providedIn: 'root' })
export class TerminalSearchPanel {
  readonly service: TerminalSearchService;
  readonly matchColours: Signal<MatchListColours>;
  private readonly subscription = new Subscription();

  constructor() {
    const bus = inject(AppBus);
    const grid = inject(GridListService);
    // The window's side menu, so that a terminal's request opens the panel the window draws.
    const menu = inject(SIDE_MENU);
    const registry = inject(SessionRegistry);
    this.service = new TerminalSearchService({
      publish: (message) => bus.publish(message),
      focusedTerminalId: () => grid.getFocusedTerminalId(),
      openPanel: () => menu.open(TERMINAL_SEARCH_TITLE),
    });
    const settings = inject(SettingsSource);
    const tree = toSignal(settings.changes$, { initialValue: settings.current });
    this.matchColours = computed(() => matchListColoursOf(tree()));
    const follow = (terminalId: string, facts$: Observable<unknown>) =>
      this.subscription.add((facts$ as Observable<Fact>).subscribe((fact) => this.take(terminalId, fact)));
    for (const entry of registry.all()) follow(entry.terminalId, entry.host.facts$);
    this.subscription.add(registry.registered$.subscribe((entry) => follow(entry.terminalId, entry.host.facts$)));
    inject(DestroyRef).onDestroy(() => this.subscription.unsubscribe());
    // The terminals' search addon is fetched while nobody waits for it; a search before then fetches it itself.
    inject(FirstPromptLoads).afterFirstPrompt(() => void loadSearchAddon().catch(() => undefined));
  }

  // The side-menu hooks of the panel: opening repeats the search, closing clears every highlight.
  lifecycle(): SideMenuLifecycle {
    return { onOpen: () => this.service.handleSideMenuOpen(), onClose: () => this.service.handleSideMenuClose() };
  }

  private take(terminalId: string, fact: Fact): void {
    if (fact.kind === 'searchResult' && fact['result']) this.service.acceptResult(fact['result'] as SearchResult);
    else if (fact.kind === 'filterBlockRequested' && fact['range']) this.service.filterBlock(terminalId, fact['range'] as BlockRange);
  }
}

export const TERMINAL_SEARCH = new InjectionToken<TerminalSearchPort>('TerminalSearch', {
  providedIn: 'root',
  factory: () => {
    const panel = inject(TerminalSearchPanel);
    return Object.assign(panel.service, { matchColours: panel.matchColours });
  },
});
