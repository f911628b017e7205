// The application's own actions on its settings and documentation: open the settings file in the desktop's
// editor, read it again, open the documentation in the browser.

import { inject, InjectionToken } from '@angular/core';
import { invoke } from '../bridge/ipc';
import { ErrorReporter } from '../features/error-reporter';
import { ConfigService } from '../settings/config-service';
import { EnvironmentService } from '../settings/environment-service';
import { ActionHandlers } from './action-handlers';

export const DOCUMENTATION_URL = 'https://velto.dev/docs';

export interface AppActionDeps {
  handlers: Pick<ActionHandlers, 'handle'>;
  reload: () => Promise<void>;
  configFilePath: () => string;
  call: (command: string, args: Record<string, unknown>) => Promise<unknown>;
  reporter: Pick<ErrorReporter, 'reportException'>;
}

export function registerAppActions(deps: AppActionDeps): void {
  const failed = (operation: string) => (error: unknown) =>
    deps.reporter.reportException({ error, handled: true, source: 'AppActions', context: { operation } });
  deps.handlers.handle('open_config', () => {
    deps.call('plugin:opener|open_path', { path: deps.configFilePath() }).catch(failed('open_config'));
  });
  deps.handlers.handle('load_config', () => {
    deps.reload().catch(failed('load_config'));
  });
  deps.handlers.handle('open_documentation', () => {
    deps.call('plugin:opener|open_url', { url: DOCUMENTATION_URL }).catch(failed('open_documentation'));
  });
}

export const APP_ACTIONS = new InjectionToken<void>('AppActions', {
  providedIn: 'root',
  factory: () => {
    const config = inject(ConfigService);
    const environment = inject(EnvironmentService);
    registerAppActions({
      handlers: inject(ActionHandlers),
      reload: () => config.reload(),
      configFilePath: () => environment.configFilePath(),
      call: (command, args) => invoke(command, args),
      reporter: inject(ErrorReporter),
    });
  },
});
