// The autocompletion of one terminal: watches the command line (with a quiet period of 80 ms), asks the
// matching suggestors in parallel (each at most 180 ms, never two runs of one at once), ranks, groups and
// filters their answers, and shows them in a panel at the cursor. Picking a suggestion rewrites the line and
// tells the history what was picked.
//
// Page thread; one service per terminal with shell integration, drawn by `app-terminal-autocomplete`.

import { BehaviorSubject, debounceTime, merge, Observable, Subject, Subscription } from 'rxjs';
import { InputContext, makeInputContext, Suggestion, Suggestor } from '../command-specs/suggestion';
import { withTimeout } from '../command-specs/spec-suggestor';
import { SessionCommandLog } from '../history/session-command-log';
import { ShellContext } from '../shell-integration/shell-context';
import { CursorGeometry, characterWidth, estimatedHeight, placeDropdown, Placement } from './dropdown-placement';
import { DropdownCoordinator, DropdownOwner } from './dropdown-coordinator';
import { IssueThrottle, SuggestorIssue } from './issue-reporter';
import { LocalChoice } from './local-choice';
import { applyFilterMode, applySuggestion, FilterMode, groupSimilarLines, highlight, leavesInputUnchanged, nextFilterMode } from './suggestion-list';

export const QUIET_PERIOD_MS = 80;
export const SUGGESTOR_TIME_LIMIT_MS = 180;
export const FILTER_MODE_KEY = 'terminal.autocomplete.filterMode';

export interface AutocompleteViewState extends Placement {
  visible: boolean;
  selectedIndex?: number;
  suggestions: Suggestion[];
  mode: FilterMode;
}

export interface CommandLineState {
  input: { text: string; cursorIndex: number; maxCursorIndex: number };
  isCommandRunning: boolean;
  cwd?: string;
  shellContext?: ShellContext;
}

// What the service needs of its terminal.
export interface CompletionTerminal {
  readonly terminalId: string;
  readonly state$: Observable<CommandLineState>;
  state(): CommandLineState;
  isFocused(): boolean;
  // Emits when the terminal gains or loses focus.
  readonly focusChanges$: Observable<boolean>;
  replaceInput(text: string, cursorIndex: number, execute: boolean): void;
  geometry(): CursorGeometry | undefined;
}

export interface AutocompleteDeps {
  terminal: CompletionTerminal;
  suggestors: readonly Suggestor[];
  log: () => Pick<SessionCommandLog, 'markDirectorySelected' | 'markCommandSelected' | 'markCommandPatternSelected' | 'confirmLivePattern'> | undefined;
  coordinator: DropdownCoordinator;
  filterMode: LocalChoice<FilterMode>;
  reportIssue: (issue: SuggestorIssue) => void;
  now?: () => number;
  quietPeriodMs?: number;
}

const HIDDEN: Omit<AutocompleteViewState, 'mode'> = { visible: false, x: 0, y: 0, width: 280, placement: 'below', suggestions: [] };

export function signatureOf(state: CommandLineState): string {
  return [state.input.text, state.input.cursorIndex, state.input.maxCursorIndex].join('\u0000');
}

const ARROWS = new Set(['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight']);

function isTypingKey(event: KeyboardEvent): boolean {
  if (event.key === 'Backspace' || event.key === 'Delete') return true;
  return event.key.length === 1 && !event.ctrlKey && !event.altKey && !event.metaKey;
}

export class AutocompleteService implements DropdownOwner {
  private readonly state: BehaviorSubject<AutocompleteViewState>;
  readonly viewState$: Observable<AutocompleteViewState>;
  private readonly subscriptions = new Subscription();
  private readonly running = new Set<string>();
  private readonly throttle: IssueThrottle;
  private readonly recheck = new Subject<void>();
  private lastSignature?: string;
  // The line the shown panel was made for.
  private shownSignature?: string;
  private manualSignature?: string;
  private arrowSuppression = false;
  private suppressNextRefresh = false;
  private request = 0;
  private latest: Suggestion[] = [];
  private latestInput = '';

  constructor(private readonly deps: AutocompleteDeps) {
    this.throttle = new IssueThrottle(deps.now);
    this.state = new BehaviorSubject<AutocompleteViewState>({ ...HIDDEN, mode: deps.filterMode.value });
    this.viewState$ = this.state.asObservable();
  }

  get viewState(): AutocompleteViewState {
    return this.state.value;
  }

