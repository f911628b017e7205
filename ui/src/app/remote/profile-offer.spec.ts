import { TestBed } from '@angular/core/testing';
import { BehaviorSubject, distinctUntilChanged, map } from 'rxjs';
import { HostsService } from '../core/services/hosts-service';
import { ErrorReporter } from '../core/error-reporter';
import { FirstPromptLoads } from '../core/first-prompt-loads';
import { ConfigService } from '../settings/config-service';
import { ProfileOffer } from './profile-offer';

const SHELL = { default: 'zsh', order: ['zsh'], profiles: { zsh: { path: '/bin/zsh', shell_type: 'ZSH' } } };

const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

function setup(initial: Record<string, unknown>) {
  const settings = new BehaviorSubject<Record<string, unknown>>(initial);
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
  const firstPrompt = async () => {
    TestBed.inject(FirstPromptLoads).release();
    await settled();
  };
  return { offers, set, firstPrompt };
}

describe('ProfileOffer', () => {
  it('offers the profiles while the feature and its switch are on, withdraws them when either goes off', async () => {
    const s = setup({ 'feature.remote.mode': 'on', 'feature.remote.new_shells': 'off', shell: SHELL });
    await s.firstPrompt();
    s.set({ 'feature.remote.new_shells': 'on' });
    s.set({ 'feature.remote.order': 3 });
    s.set({ 'feature.remote.mode': 'off' });
    // The first offer goes out also when empty; an unchanged offer is not sent again.
    expect(s.offers).toEqual([
      [[], undefined],
      [['zsh'], 'zsh'],
      [[], undefined],
    ]);
  });

  it('makes its first offer once the window is past its first prompt, from the settings of then', async () => {
    const s = setup({ 'feature.remote.mode': 'off', 'feature.remote.new_shells': 'on', shell: SHELL });
    s.set({ 'feature.remote.mode': 'on' });
    await settled();
    expect(s.offers).toEqual([]);
    await s.firstPrompt();
    s.set({ 'feature.remote.order': 3 });
    expect(s.offers).toEqual([[['zsh'], 'zsh']]);
  });
});
