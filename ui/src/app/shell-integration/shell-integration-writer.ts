// Installs the shell-integration files of this interface's version on this machine's terminal host, before a
// window's settings are watched, so that every shell the window starts finds the files of exactly that version.

import { inject, Injectable, Provider } from '@angular/core';
import { BEFORE_WATCH } from '../settings/before-watch';
import { ErrorReporter } from '../core/error-reporter';
import { HostsService } from '../core/services/hosts-service';
import { IntegrationFile, integrationFilesOf, IntegrationShell, loadIntegrationScripts, SHELL_INTEGRATION_VERSION } from './integration-files';
import { SHELL_SUPPORT_LIST, ShellSupport } from './shell-support';

export interface IntegrationInstaller {
  installShellIntegration(version: string, files: IntegrationFile[]): Promise<void>;
}

export class ShellIntegrationWriter {
  constructor(
    private readonly installer: IntegrationInstaller,
    private readonly reporter: Pick<ErrorReporter, 'reportException'>,
    private readonly scripts: () => Promise<Record<IntegrationShell, readonly IntegrationFile[]>> = loadIntegrationScripts,
  ) {}

  // Resolves when the host has written the files of the given shells, each relative path once, in the records'
  // order; a failure (of the scripts' chunk too) is reported and thrown on.
  async ensure(supports: readonly Pick<ShellSupport, 'integration'>[]): Promise<void> {
    try {
      const scripts = await this.scripts();
      const files = integrationFilesOf(supports.map((support) => scripts[support.integration]));
      await this.installer.installShellIntegration(SHELL_INTEGRATION_VERSION, files);
    } catch (error: unknown) {
      this.reporter.reportException({ error, handled: true, source: 'ShellIntegrationWriter', context: { operation: 'ensure' } });
      throw error;
    }
  }
}

@Injectable({ providedIn: 'root' })
export class ShellIntegrationInstall extends ShellIntegrationWriter {
  constructor() {
    super(inject(HostsService), inject(ErrorReporter));
  }
}

// The settings loader installs the files of every supported shell before it watches the settings file.
export function provideShellIntegrationInstall(): Provider {
  return {
    provide: BEFORE_WATCH,
    useFactory: () => {
      const writer = inject(ShellIntegrationInstall);
      return () => writer.ensure(SHELL_SUPPORT_LIST.map((entry) => entry.support));
    },
  };
}
