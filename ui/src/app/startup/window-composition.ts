// What the window frame adds to the composition of a window's page: the bindings of its contracts, and the
// parts it gives the features (the notification overview's panel and collection, the terminal search panel).

import { ErrorHandler, inject, Injector, Provider } from '@angular/core';
import { FEATURE_PARTS, NOTIFICATION_CHANNELS } from '../features/feature-services';
import { FeatureParts } from '../features/feature-list';
import { SideMenuLifecycle, SideMenuRuntime } from '../features/feature-definition';
import { NotificationCentre } from '../notifications/notification-centre';
import { NotificationDispatchService } from '../notifications/notification-dispatch';
import { TerminalSearchPanel } from '../terminal/terminal-search-panel';
import { TERMINAL_TARGET_LOOKUP } from '../notifications/terminal-notifications';
import { AutocompleteFailureReporter, TerminalEventRouter } from '../window/bus-routes';
import { CompletionActions, handleCompletionActions } from '../completion/completion-actions';
import { FirstPromptLoads, LateLoad } from '../core/first-prompt-loads';
import { lateLifecycle, modesAfterFirstPrompt } from '../features/late-lifecycle';
import { ActionHandlers } from '../actions/action-handlers';
import { ErrorReporter } from '../core/error-reporter';
import { GlobalErrorHandler } from '../window/global-error-handler';
import { gitFeaturePart, gitProviders } from '../git/panel/git-feature';
import { TerminalFactFollower } from '../window/terminal-fact-follower';
import { GridDirection, WorkspacePanelService } from '../window/workspace-panel';
import { REMOTE_TERMINALS, WINDOW_WORKSPACES, WindowWorkspaces } from '../window/window-ports';
import { RemoteService } from '../remote/remote-service';
import { PairingStore, RemoteSessions, remoteTerminalsPort } from '../remote/remote-state';
import { KEYBIND_CONTEXT } from '../keybindings/keybind-service';
import { windowKeybindContext } from '../window/window-keybind-context';
import { TERMINAL_PLACE, TerminalPlace } from '../terminal/clipboard-read-prompt';
import { CLOSE_GUARD, CloseGuard } from '../panes/close-guard';
import { AppBus } from '../core/app-bus';
import { FOCUS_FALLBACK } from '../shared/focus-return';
import { GridListService } from '../panes/grid-list.service';
import { TerminalBusyStateService } from '../window/terminal-busy-state';

// The notification overview collects while its feature is on; its panel is loaded when first opened.
export function windowFeatureParts(): FeatureParts {
  const centre = inject(NotificationCentre);
  // Made now, so that a terminal's "Filter Block" opens the search panel before it was ever opened.
  const search = inject(TerminalSearchPanel);
  const remote = inject(RemoteService);
  // The panels' services are made when their features first switch on.
  const injector = inject(Injector);
  const loads = inject(FirstPromptLoads);
  // The workspace panel's model is made when the panel first takes the keyboard (or its view is made).
  const panel = (): WorkspacePanelService => injector.get(WorkspacePanelService);
  const reporter = inject(ErrorReporter);
  // The process panel's code is loaded after the first prompt, or when the panel opens before then; its service
  // is made when the panel first opens.
  const processInfo = new LateLoad<SideMenuLifecycle>({
    name: 'ProcessInfo',
    load: () => import('../process-panel/process-info').then((m) => m.processInfoLifecycle(() => injector.get(m.ProcessInfoService))),
    loads,
    reporter,
  });
  return {
    workspace: {
      loadComponent: () => import('../window/workspace-side').then((m) => m.WorkspaceSide),
      createLifecycle: (runtime) =>
        workspacePanelKeys(
          { restoreSelectedWorkspace: () => panel().restoreSelectedWorkspace(), selectNext: (direction) => panel().selectNext(direction) },
          runtime,
        ),
    },
    notification: {
      loadComponent: () => import('../notifications/notification-panel').then((m) => m.NotificationPanel),
      createLifecycle: () => ({
        onModeChange: (mode) => (mode === 'on' ? centre.start() : centre.stop()),
        onOpen: () => centre.markRead(),
      }),
    },
    'terminal-search': {
      loadComponent: () => import('../features/panel-views').then((m) => m.TerminalSearchSideComponent),
      createLifecycle: () => search.lifecycle(),
    },
    'process-info': {
      loadComponent: () => import('../features/panel-views').then((m) => m.ProcessInfoSideComponent),
      createLifecycle: () => lateLifecycle(processInfo, ['onOpen', 'onClose'], (lifecycle) => lifecycle),
    },
    'coding-agents': {
      loadComponent: () => import('../features/panel-views').then((m) => m.CodingAgentsSideComponent),
      // The agents are followed from the first prompt on: their statuses are asked for then, so none is missed,
      // and the window's start neither loads nor makes the service that follows them. Mode changes wait for it
      // in the order they came.
      createLifecycle: (runtime) => {
        let lifecycle: Promise<SideMenuLifecycle> | undefined;
        const load = () =>
          (lifecycle ??= import('../agents/coding-agents-feature').then(
            (m) => injector.get(m.CodingAgentsFeature).lifecycle(runtime),
            (error: unknown) => {
              // The next mode change tries again.
              lifecycle = undefined;
              throw error;
            },
          ));
        return {
          onModeChange: modesAfterFirstPrompt(loads, (mode) => {
            load().then(
              (loaded) => loaded.onModeChange?.(mode),
              (error: unknown) => {
                if (!loads.ended)
                  reporter.reportException({ error, handled: true, source: 'FirstPromptLoads', context: { operation: 'late-load', part: 'CodingAgents' } });
              },
            );
          }),
        };
      },
      loadSettingsBlock: () => import('../agents/agent-registration').then((m) => m.AgentMcpSettings),
    },
    git: gitFeaturePart(),
    remote: {
      loadComponent: () => import('../remote/remote-side').then((m) => m.RemoteSide),
      createLifecycle: () => ({
        onModeChange: (mode) => remote.modeChanged(mode),
        onOpen: () => remote.panelOpened(true),
        onClose: () => remote.panelOpened(false),
      }),
    },
  };
}

