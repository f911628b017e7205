// The window's completion: the shared spec suggestor, providers and dropdown coordinator, and for every
// terminal with shell integration its autocompletion and command history dropdowns, drawn over the page and
// ended with the terminal. Also the actions `trigger_autocomplete`, `trigger_command_history` and `cycle_tab`.
//
// Page thread; one instance per window, made once the window is past its first prompt (completion-actions.ts).

import { ApplicationRef, ComponentRef, createComponent, EnvironmentInjector, inject, Injectable } from '@angular/core';
import { Subject, Subscription } from 'rxjs';
import { ActionCall, ActionHandlers } from '../actions/action-handlers';
import { CommandRunnerService, SessionFilesService } from '../core/services/session-services';
import { settingAt } from '../core/settings';
import { SettingsSource } from '../settings/settings-source';
import { RecentScope } from '../history/command-history-repository';
import { HistoryRecording } from '../history-recording/history-recording';
import { CommandListProvider, FilesystemProvider, GitBranchesProvider, NpmScriptsProvider } from '../command-specs/providers';
import { SessionAccess } from '../command-specs/session-access';
import { SpecRegistry } from '../command-specs/spec-registry';
import { SpecSuggestor } from '../command-specs/spec-suggestor';
import { HistoryPanelService, HISTORY_SCOPE_KEY, SCOPES } from '../history-panel/history-panel-service';
import { TerminalHistoryPanel } from '../history-panel/history-panel';
import { GridListService } from '../panes/grid-list.service';
import { SessionHost } from '../terminal/session-host';
import { RegisteredSession, SessionRegistry } from '../terminal/session-registry';
import { AutocompleteFailureReporter } from '../window/bus-routes';
import { AutocompleteService, CompletionTerminal, FILTER_MODE_KEY } from './autocomplete-service';
import { COMPLETION_ACTIONS, CompletionAction } from './completion-actions';
import { TerminalAutocompletePanel } from './autocomplete-panel';
import { CursorGeometry } from './dropdown-placement';
import { DropdownCoordinator } from './dropdown-coordinator';
import { HistoryCommandSuggestor, HistoryDirectorySuggestor, HistoryPatternSuggestor } from './history-suggestors';
import { LocalChoice } from './local-choice';
import { FILTER_MODES, FilterMode } from './suggestion-list';

interface TerminalCompletion {
  autocomplete: AutocompleteService;
  history: HistoryPanelService;
  views: ComponentRef<unknown>[];
  subscriptions: Subscription;
}

// Where the cursor of the terminal's widget is in the window, with its cell size; nothing while it is not drawn.
export function cursorGeometry(host: SessionHost): CursorGeometry | undefined {
  const terminal = host.renderer.terminal;
  const screen = terminal.element?.querySelector<HTMLElement>('.xterm-screen');
  if (!screen || typeof window === 'undefined') return undefined;
  const box = screen.getBoundingClientRect();
  const cellWidth = box.width / Math.max(1, terminal.cols) || undefined;
  const cellHeight = box.height / Math.max(1, terminal.rows) || undefined;
  const buffer = terminal.buffer.active;
  return {
    window: { width: window.innerWidth, height: window.innerHeight },
    usableRight: sidePanelsLeft(),
    cursorLeft: box.left + buffer.cursorX * (cellWidth ?? 9),
    cursorRowTop: box.top + buffer.cursorY * (cellHeight ?? 18),
    cellWidth,
    cellHeight,
  };
}

// Where the visible side-menu panels begin; the window's right edge without any.
function sidePanelsLeft(): number {
  let left = window.innerWidth;
  document.querySelectorAll<HTMLElement>('.side-menu-panel').forEach((panel) => {
    const box = panel.getBoundingClientRect();
    if (box.width > 0 && box.height > 0 && box.left > 0) left = Math.min(left, box.left);
  });
  return left;
}

export function completionTerminal(terminalId: string, host: SessionHost, focusChanges$: Subject<boolean>): CompletionTerminal {
  return {
    terminalId,
    state$: host.model.state$,
    state: () => {
      const state = host.model.state;
      return { input: state.input, isCommandRunning: state.isCommandRunning, cwd: state.cwd, shellContext: state.shellContext };
    },
    isFocused: () => host.machine.isFocused(),
    focusChanges$,
    replaceInput: (text, cursorIndex, execute) => void host.replaceInput(text, cursorIndex, execute),
    geometry: () => cursorGeometry(host),
  };
}

@Injectable({ providedIn: 'root' })
export class CompletionWindow {
  private readonly registry = inject(SessionRegistry);
  private readonly recording = inject(HistoryRecording);
  private readonly settings = inject(SettingsSource);
  private readonly grids = inject(GridListService);
  private readonly failures = inject(AutocompleteFailureReporter);
  private readonly injector = inject(EnvironmentInjector);
  private readonly application = inject(ApplicationRef);
  readonly coordinator = new DropdownCoordinator();
  private readonly filterMode = new LocalChoice<FilterMode>(FILTER_MODE_KEY, FILTER_MODES, 'all');
  private readonly scope = new LocalChoice<RecentScope>(HISTORY_SCOPE_KEY, SCOPES, 'global');
  private readonly terminals = new Map<string, TerminalCompletion>();
  readonly specs: SpecSuggestor;

