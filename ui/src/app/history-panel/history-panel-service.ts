// The command history dropdown of one terminal: the commands recently run in its shell context (everywhere,
// in the current directory, or in this terminal), newest first, narrowed by what is typed on the line. Picking
// an entry puts it on the command line, or runs it when `terminal.history.auto_execute` is on.
//
// Page thread; one service per terminal with shell integration, drawn by `app-terminal-history`.

import { BehaviorSubject, debounceTime, merge, Observable, Subscription } from 'rxjs';
import { settingAt, SettingsTree } from '../core/settings';
import { RecentCommand, RecentScope } from '../history/command-history-repository';
import { SessionCommandLog } from '../history/session-command-log';
import { characterWidth, estimatedHeight, placeDropdown, Placement } from '../completion/dropdown-placement';
import { DropdownCoordinator, DropdownOwner } from '../completion/dropdown-coordinator';
import { CompletionTerminal, QUIET_PERIOD_MS, signatureOf } from '../completion/autocomplete-service';
import { LocalChoice } from '../completion/local-choice';

export const HISTORY_SCOPE_KEY = 'terminal.history.scope';
export const SCOPES: readonly RecentScope[] = ['global', 'cwd', 'session'];

export interface HistoryEntry {
  command: string;
  executedAt: number;
  origin?: 'session' | 'cwd';
}

export interface HistoryViewState extends Placement {
  visible: boolean;
  selectedIndex?: number;
  entries: HistoryEntry[];
  scope: RecentScope;
}

export interface HistoryPanelDeps {
  terminal: CompletionTerminal;
  log: () => Pick<SessionCommandLog, 'getRecentCommands' | 'markCommandSelected'> | undefined;
  coordinator: DropdownCoordinator;
  scope: LocalChoice<RecentScope>;
  settings: () => SettingsTree;
  quietPeriodMs?: number;
}

export function nextScope(scope: RecentScope): RecentScope {
  return SCOPES[(SCOPES.indexOf(scope) + 1) % SCOPES.length];
}

export function entryOf(row: RecentCommand): HistoryEntry {
  const origin = row.isCurrentSession ? 'session' : row.isCurrentCwd ? 'cwd' : undefined;
  return origin ? { command: row.command, executedAt: row.executedAt, origin } : { command: row.command, executedAt: row.executedAt };
}

// The entries whose command contains the trimmed, lower-case input; all of them for an empty input.
export function filterEntries(entries: readonly HistoryEntry[], input: string): HistoryEntry[] {
  const needle = input.trim().toLowerCase();
  return needle === '' ? [...entries] : entries.filter((entry) => entry.command.toLowerCase().includes(needle));
}

const UNITS: readonly [number, string][] = [
  [60_000, 'minute'],
  [3_600_000, 'hour'],
  [86_400_000, 'day'],
  [2_626_560_000, 'month'],
  [31_557_600_000, 'year'],
];
const LIMITS = [60, 24, 30, 12, Infinity];

// "now", "5 minutes ago", "2 hours ago", ...; the empty text for a time that cannot be read.
export function timeAgo(time: number, now: number = Date.now()): string {
  const difference = Math.abs(now - time);
  if (!Number.isFinite(difference)) return '';
  if (difference < 60_000) return 'now';
  for (let i = 0; i < UNITS.length; i++) {
    const [unit, name] = UNITS[i];
    const count = Math.round(difference / unit);
    if (count < LIMITS[i]) return `${count} ${name}${count === 1 ? '' : 's'} ago`;
  }
  return '';
}

const HIDDEN: Omit<HistoryViewState, 'scope'> = { visible: false, x: 0, y: 0, width: 280, placement: 'below', entries: [] };

export class HistoryPanelService implements DropdownOwner {
  private readonly state: BehaviorSubject<HistoryViewState>;
  readonly viewState$: Observable<HistoryViewState>;
  private readonly subscriptions = new Subscription();
  private request = 0;
  private loaded: HistoryEntry[] = [];
  private signature?: string;
  // The keys of the list pressed while its entries load: the list takes them, so that a quick ArrowUp and Enter
  // pick an entry instead of reaching the shell (an Enter there runs the line, and the picked entry's keys then
  // land in whatever the shell runs).
  private pending?: { moves: number; pick: boolean };

  constructor(private readonly deps: HistoryPanelDeps) {
    this.state = new BehaviorSubject<HistoryViewState>({ ...HIDDEN, scope: deps.scope.value });
    this.viewState$ = this.state.asObservable();
  }

  get viewState(): HistoryViewState {
    return this.state.value;
  }

  start(): void {
    const { terminal } = this.deps;
    this.subscriptions.add(
      merge(terminal.state$, terminal.focusChanges$)
        .pipe(debounceTime(this.deps.quietPeriodMs ?? QUIET_PERIOD_MS))
        .subscribe(() => this.observe()),
    );
    this.subscriptions.add(this.deps.scope.changes$.subscribe((scope) => void this.onScopeChanged(scope)));
  }

  dispose(): void {
    this.hide();
    this.subscriptions.unsubscribe();
    this.state.complete();
  }

  // `trigger_command_history` and ArrowUp on the first row of the command line.
  async triggerCommandHistory(): Promise<boolean> {
    if (!this.deps.terminal.isFocused()) return false;
    await this.show();
    return this.viewState.visible;
  }