// Created in the start-up initializer, after the settings engine: the follower of the terminals' facts, the
// routes of bus messages to terminals, the reporter of autocompletion failures and the completion's actions;
// the completion's window itself is loaded once the window is past its first prompt.
export function initWindowRoutes(): void {
  inject(TerminalFactFollower);
  inject(TerminalEventRouter);
  inject(AutocompleteFailureReporter);
  const injector = inject(Injector);
  const completion = new LateLoad<CompletionActions>({
    name: 'CompletionWindow',
    load: () => import('../completion/completion-window').then((m) => injector.get(m.CompletionWindow)),
    loads: inject(FirstPromptLoads),
    reporter: inject(ErrorReporter),
  });
  handleCompletionActions(inject(ActionHandlers), completion);
}

const ARROWS: Record<string, GridDirection> = { ArrowUp: 'up', ArrowDown: 'down', ArrowLeft: 'left', ArrowRight: 'right' };

// While the workspace panel holds the keyboard, Enter restores the selected workspace and dismisses the panel,
// and the arrows move the selection through the tiles. Keys typed into a field (the name in the workspace
// dialog that the panel opens) stay with the field: there Enter saves.
export function workspacePanelKeys(panel: Pick<WorkspacePanelService, 'restoreSelectedWorkspace' | 'selectNext'>, runtime: SideMenuRuntime): SideMenuLifecycle {
  return {
    onFocus: () =>
      runtime.registerKeybindListener(
        ['Enter', ...Object.keys(ARROWS)],
        (event) => {
          if (event.key === 'Enter') void panel.restoreSelectedWorkspace().then(() => runtime.dismiss());
          else panel.selectNext(ARROWS[event.key]);
        },
        (event) => !isInField(event.target),
      ),
  };
}

function isInField(target: EventTarget | null): boolean {
  const element = target as Element | null;
  return (
    typeof element?.closest === 'function' &&
    element.closest('input, textarea, select, [contenteditable=""], [contenteditable="true"], [role="dialog"]') !== null
  );
}

// A terminal's tab (its title, else its position from 1) and workspace, as questions about it name them.
export function terminalPlaces(workspaces: Pick<WindowWorkspaces, 'locate' | 'entries'>): (terminalId: string) => TerminalPlace | undefined {
  return (terminalId) => {
    const location = workspaces.locate(terminalId);
    const workspace = location && workspaces.entries().find((entry) => entry.id === location.workspaceId);
    if (!location || !workspace) return undefined;
    return { tabTitle: location.tabTitle || undefined, tabPosition: location.tabIndex + 1, workspaceName: workspace.name };
  };
}

// Closing panes and tabs asks first while their terminals are busy. The busy check and the grid are reached
// only when something closes: the grid and the tab bar that ask are made before them.
export function windowCloseGuard(): CloseGuard {
  const injector = inject(Injector);
  const busy = () => injector.get(TerminalBusyStateService);
  return {
    confirmClosingTerminals: (terminalIds, verb) => busy().confirmProceedIfNoneBusyAmong(verb, terminalIds),
    confirmClosingTabs: (tabIds, verb) => {
      const grids = injector.get(GridListService);
      return busy().confirmProceedIfNoneBusyAmong(
        verb,
        tabIds.flatMap((tabId) => grids.findTerminalIdsByTabId(tabId)),
      );
    },
  };
}

export function windowProviders(): Provider[] {
  return [
    { provide: ErrorHandler, useClass: GlobalErrorHandler },
    ...gitProviders(),
    { provide: FEATURE_PARTS, useFactory: windowFeatureParts },
    { provide: REMOTE_TERMINALS, useFactory: () => remoteTerminalsPort(inject(RemoteSessions), inject(PairingStore)) },
    { provide: NOTIFICATION_CHANNELS, useFactory: () => inject(NotificationDispatchService) },
    { provide: KEYBIND_CONTEXT, useFactory: windowKeybindContext },
    { provide: CLOSE_GUARD, useFactory: windowCloseGuard },
    // A menu or dialog that closes with nothing to give the keyboard back to gives it to the active terminal.
    {
      provide: FOCUS_FALLBACK,
      useFactory: () => {
        const bus = inject(AppBus);
        return () => bus.publish({ type: 'FocusActiveTerminal' });
      },
    },
    {
      provide: TERMINAL_PLACE,
      // The workspaces are asked only when a question comes: they are made after the terminals' opener.
      useFactory: () => {
        const injector = inject(Injector);
        return (terminalId: string) => terminalPlaces(injector.get(WINDOW_WORKSPACES))(terminalId);
      },
    },
    {
      provide: TERMINAL_TARGET_LOOKUP,
      useFactory: () => {
        const workspaces = inject(WINDOW_WORKSPACES);
        return (terminalId: string) => {
          const place = workspaces.locate(terminalId);
          return place ? { workspaceId: place.workspaceId, tabId: place.tabId } : undefined;
        };
      },
    },
  ];
}