  constructor() {
    const access = new SessionAccess(inject(SessionFilesService), inject(CommandRunnerService));
    this.specs = new SpecSuggestor({
      registry: new SpecRegistry(),
      providers: [new FilesystemProvider(access), new CommandListProvider(access), new GitBranchesProvider(access), new NpmScriptsProvider(access)],
      reportIssue: (issue) => this.failures.reportProviderIssue(issue),
      providerTimeoutMs: () => settingAt(this.settings.current, 'autocomplete.provider.timeout_ms'),
    });
    this.registry.registered$.subscribe((entry) => this.add(entry));
    this.registry.all().forEach((entry) => this.add(entry));
    if (typeof window !== 'undefined') {
      this.coordinator.listen(window);
      window.addEventListener('keydown', (event) => this.observeKey(event), true);
    }
    this.registerActions(inject(ActionHandlers));
  }

  get(terminalId: string): { autocomplete: AutocompleteService; history: HistoryPanelService } | undefined {
    return this.terminals.get(terminalId);
  }

  private add(entry: RegisteredSession): void {
    const { terminalId, host } = entry;
    this.remove(terminalId);
    if (entry.shellProfile.enable_shell_integration !== true) return;
    const focus = new Subject<boolean>();
    const subscriptions = new Subscription();
    const terminal = completionTerminal(terminalId, host, focus);
    const log = () => this.recording.logOf(terminalId);
    const autocomplete = new AutocompleteService({
      terminal,
      suggestors: [new HistoryDirectorySuggestor(log), new HistoryPatternSuggestor(log), new HistoryCommandSuggestor(log), this.specs],
      log,
      coordinator: this.coordinator,
      filterMode: this.filterMode,
      reportIssue: (issue) => this.failures.reportSuggestorIssue(issue),
    });
    const history = new HistoryPanelService({
      terminal,
      log,
      coordinator: this.coordinator,
      scope: this.scope,
      settings: () => this.settings.current,
    });
    subscriptions.add(
      host.facts$.subscribe({
        next: (fact) => {
          if (fact.kind === 'focusChanged') focus.next(fact.focused);
        },
        complete: () => this.remove(terminalId),
      }),
    );
    const composer = host.semantics?.composer;
    if (composer) {
      const owner = { hide: () => composer.hide(), dispatchKeydown: () => false };
      subscriptions.add(composer.viewState$.subscribe((view) => (view.visible ? this.coordinator.claim(owner) : this.coordinator.release(owner))));
    }
    autocomplete.start();
    history.start();
    this.specs.warmUpForShellIntegration(entry.shellProfile.shell_type);
    this.terminals.set(terminalId, {
      autocomplete,
      history,
      subscriptions,
      views: [this.draw(TerminalAutocompletePanel, autocomplete), this.draw(TerminalHistoryPanel, history)],
    });
  }

  private draw(type: typeof TerminalAutocompletePanel | typeof TerminalHistoryPanel, service: unknown): ComponentRef<unknown> {
    const component = createComponent<unknown>(type, { environmentInjector: this.injector });
    component.setInput('service', service);
    this.application.attachView(component.hostView);
    document.body.append(component.location.nativeElement as HTMLElement);
    return component;
  }

  private remove(terminalId: string): void {
    const known = this.terminals.get(terminalId);
    if (!known) return;
    this.terminals.delete(terminalId);
    known.subscriptions.unsubscribe();
    known.autocomplete.dispose();
    known.history.dispose();
    known.views.forEach((view) => view.destroy());
  }

  private focused(call: ActionCall): TerminalCompletion | undefined {
    const id = call.terminalId ?? this.grids.getFocusedTerminalId();
    return id === undefined ? undefined : this.terminals.get(id);
  }

  private opened(call: ActionCall, open: (target: TerminalCompletion) => Promise<boolean>): boolean {
    const target = this.focused(call);
    const id = call.terminalId ?? this.grids.getFocusedTerminalId();
    if (!target || id === undefined || !this.registry.get(id)?.host.machine.isFocused()) return false;
    void open(target);
    return true;
  }

  private observeKey(event: KeyboardEvent): void {
    const id = this.grids.getFocusedTerminalId();
    if (id !== undefined) this.terminals.get(id)?.autocomplete.observeKey(event);
  }

  // The window's completion actions; each says whether it took the key.
  readonly actions: Record<CompletionAction, (call: ActionCall) => boolean> = {
    // The key is taken at once while the terminal has focus; the panels open when their rows arrive.
    trigger_autocomplete: (call) => this.opened(call, (target) => target.autocomplete.triggerAutocomplete()),
    trigger_command_history: (call) => this.opened(call, (target) => target.history.triggerCommandHistory()),
    cycle_tab: (call) => {
      const target = this.focused(call);
      return target ? target.autocomplete.cycleTab() || target.history.cycleTab() : false;
    },
  };

  private registerActions(handlers: ActionHandlers): void {
    for (const name of COMPLETION_ACTIONS) if (!handlers.has(name)) handlers.handle(name, this.actions[name]);
  }
}
