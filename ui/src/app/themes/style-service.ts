// Applies the style variables of every published configuration to the page, and of a theme being previewed.

import { inject, Injectable, InjectionToken } from '@angular/core';
import { Observable } from 'rxjs';
import { ConfigService } from '../settings/config-service';
import { cloneValue, ConfigSection, isSection } from '../settings/config-tree';
import { directoryOf, EnvironmentService } from '../settings/environment-service';
import { StyleEnvironment, styleVariables } from './style-variables';
import { themeKeys, themeOf } from './themes';

const BODY_VARIABLES = ['--background-image', '--background-gradient', '--background-blur'];

// A file as the web view's asset protocol serves it.
export function assetUrl(path: string): string {
  return `asset://localhost/${encodeURIComponent(path)}`;
}

export const STYLE_ENVIRONMENT = new InjectionToken<() => StyleEnvironment>('StyleEnvironment', {
  providedIn: 'root',
  factory: () => {
    const environment = inject(EnvironmentService);
    // The Velto home is "<home>/.velto" (or ".velto-dev").
    return () => ({ homeDir: directoryOf(environment.configDir()), assetUrl });
  },
});

// The configuration with a theme's colour keys over it, as the welcome page previews a pick.
export function withTheme(config: ConfigSection, themeId: string): ConfigSection {
  const themed = cloneValue(config);
  for (const [key, value] of Object.entries(themeKeys(themeOf(themeId)))) {
    const [section, name] = key.split('.');
    if (!isSection(themed[section])) themed[section] = {};
    (themed[section] as ConfigSection)[name] = value;
  }
  return themed;
}

@Injectable({
  providedIn: 'root',
  useFactory: () => {
    const service = new StyleService(document.documentElement, document.body, inject(STYLE_ENVIRONMENT));
    service.follow(inject(ConfigService).config$);
    return service;
  },
})
export class StyleService {
  constructor(
    private readonly root: HTMLElement,
    private readonly body: HTMLElement,
    private readonly environment: () => StyleEnvironment,
  ) {}

  follow(config$: Observable<ConfigSection>): void {
    config$.subscribe((config) => this.apply(config));
  }

  apply(config: ConfigSection): void {
    const variables = styleVariables(config, this.environment());
    for (const [name, value] of Object.entries(variables.root)) this.root.style.setProperty(name, value);
    if (variables.body) {
      for (const [name, value] of Object.entries(variables.body)) this.body.style.setProperty(name, value);
      this.body.classList.add('has-background');
    } else {
      for (const name of BODY_VARIABLES) this.body.style.removeProperty(name);
      this.body.classList.remove('has-background');
    }
  }
}
