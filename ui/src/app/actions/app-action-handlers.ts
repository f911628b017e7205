// The application's own actions on its settings and documentation: open the settings file in the desktop's
// editor, read it again, open the documentation in the browser.

import { inject, InjectionToken } from '@angular/core';
import { invoke } from '../bridge/ipc';
import { messageOf } from '../core/fault-reporter';
import { ErrorReporter } from '../core/error-reporter';
import { NOTICE_SINK, NoticeSink } from '../core/notices';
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
  notices: NoticeSink;
  now?: () => number;
}

export function registerAppActions(deps: AppActionDeps): void {
  const failed = (operation: string) => (error: unknown) =>
    deps.reporter.reportException({ error, handled: true, source: 'AppActions', context: { operation } });
  // A desktop without an editor for the file is the user's to know: the notice says so whatever the error
  // notices are set to.
  deps.handlers.handle('open_config', () => {
    const path = deps.configFilePath();
    deps.call('plugin:opener|open_path', { path }).catch((error: unknown) => {
      deps.reporter.reportException({ error, handled: true, source: 'AppActions', context: { operation: 'open_config' }, notify: false });
      const reason = messageOf(error);
      deps.notices.publish({
        header: 'Could not open the settings file',
        body: reason.startsWith('Could not open') ? reason : `Could not open ${path}: ${reason}`,
        source: 'AppActions',
        timestamp: (deps.now ?? Date.now)(),
        type: 'error',
      });
    });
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
      notices: inject(NOTICE_SINK),
    });
  },
});
