import { TestBed } from '@angular/core/testing';
import { BehaviorSubject, distinctUntilChanged, map } from 'rxjs';
import { HostsService } from '../core/services/hosts-service';
import { ErrorReporter } from '../core/error-reporter';
import { ConfigService } from '../settings/config-service';
import { ProfileOffer } from './profile-offer';

const SHELL = { default: 'zsh', order: ['zsh'], profiles: { zsh: { path: '/bin/zsh', shell_type: 'ZSH' } } };

describe('ProfileOffer', () => {
  it('offers the profiles while the feature and its switch are on, withdraws them when either goes off', () => {
    const settings = new BehaviorSubject<Record<string, unknown>>({ 'feature.remote.mode': 'on', 'feature.remote.new_shells': 'off', shell: SHELL });
    const offers: [string[], string | undefined][] = [];
    TestBed.configureTestingModule({
      providers: [
        {
          provide: ConfigService,
          useValue: {
            select$: (key: string) =>
              settings.pipe(
                map((all) => all[key]),
                distinctUntilChanged(),
              ),
          },
        },
        {
          provide: HostsService,
          useValue: { offerProfiles: async (profiles: { name: string }[], chosen?: string) => void offers.push([profiles.map((p) => p.name), chosen]) },
        },
        { provide: ErrorReporter, useValue: { reportException: () => undefined } },
      ],
    });
    TestBed.inject(ProfileOffer);
    const set = (change: Record<string, unknown>) => settings.next({ ...settings.value, ...change });
    set({ 'feature.remote.new_shells': 'on' });
    set({ 'feature.remote.order': 3 });
    set({ 'feature.remote.mode': 'off' });
    // The first offer goes out also when empty; an unchanged offer is not sent again.
    expect(offers).toEqual([
      [[], undefined],
      [['zsh'], 'zsh'],
      [[], undefined],
    ]);
  });
});
