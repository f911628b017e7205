import { Injectable, inject } from '@angular/core';
import { Observable, startWith } from 'rxjs';
import { defaultSettings, SettingsTree } from '../core/settings';
import { ConfigService } from './config-service';

// The window's current settings and their changes: the loaded configuration, and the schema's defaults until
// one is loaded.
@Injectable({ providedIn: 'root' })
export class SettingsSource {
  private readonly config = inject(ConfigService);
  private readonly defaults = defaultSettings();

  get current(): SettingsTree {
    try {
      return this.config.config;
    } catch {
      return this.defaults;
    }
  }

  readonly changes$: Observable<SettingsTree> = this.config.config$.pipe(startWith(this.current));
}
