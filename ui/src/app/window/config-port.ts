// The configuration as panels in separately loaded parts of the interface read it: the current settings
// (nothing while none are loaded) and their stream.

import { inject, InjectionToken } from '@angular/core';
import { Observable } from 'rxjs';
import { ConfigSection } from '../settings/config-tree';
import { ConfigService } from '../settings/config-service';

export interface ConfigurationPort {
  current(): ConfigSection | undefined;
  readonly config$: Observable<ConfigSection>;
}

export function configurationPort(config: Pick<ConfigService, 'config' | 'config$'>): ConfigurationPort {
  return {
    current: () => {
      try {
        return config.config;
      } catch {
        return undefined;
      }
    },
    config$: config.config$,
  };
}

export const CONFIGURATION_PORT = new InjectionToken<ConfigurationPort>('ConfigurationPort', {
  providedIn: 'root',
  factory: () => configurationPort(inject(ConfigService)),
});