  // `cycle_tab` while the autocompletion panel is not open.
  cycleTab(): boolean {
    if (!this.viewState.visible) return false;
    this.deps.scope.set(nextScope(this.deps.scope.value));
    return true;
  }

  dispatchKeydown(event: KeyboardEvent): boolean {
    if (this.pending) return this.queueKey(event);
    const view = this.viewState;
    if (!view.visible || !this.deps.terminal.isFocused()) return false;
    const count = view.entries.length;
    const selected = view.selectedIndex;
    switch (event.key) {
      // Entries are newest first: up goes to older ones, down to newer ones.
      case 'ArrowUp':
        if (count > 0) this.setSelectedIndex(selected === undefined ? 0 : (selected + 1) % count);
        return true;
      case 'ArrowDown':
        if (count > 0) this.setSelectedIndex(selected === undefined || selected === 0 ? count - 1 : selected - 1);
        return true;
      case 'Enter':
        if (selected === undefined) return false;
        this.selectEntry(selected);
        return true;
      case 'Escape':
        this.hide();
        return true;
      default:
        return false;
    }
  }

  setSelectedIndex(index: number | undefined): void {
    const count = this.viewState.entries.length;
    this.update({ selectedIndex: index === undefined || index < 0 || index >= count ? undefined : index });
  }

  selectEntry(index: number): void {
    const entry = this.viewState.entries[index];
    if (!entry) return;
    const state = this.deps.terminal.state();
    // The line belongs to the program that runs now: nothing is typed into it.
    if (state.isCommandRunning) {
      this.hide();
      return;
    }
    if (state.cwd) this.deps.log()?.markCommandSelected(entry.command, state.cwd);
    const execute = settingAt(this.deps.settings(), 'terminal.history.auto_execute') === true;
    this.hide();
    this.deps.terminal.replaceInput(entry.command, entry.command.length, execute);
  }

  hide(): void {
    this.request++;
    this.pending = undefined;
    if (this.viewState.visible) this.update({ visible: false, selectedIndex: undefined });
    this.deps.coordinator.release(this);
  }

  private observe(): void {
    if (!this.viewState.visible) return;
    const state = this.deps.terminal.state();
    if (!this.deps.terminal.isFocused() || state.isCommandRunning) {
      this.hide();
      return;
    }
    const signature = signatureOf(state);
    if (signature === this.signature) return;
    this.signature = signature;
    this.showEntries(filterEntries(this.loaded, state.input.text));
  }

  private async onScopeChanged(scope: RecentScope): Promise<void> {
    if (!this.viewState.visible && !this.pending) {
      this.update({ scope });
      return;
    }
    await this.show();
  }

  private async show(): Promise<void> {
    const request = ++this.request;
    const scope = this.deps.scope.value;
    const state = this.deps.terminal.state();
    const log = this.deps.log();
    // The keys go to the list from now on, also before it shows.
    this.pending ??= { moves: 0, pick: false };
    this.deps.coordinator.claim(this);
    let rows: RecentCommand[];
    try {
      rows = log ? await log.getRecentCommands({ scope, cwdRaw: state.cwd }) : [];
    } catch (error: unknown) {
      if (request === this.request) this.hide();
      throw error;
    }
    if (request === this.request && this.pending) this.settlePending(rows, scope);
  }

  private settlePending(rows: readonly RecentCommand[], scope: RecentScope): void {
    const pending = this.pending!;
    this.pending = undefined;
    const current = this.deps.terminal.state();
    if (!this.deps.terminal.isFocused() || current.isCommandRunning) {
      this.hide();
      return;
    }
    this.loaded = rows.map(entryOf);
    this.signature = signatureOf(current);
    this.showEntries(filterEntries(this.loaded, current.input.text), scope);
    const count = this.viewState.entries.length;
    if (count === 0) return;
    // Each ArrowUp after the one that opened the list goes one entry older, each ArrowDown one newer.
    const moved = ((((this.viewState.selectedIndex ?? 0) + pending.moves) % count) + count) % count;
    this.setSelectedIndex(moved);
    if (pending.pick) this.selectEntry(moved);
  }

  // A key of the list while it loads: remembered, and taken from the terminal; typing still reaches the line.
  private queueKey(event: KeyboardEvent): boolean {
    const pending = this.pending!;
    switch (event.key) {
      case 'ArrowUp':
        pending.moves++;
        return true;
      case 'ArrowDown':
        pending.moves--;
        return true;
      case 'Enter':
        pending.pick = true;
        return true;
      case 'Escape':
        this.hide();
        return true;
      default:
        return false;
    }
  }

  private showEntries(entries: HistoryEntry[], scope: RecentScope = this.viewState.scope): void {
    const geometry = this.deps.terminal.geometry();
    let place: Placement = { x: 4, y: 4, width: 280, placement: 'below' };
    if (geometry) {
      const char = characterWidth(geometry);
      const widest = entries.reduce((max, entry) => Math.max(max, Math.min(entry.command.length, 140) * char + 8 + 110 + 16), 0);
      place = placeDropdown(geometry, widest, estimatedHeight(geometry, entries.length));
    }
    this.state.next({ ...place, visible: true, entries, scope, selectedIndex: entries.length > 0 ? 0 : undefined });
  }

  private update(change: Partial<HistoryViewState>): void {
    if (this.state.closed) return;
    this.state.next({ ...this.state.value, ...change });
  }
}