  start(): void {
    const { terminal } = this.deps;
    this.subscriptions.add(
      merge(terminal.state$, terminal.focusChanges$, this.recheck)
        .pipe(debounceTime(this.deps.quietPeriodMs ?? QUIET_PERIOD_MS))
        .subscribe(() => void this.observe()),
    );
  }

  dispose(): void {
    this.hide();
    this.subscriptions.unsubscribe();
    this.state.complete();
  }

  // The terminal state after a quiet period.
  async observe(): Promise<void> {
    const state = this.deps.terminal.state();
    const signature = signatureOf(state);
    if (signature === this.lastSignature) {
      if (this.viewState.visible && (!this.deps.terminal.isFocused() || state.isCommandRunning)) this.hide();
      return;
    }
    this.lastSignature = signature;
    if (this.viewState.selectedIndex !== undefined) this.update({ selectedIndex: undefined });
    if (this.arrowSuppression) {
      this.hide();
      return;
    }
    if (signature === this.manualSignature) return;
    this.manualSignature = undefined;
    await this.refresh(false);
  }

  // `trigger_autocomplete`: shows suggestions even for a blank line.
  async triggerAutocomplete(): Promise<boolean> {
    if (!this.deps.terminal.isFocused()) return false;
    this.arrowSuppression = false;
    const signature = signatureOf(this.deps.terminal.state());
    this.manualSignature = signature;
    this.lastSignature = signature;
    await this.refresh(true);
    return this.viewState.visible;
  }

  // `cycle_tab`: the next filter mode while the panel is visible.
  cycleTab(): boolean {
    if (!this.viewState.visible) return false;
    const mode = nextFilterMode(this.deps.filterMode.value);
    this.deps.filterMode.set(mode);
    this.update({ mode, suggestions: highlight(applyFilterMode(this.latest, mode), this.latestInput), selectedIndex: undefined });
    return true;
  }

  // Keys of the window while the terminal is focused (routed by the dropdown coordinator); true when taken.
  dispatchKeydown(event: KeyboardEvent): boolean {
    if (!this.deps.terminal.isFocused()) return false;
    const view = this.viewState;
    if (!view.visible) return false;
    // The panel still shows what it found for a line that is gone (its command ran and the next prompt came
    // before the quiet period let the new line ask): the key belongs to the new line, as does a history list it
    // opens, and a pick would write the old line's suggestion at the old cursor.
    if (signatureOf(this.deps.terminal.state()) !== this.shownSignature) {
      this.hide();
      return false;
    }
    const count = view.suggestions.length;
    const selected = view.selectedIndex;
    switch (event.key) {
      case 'ArrowDown':
        if (count > 0) this.setSelectedIndex(selected === undefined ? 0 : (selected + 1) % count);
        return true;
      case 'ArrowUp':
        if (count > 0) this.setSelectedIndex(selected === undefined || selected === 0 ? count - 1 : selected - 1);
        return true;
      case 'Enter':
        if (selected === undefined) {
          this.hide();
          return false;
        }
        this.selectSuggestion(selected);
        return true;
      case 'Escape':
        this.hide();
        return true;
      default:
        return false;
    }
  }

  // Keys seen while the panel is hidden: the shell's own history navigation does not open the panel.
  observeKey(event: KeyboardEvent): void {
    if (this.viewState.visible) return;
    if (ARROWS.has(event.key)) this.arrowSuppression = true;
    else if (isTypingKey(event)) this.arrowSuppression = false;
  }

  setSelectedIndex(index: number | undefined): void {
    const count = this.viewState.suggestions.length;
    this.update({ selectedIndex: index === undefined || index < 0 || index >= count ? undefined : index });
  }

  selectSuggestion(index: number): void {
    const suggestion = this.viewState.suggestions[index];
    if (!suggestion) return;
    const state = this.deps.terminal.state();
    const { text, cursorIndex } = applySuggestion(state.input.text, suggestion);
    const log = this.deps.log();
    if (log) {
      if (suggestion.selectedPath) log.markDirectorySelected(suggestion.selectedPath);
      if (suggestion.selectedCommand && state.cwd) log.markCommandSelected(suggestion.selectedCommand, state.cwd);
      if (suggestion.selectedPatternSignature) log.markCommandPatternSelected(suggestion.selectedPatternSignature);
      if (suggestion.liveCollapsedFrom?.length) log.confirmLivePattern(suggestion.liveCollapsedFrom);
    }
    this.deps.terminal.replaceInput(text, cursorIndex, false);
    if (suggestion.completionBehavior !== 'continue') this.suppressNextRefresh = true;
    this.hide();
  }

