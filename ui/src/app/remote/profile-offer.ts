// What this machine offers to paired machines: the shell profiles of the settings while the remote-machines
// feature is on and its new-shells switch is, else none. Each distinct offer goes to the core once.
//
// Page thread; one per window, started with the window's services and following the settings for its life from
// the window's first prompt on: the first shell does not need the offer.

import { DestroyRef, inject, Injectable } from '@angular/core';
import { combineLatest } from 'rxjs';
import { HostsService } from '../core/services/hosts-service';
import { ErrorReporter } from '../core/error-reporter';
import { FirstPromptLoads, fromFirstPrompt } from '../core/first-prompt-loads';
import { ConfigService } from '../settings/config-service';
import { profileOffer } from './remote-model';

@Injectable({ providedIn: 'root' })
export class ProfileOffer {
  constructor() {
    const config = inject(ConfigService);
    const hosts = inject(HostsService);
    const reporter = inject(ErrorReporter);
    let last: string | undefined;
    const settings$ = combineLatest([
      config.select$<string>('feature.remote.mode'),
      config.select$<string>('feature.remote.new_shells'),
      config.select$('shell'),
    ]);
    const subscription = fromFirstPrompt(inject(FirstPromptLoads), settings$).subscribe(([mode, newShells, shell]) => {
      const next = profileOffer(shell, mode !== 'off' && newShells === 'on');
      const key = JSON.stringify(next);
      // The first offer goes out also when empty: the core may still hold the one of an earlier page.
      if (key === last) return;
      last = key;
      hosts.offerProfiles(next.profiles, next.default).catch((error: unknown) => reporter.reportException({ error, handled: true, source: 'ProfileOffer' }));
    });
    inject(DestroyRef).onDestroy(() => subscription.unsubscribe());
  }
}
