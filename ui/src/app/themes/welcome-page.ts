// The welcome page of a first start: theme, shells, shortcuts and updates, written into the first settings file.
//
// `WelcomeService.run` is the settings' first-start hook: it shows the page (the window's root shows
// `app-welcome` while `active` is set, loading its view from welcome-view.ts, a chunk that only a first start
// loads) and resolves once the user pressed "Start", with the choices filled into the configuration it was given.

import { inject, Injectable, signal } from '@angular/core';
import { invoke } from '../bridge/ipc';
import { Platform } from '../settings/config-load';
import { ConfigSection } from '../settings/config-tree';
import { PLATFORM } from '../settings/environment-service';
import { ShellConfigurator } from './shell-configurator';
import { StyleService, withTheme } from './style-service';
import { Theme } from './themes';
import { applyWelcomeChoices, initialChoices, ShortcutStyle, toggleShell, WelcomeChoices, welcomeSteps } from './welcome-choices';

export const PRIVACY_URL = 'https://velto.dev/privacy';

// Whether this build has an update feed to ask; a core that cannot say counts as one that has.
export async function hasUpdateFeed(): Promise<boolean> {
  try {
    return (await invoke<{ hasFeed?: boolean }>('updater_state')).hasFeed !== false;
  } catch {
    return true;
  }
}

@Injectable({
  providedIn: 'root',
  useFactory: () => {
    const style = inject(StyleService);
    return new WelcomeService(inject(ShellConfigurator), (config) => style.apply(config), inject(PLATFORM), hasUpdateFeed);
  },
})
export class WelcomeService {
  readonly active = signal(false);
  readonly choices = signal<WelcomeChoices>(initialChoices([]));
  readonly step = signal(0);
  // False in a build without an update feed: the page says so and does not preselect looking for updates.
  readonly hasUpdateFeed = signal(true);
  readonly steps: string[];
  private base: ConfigSection = {};
  private finish?: () => void;

  constructor(
    private readonly configurator: ShellConfigurator,
    private readonly applyStyle: (config: ConfigSection) => void,
    platform: Platform,
    private readonly updateFeed: () => Promise<boolean> = async () => true,
  ) {
    this.steps = welcomeSteps(platform);
  }

  async run(config: ConfigSection): Promise<void> {
    const [shells, feed] = await Promise.all([this.configurator.detect().catch(() => []), this.updateFeed().catch(() => true)]);
    this.base = config;
    this.hasUpdateFeed.set(feed);
    this.choices.set(initialChoices(shells, feed));
    this.step.set(0);
    this.applyStyle(withTheme(config, this.choices().themeId));
    this.active.set(true);
    await new Promise<void>((resolve) => (this.finish = resolve));
    applyWelcomeChoices(config, this.choices(), this.configurator);
    this.active.set(false);
  }

  pickTheme(theme: Theme): void {
    this.choices.update((choices) => ({ ...choices, themeId: theme.id }));
    this.applyStyle(withTheme(this.base, theme.id));
  }

  toggleShell(index: number): void {
    this.choices.update((choices) => toggleShell(choices, index));
  }

  chooseDefault(index: number): void {
    this.choices.update((choices) => (choices.shells[index]?.on ? { ...choices, defaultShell: index } : choices));
  }

  setShortcuts(style: ShortcutStyle): void {
    this.choices.update((choices) => ({ ...choices, shortcuts: style }));
  }

  setUpdates(updates: boolean): void {
    this.choices.update((choices) => ({ ...choices, updates }));
  }

  goTo(step: number): void {
    this.step.set(Math.max(0, Math.min(this.steps.length - 1, step)));
  }

  start(): void {
    this.finish?.();
    this.finish = undefined;
  }
}
