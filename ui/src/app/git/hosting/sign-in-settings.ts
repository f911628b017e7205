// `app-git-sign-in-settings`: the git feature's block in the settings panel. One entry per service that Velto
// signs in to through the browser, and one per other origin that holds a sign-in; leaving the block cancels the
// waiting attempts.

import { ChangeDetectionStrategy, Component, computed, inject, OnDestroy } from '@angular/core';
import { SettingsEntries, SettingsEntry } from '../../shared/panel-parts';
import { CopyEditDelete } from '../../shared/small-controls';
import { GitSignIns, SignInAttempt } from './git-sign-ins';
import { hostOfOrigin, offeredSignIns } from './hosting-providers';

export function signInNote(attempt: SignInAttempt | undefined, persistent: boolean | undefined): string | undefined {
  if (attempt?.waiting) return 'Finish in your browser…';
  if (persistent === false) return 'Until Velto quits';
  return undefined;
}

@Component({
  selector: 'app-git-sign-in-settings',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [SettingsEntries, SettingsEntry, CopyEditDelete],
  template: `
    <app-settings-entries title="Sign-ins"
      hint="Velto signs in for git and keeps the sign-in in the system keychain. Other servers appear here once you sign in to them.">
      @for (entry of offered(); track entry.origin) {
        <app-settings-entry [name]="entry.label" [on]="!!entry.status" [note]="note(entry.origin, entry.status?.persistent)"
                            [failure]="entry.attempt?.failure">
          @if (entry.attempt?.waiting) {
            <button type="button" (click)="signIns.cancel(entry.origin)">Cancel the sign-in</button>
          } @else if (entry.status) {
            <app-copy-edit-delete [enableEdit]="false" [deleteTooltip]="'Sign out of ' + entry.label" (choice)="signIns.signOut(entry.origin)" />
          } @else {
            <button type="button" (click)="signIns.signIn(entry.origin, entry.provider)">Sign in to {{ entry.label }}</button>
          }
        </app-settings-entry>
      }
      @for (entry of others(); track entry.origin) {
        <app-settings-entry [name]="entry.name" [on]="true" [note]="note(entry.origin, entry.persistent)">
          <app-copy-edit-delete [enableEdit]="false" [deleteTooltip]="'Sign out of ' + entry.name" (choice)="signIns.signOut(entry.origin)" />
        </app-settings-entry>
      }
    </app-settings-entries>
  `,
})
export class GitSignInSettings implements OnDestroy {
  protected readonly signIns = inject(GitSignIns);
  private readonly offers = offeredSignIns();
  protected readonly offered = computed(() =>
    this.offers.map((offer) => ({
      ...offer,
      status: this.signIns.statuses().find((status) => status.origin === offer.origin),
      attempt: this.signIns.attempts().get(offer.origin),
    })),
  );
  protected readonly others = computed(() =>
    this.signIns
      .statuses()
      .filter((status) => !this.offers.some((offer) => offer.origin === status.origin))
      .map((status) => ({
        origin: status.origin,
        persistent: status.persistent,
        name: `${hostOfOrigin(status.origin)}${status.username ? ` (${status.username})` : ''}`,
      })),
  );

  protected note(origin: string, persistent: boolean | undefined): string | undefined {
    return signInNote(this.signIns.attempts().get(origin), persistent);
  }

  ngOnDestroy(): void {
    for (const offer of this.offers) void this.signIns.cancel(offer.origin);
  }
}
