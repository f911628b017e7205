// The settings engine's part of the window's start-up, in the order the window composes it.
//
// `initSettingsEngine` runs inside the start-up initializer (after the logger): the style variables, the
// features, the settings bootstrap (which loads on "InitConfigCommand") and the application's own actions; the
// error-reporting runtime is started last of the initializer, by `startErrorReporting`. `startSettingsEngineServices`
// runs on the next turn of the event loop with the other eagerly started services: keys, the command line's
// actions and the runnable-actions publisher. Both must run in an injection context.

import { inject } from '@angular/core';
import { APP_ACTIONS } from '../actions/app-action-handlers';
import { ActionHandlers } from '../actions/action-handlers';
import { AppBus } from '../core/app-bus';
import { COMMAND_LINE_FOLLOWER, RUNNABLE_ACTIONS_PUBLISHER } from '../actions/runnable-actions';
import { ErrorReporter, ErrorReportingRuntimeService } from '../core/error-reporter';
import { FEATURE_HOST } from '../features/feature-services';
import { KeybindService } from '../keybindings/keybind-service';
import { StyleService } from '../themes/style-service';
import { CONFIG_BOOTSTRAP } from './config-bootstrap';

export function initSettingsEngine(): void {
  inject(StyleService);
  inject(FEATURE_HOST);
  inject(CONFIG_BOOTSTRAP);
  inject(APP_ACTIONS);
}

// Takes the window's error reports over; returns the undo.
export function startErrorReporting(target: Window = window): () => void {
  return inject(ErrorReportingRuntimeService).initialize(target);
}

export function startSettingsEngineServices(): void {
  inject(KeybindService);
  const reporter = inject(ErrorReporter);
  void inject(COMMAND_LINE_FOLLOWER).catch((error: unknown) =>
    reporter.reportException({ error, handled: true, source: 'app.config', context: { operation: 'eager-service', service: 'CommandLineActions' } }),
  );
  inject(RUNNABLE_ACTIONS_PUBLISHER);
}

// Asks the settings bootstrap for the first load; the start-up initializer asks right after the engine is made.
// The bootstrap answers only the first request, so the window service, which also asks once at its start, may
// ask as well.
export function requestSettingsLoad(): void {
  inject(AppBus).publish({ type: 'InitConfigCommand' });
}

// The catalogue actions that nothing handles, to report once the eager services have started.
export function unhandledCoreActions(): string[] {
  return inject(ActionHandlers).unhandledCoreActions();
}
