// Starts the first load of the settings when the window asks for it, and turns what the loads report into
// notices: the diagnostics of each load (once per distinct list), keybind lines that name no action, and the
// announcement "ConfigLoaded" on the bus that later services wait for.

import { inject, InjectionToken } from '@angular/core';
import { isCoreAction } from '../actions/action-catalogue';
import { ActionNameRegistry } from '../actions/action-handlers';
import { AppBus } from '../core/app-bus';
import { ErrorReporter } from '../core/error-reporter';
import { FEATURE_HOST } from '../features/feature-services';
import { builtInNotificationSources } from '../features/feature-list';
import { NOTICE_SINK, NoticeSink } from '../core/notices';
import { parseKeybindLine } from '../keybindings/keybind-line';
import { ShellConfigurator, ShellInfo } from '../themes/shell-configurator';
import { WelcomeService } from '../themes/welcome-page';
import { Diagnostic } from '../settings/config-load';
import { BEFORE_WATCH } from '../settings/before-watch';
import { ConfigLoadOptions, ConfigService } from '../settings/config-service';
import { ConfigSection } from '../settings/config-tree';

const SHOWN_DIAGNOSTICS = 6;

// The warnings for keybind lines whose action neither the catalogue nor a feature knows.
export function unknownActionWarnings(config: ConfigSection, isFeatureAction: (name: string) => boolean): Diagnostic[] {
  const lines = Array.isArray(config['keybind']) ? config['keybind'].map(String) : [];
  return lines.flatMap((line) => {
    const name = parseKeybindLine(line)?.actionName;
    if (!name || isCoreAction(name) || isFeatureAction(name)) return [];
    return [{ level: 'warning' as const, message: `Unknown action "${name}" in keybind = ${line}` }];
  });
}

export function diagnosticsBody(diagnostics: readonly Diagnostic[]): string {
  const errors = diagnostics.filter((d) => d.level === 'error').length;
  const warnings = diagnostics.length - errors;
  const lines: string[] = [];
  if (errors > 0) lines.push(`Errors: ${errors}`);
  if (warnings > 0) lines.push(`Warnings: ${warnings}`);
  for (const d of diagnostics.slice(0, SHOWN_DIAGNOSTICS)) lines.push(`- ${d.message}`);
  if (diagnostics.length > SHOWN_DIAGNOSTICS) lines.push(`- ...and ${diagnostics.length - SHOWN_DIAGNOSTICS} more`);
  return lines.join('\n');
}

// The shell detection as the loads use it: shells that cannot be listed (no terminal host yet) leave the
// profiles as they are, and the settings load without them instead of not at all.
export async function completeShells(complete: () => Promise<boolean>, reporter: Pick<ErrorReporter, 'reportException'>): Promise<boolean> {
  try {
    return await complete();
  } catch (error: unknown) {
    reporter.reportException({ error, handled: true, source: 'ShellConfigurator', context: { operation: 'detect' } });
    return false;
  }
}

// The shells' completion of the loads. The shells are asked for at once, as the first load starts beside the
// file: a file without shells (a new home's) then waits for no detection of its own. The first completion takes
// that answer; later ones (reloads) detect again.
export function shellCompletion(
  shells: Pick<ShellConfigurator, 'detect' | 'complete'>,
  reporter: Pick<ErrorReporter, 'reportException'>,
): (config: ConfigSection) => Promise<boolean> {
  let early: Promise<ShellInfo[]> | undefined = shells.detect();
  early.catch(() => undefined);
  return (config) => {
    const detected = early;
    early = undefined;
    return completeShells(() => shells.complete(config, detected), reporter);
  };
}

export interface ConfigBootstrapDeps {
  config: Pick<ConfigService, 'config$' | 'diagnostics$' | 'load'>;
  bus: AppBus;
  notices: NoticeSink;
  reporter: Pick<ErrorReporter, 'reportException'>;
  isFeatureAction: (name: string) => boolean;
  loadOptions: () => ConfigLoadOptions;
  now?: () => number;
}

export class ConfigBootstrap {
  private loads = 0;
  private keybindWarnings: Diagnostic[] = [];
  private lastShown?: string;
  private readonly now: () => number;

  constructor(private readonly deps: ConfigBootstrapDeps) {
    this.now = deps.now ?? Date.now;
  }

  start(): void {
    const { config, bus } = this.deps;
    config.config$.subscribe((settings) => this.onConfig(settings));
    config.diagnostics$.subscribe((diagnostics) => this.onDiagnostics(diagnostics));
    const stop = bus.listen('InitConfigCommand', () => {
      stop();
      config
        .load(this.deps.loadOptions())
        .catch((error: unknown) => this.deps.reporter.reportException({ error, handled: true, source: 'ConfigService', context: { operation: 'load' } }));
    });
  }

  private onConfig(settings: ConfigSection): void {
    this.keybindWarnings = unknownActionWarnings(settings, this.deps.isFeatureAction);
    this.deps.bus.publish({ type: 'ConfigLoaded', payload: settings });
    if (this.loads++ > 0) this.deps.notices.publish({ header: 'System', body: 'Config loaded', type: 'info', timestamp: this.now() });
  }

  private onDiagnostics(loaded: readonly Diagnostic[]): void {
    const diagnostics = [...loaded, ...this.keybindWarnings];
    if (diagnostics.length === 0) {
      this.lastShown = undefined;
      return;
    }
    const signature = JSON.stringify(diagnostics);
    if (signature === this.lastShown) return;
    this.lastShown = signature;
    const hasError = diagnostics.some((d) => d.level === 'error');
    this.deps.notices.publish({
      header: hasError ? 'Config errors' : 'Config warnings',
      body: diagnosticsBody(diagnostics),
      type: hasError ? 'error' : 'warning',
      source: 'ConfigService',
      timestamp: this.now(),
    });
  }
}

export const CONFIG_BOOTSTRAP = new InjectionToken<ConfigBootstrap>('ConfigBootstrap', {
  providedIn: 'root',
  factory: () => {
    const features = inject(FEATURE_HOST);
    const names = inject(ActionNameRegistry);
    const welcome = inject(WelcomeService);
    const shells = inject(ShellConfigurator);
    const beforeWatch = inject(BEFORE_WATCH);
    const reporter = inject(ErrorReporter);
    const bootstrap = new ConfigBootstrap({
      config: inject(ConfigService),
      bus: inject(AppBus),
      notices: inject(NOTICE_SINK),
      reporter,
      isFeatureAction: (name) => names.has(name),
      loadOptions: () => ({
        extensions: features.getSettingsExtensions(),
        notificationSources: [...builtInNotificationSources(), ...features.getNotificationSources()],
        firstStart: (config) => welcome.run(config),
        completeDefaults: shellCompletion(shells, reporter),
        beforeWatch,
      }),
    });
    bootstrap.start();
    return bootstrap;
  },
});
