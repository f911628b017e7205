// Keeps the core's background mode and sleep prevention in line with `general.background` and
// `general.keep_awake`: every window tells the core each change it sees; the core's switches are idempotent.

import { inject, Injectable } from '@angular/core';
import { Observable, Subscription } from 'rxjs';
import { messageOf } from '../core/fault-reporter';
import { Logger } from '../core/logger';
import { settingAt, SettingsTree } from '../core/settings';
import { BackgroundService, KeepAwakeService } from '../core/services/app-services';
import { ConfigService } from '../settings/config-service';

export interface BackgroundSyncDeps {
  config$: Observable<SettingsTree>;
  setBackground: (on: boolean) => Promise<void>;
  setKeepAwake: (on: boolean) => Promise<void>;
  log: { warn(message: string): void };
}

export class BackgroundSync {
  private readonly subscription: Subscription;
  private readonly last = new Map<string, boolean>();

  constructor(deps: BackgroundSyncDeps) {
    const switches: [string, (on: boolean) => Promise<void>][] = [
      ['background', deps.setBackground],
      ['keep_awake', deps.setKeepAwake],
    ];
    this.subscription = deps.config$.subscribe((config) => {
      for (const [name, set] of switches) {
        const on = settingAt(config, `general.${name}`) === true;
        if (this.last.get(name) === on) continue;
        this.last.set(name, on);
        set(on).catch((error: unknown) => deps.log.warn(`Could not change general.${name}: ${messageOf(error)}`));
      }
    });
  }

  dispose(): void {
    this.subscription.unsubscribe();
  }
}

@Injectable({
  providedIn: 'root',
  useFactory: () => {
    const background = inject(BackgroundService);
    const keepAwake = inject(KeepAwakeService);
    const logger = inject(Logger);
    return new BackgroundKeepAwakeSync({
      config$: inject(ConfigService).config$,
      setBackground: (on) => background.set(on),
      setKeepAwake: (on) => keepAwake.set(on),
      log: { warn: (message) => logger.warn(message) },
    });
  },
})
export class BackgroundKeepAwakeSync extends BackgroundSync {}