  hide(): void {
    this.request++;
    if (this.viewState.visible) this.update({ visible: false, selectedIndex: undefined });
    this.deps.coordinator.release(this);
  }

  // The panel was drawn: placed again with its real height.
  measured(height: number): void {
    const geometry = this.deps.terminal.geometry();
    if (!geometry || !this.viewState.visible || height <= 0) return;
    this.update(placeDropdown(geometry, this.widest(geometry, this.viewState.suggestions), height));
  }

  private async refresh(manual: boolean): Promise<void> {
    const { terminal } = this.deps;
    const state = terminal.state();
    if (!terminal.isFocused() || state.isCommandRunning) return this.hide();
    // Typing narrows an open history list or composer; it does not replace it with suggestions.
    const owner = this.deps.coordinator.current;
    if (owner && owner !== this) return this.hide();
    if (this.suppressNextRefresh) {
      this.suppressNextRefresh = false;
      return this.hide();
    }
    const context = state.shellContext
      ? makeInputContext(
          { text: state.input.text, cursorIndex: state.input.cursorIndex, cwd: state.cwd, shellContext: state.shellContext, terminalId: terminal.terminalId },
          manual,
        )
      : undefined;
    if (!context) return this.hide();
    const matching = this.deps.suggestors.filter((suggestor) => {
      try {
        return suggestor.matches(context);
      } catch (error: unknown) {
        this.report(suggestor.id, error, context);
        return false;
      }
    });
    if (matching.length === 0) return this.hide();
    const request = ++this.request;
    const answers = await Promise.all(matching.map((suggestor) => this.ask(suggestor, context)));
    if (request !== this.request) return;
    // On a busy machine the suggestors may answer after the line has changed and before the quiet period let
    // the newer line ask (the command ran, the next prompt came): that line asks for itself. Nor is a panel
    // shown over another dropdown that opened meanwhile (a history list opening on ArrowUp). A stale panel
    // would take the keys meant for the line or the list and write its pick at the old line's cursor.
    const now = terminal.state();
    if (signatureOf(now) !== signatureOf(state)) return;
    if (now.isCommandRunning || !terminal.isFocused()) return this.hide();
    const opened = this.deps.coordinator.current;
    if (opened && opened !== this) return this.hide();
    const input = state.input.text;
    const sorted = answers
      .flat()
      .filter((suggestion) => !leavesInputUnchanged(input, suggestion))
      .sort((a, b) => b.score - a.score);
    this.latest = groupSimilarLines(sorted, context.query);
    this.latestInput = input;
    const mode = this.deps.filterMode.value;
    const suggestions = highlight(applyFilterMode(this.latest, mode), input);
    if (suggestions.length === 0) return this.hide();
    const geometry = terminal.geometry();
    const place = geometry
      ? placeDropdown(geometry, this.widest(geometry, suggestions), estimatedHeight(geometry, suggestions.length))
      : { x: 4, y: 4, width: 280, placement: 'below' as const };
    this.deps.coordinator.claim(this);
    this.shownSignature = signatureOf(state);
    this.state.next({ ...place, visible: true, selectedIndex: undefined, suggestions, mode });
  }

  private widest(geometry: CursorGeometry, suggestions: readonly Suggestion[]): number {
    const char = characterWidth(geometry);
    const small = Math.max(6, Math.floor(char * 0.9));
    return suggestions.reduce(
      (widest, s) => Math.max(widest, Math.min(s.label.length, 140) * char + 8 + `${s.source} · ${Math.round(s.score)}`.length * small + 16),
      0,
    );
  }

  // One run per suggestor at a time; a run that is too slow gives nothing for this request.
  private async ask(suggestor: Suggestor, context: InputContext): Promise<Suggestion[]> {
    if (this.running.has(suggestor.id)) return [];
    this.running.add(suggestor.id);
    const work = suggestor.suggest(context).finally(() => this.running.delete(suggestor.id));
    try {
      return await withTimeout(work, SUGGESTOR_TIME_LIMIT_MS, [] as Suggestion[]);
    } catch (error: unknown) {
      this.report(suggestor.id, error, context);
      return [];
    }
  }

  private report(suggestorId: string, error: unknown, context: InputContext): void {
    const message = error instanceof Error ? error.message : String(error);
    if (!this.throttle.admit(suggestorId, message)) return;
    this.deps.reportIssue({ suggestorId, message, input: context.input, terminalId: context.terminalId });
  }

  private update(change: Partial<AutocompleteViewState>): void {
    if (this.state.closed) return;
    this.state.next({ ...this.state.value, ...change });
  }
}
