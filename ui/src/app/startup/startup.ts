// What runs when a window's page loads: the environment step, then the interface with its services bound and
// started in their fixed order, or, when either fails, a page that says so. The bridge check page
// ("#bridge-check", "#bench") needs no environment and starts on its own.

import {
  ApplicationConfig,
  ApplicationRef,
  DestroyRef,
  EnvironmentInjector,
  inject,
  provideAppInitializer,
  provideZonelessChangeDetection,
  runInInjectionContext,
} from '@angular/core';
import { bootstrapApplication } from '@angular/platform-browser';
import { COMMAND_LINE_FOLLOWER, RUNNABLE_ACTIONS_PUBLISHER } from '../actions/runnable-actions';
import { App, BridgeCheckApp } from '../app';
import { ErrorReporter } from '../core/error-reporter';
import { LOG_SINK } from '../core/notices';
import { KeybindService } from '../keybindings/keybind-service';
import { EnvironmentService } from '../settings/environment-service';
import { initSettingsEngine, requestSettingsLoad, startErrorReporting, unhandledCoreActions } from './settings-engine';
import { NotificationDispatchService } from '../notifications/notification-dispatch';
import { AboutEntry } from '../window/about-entry';
import { SettingsEntry } from '../settings-panel/settings-entry';
import { AgentQuestionService } from '../agents/agent-question-service';
import { PlacementPublisher } from '../agents/placement-publisher';
import { NotificationTargetNavigator } from '../window/bus-routes';
import { BackgroundKeepAwakeSync } from '../window/background-sync';
import { initWindowRoutes, windowProviders } from './window-composition';
import { WindowService } from '../window/window-service';
import { WorkspaceActions } from '../window/workspace-actions';
import { WORKSPACE_HOST, WORKSPACE_STARTUP, workspaceProviders } from '../workspaces/workspace-providers';
import { SIDE_MENU_SERVICE } from '../side-menu/side-menu-providers';
import { TerminalSearchPanel } from '../terminal/terminal-search-panel';
import { ProfileOffer } from '../remote/profile-offer';
import { BusyBeatKeeper } from '../panes/busy-indicators';
import { TabListService } from '../tab-bar/tab-list-service';
import { Logger } from '../core/logger';
import { provideShellIntegrationInstall } from '../shell-integration/shell-integration-writer';

const BRIDGE_CHECK_PAGES = ['#bridge-check', '#bench'];

// The services that start their work without being asked, fetched one by one on the next turn of the event
// loop, in this order; one that fails does not keep the others from starting. The workspace host and the tab
// list are made earlier, by the initializer's workspace start (the first pane waits for them): fetching them
// here costs nothing and keeps the order readable.
const EAGER_SERVICES: [string, () => unknown][] = [
  ['NotificationDispatchService', () => inject(NotificationDispatchService)],
  ['NotificationTargetNavigator', () => inject(NotificationTargetNavigator)],
  ['WorkspaceHost', () => inject(WORKSPACE_HOST)],
  ['KeybindService', () => inject(KeybindService)],
  ['CommandLineActions', () => inject(COMMAND_LINE_FOLLOWER)],
  ['AgentQuestionService', () => inject(AgentQuestionService)],
  ['RunnableActionsPublisher', () => inject(RUNNABLE_ACTIONS_PUBLISHER)],
  // The native app menu is built only on macOS; this build runs on Linux, where there is none.
  ['AppMenu', () => undefined],
  ['SettingsEntry', () => inject(SettingsEntry)],
  ['AboutEntry', () => inject(AboutEntry)],
  ['WindowService', () => inject(WindowService)],
  ['BackgroundKeepAwakeSync', () => inject(BackgroundKeepAwakeSync)],
  ['SideMenuStatePersistence', () => inject(SIDE_MENU_SERVICE)],
  ['TerminalSearchService', () => inject(TerminalSearchPanel)],
  ['WorkspaceActions', () => inject(WorkspaceActions)],
  ['PlacementPublisher', () => inject(PlacementPublisher)],
  ['ProfileOffer', () => inject(ProfileOffer)],
  ['BusyBeatKeeper', () => inject(BusyBeatKeeper)],
  ['TabListService', () => inject(TabListService)],
];

function startEagerServices(injector: EnvironmentInjector): void {
  runInInjectionContext(injector, () => {
    const reporter = inject(ErrorReporter);
    const failed = (service: string) => (error: unknown) =>
      reporter.reportException({ error, handled: true, notify: true, source: 'app.config', context: { operation: 'eager-service', service } });
    for (const [service, fetch] of EAGER_SERVICES) {
      try {
        const started = fetch();
        if (started instanceof Promise) started.catch(failed(service));
      } catch (error: unknown) {
        failed(service)(error);
      }
    }
    const unhandled = unhandledCoreActions();
    if (unhandled.length > 0) {
      reporter.reportException({
        error: new Error(`Core actions without a handler: ${unhandled.join(', ')}`),
        handled: true,
        source: 'app.config',
        context: { operation: 'action-handler-coverage' },
      });
    }
  });
}

export function appConfig(environment: EnvironmentService, logger: Logger): ApplicationConfig {
  return {
    providers: [
      provideZonelessChangeDetection(),
      { provide: Logger, useValue: logger },
      { provide: LOG_SINK, useValue: logger },
      { provide: EnvironmentService, useValue: environment },
      provideShellIntegrationInstall(),
      ...windowProviders(),
      ...workspaceProviders(),
      provideAppInitializer(() => {
        inject(Logger).initialize();
        initSettingsEngine();
        // The settings decide the first pane's shell, font and theme: their load starts here, before the rest of
        // the window is built, so that its calls to the core overlap that work.
        requestSettingsLoad();
        initWindowRoutes();
        inject(WORKSPACE_STARTUP);
        startErrorReporting();
        const injector = inject(EnvironmentInjector);
        // An application destroyed before this task (a page that went away at once) starts nothing more.
        const eager = setTimeout(() => startEagerServices(injector), 0);
        inject(DestroyRef).onDestroy(() => clearTimeout(eager));
      }),
    ],
  };
}

// Replaces the page with the reason the window could not start.
export function showStartupFailure(error: unknown): void {
  console.error(error);
  const failure = document.createElement('div');
  failure.className = 'startup-failure';
  const heading = document.createElement('h1');
  heading.textContent = 'Velto could not start';
  const reason = document.createElement('pre');
  reason.textContent = error instanceof Error ? error.message : String(error);
  const hint = document.createElement('p');
  hint.textContent = 'The log file in the Velto directory has the details.';
  failure.append(heading, reason, hint);
  document.body.replaceChildren(failure);
}

// Resolves to the started application, or to nothing when it could not start (the page says why).
export async function startPage(): Promise<ApplicationRef | undefined> {
  if (BRIDGE_CHECK_PAGES.includes(location.hash)) {
    return bootstrapApplication(BridgeCheckApp, { providers: [provideZonelessChangeDetection()] }).catch((error: unknown) => {
      showStartupFailure(error);
      return undefined;
    });
  }
  try {
    const logger = new Logger();
    const environment = new EnvironmentService(logger);
    await environment.initialize();
    return await bootstrapApplication(App, appConfig(environment, logger));
  } catch (error: unknown) {
    showStartupFailure(error);
    return undefined;
  }
}
