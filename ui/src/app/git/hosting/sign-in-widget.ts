// `app-git-sign-in`: one origin's browser sign-in in a dialog: signed in (with sign out), waiting for the
// browser (with cancel), or the button that starts it; the failure of the last attempt below. A widget that
// goes away cancels its origin's waiting attempt.

import { ChangeDetectionStrategy, Component, computed, inject, input, OnDestroy, output } from '@angular/core';
import { SignInProvider } from '../../core/services/sign-ins-service';
import { GitSignIns } from './git-sign-ins';

@Component({
  selector: 'app-git-sign-in',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    @if (!asked() && status(); as status) {
      <div class="state">
        <span>Signed in through Velto.</span>
        <button type="button" (click)="signIns.signOut(origin())">Sign out</button>
      </div>
      @if (!status.persistent) {
        <p class="note"> No system keychain took the sign-in, so it lasts until Velto exits. </p>
      }
    } @else if (attempt()?.waiting) {
      <div class="state">
        <span>Finish the sign-in in your browser…</span>
        <button type="button" (click)="signIns.cancel(origin())">Cancel</button>
      </div>
    } @else {
      @if (status()) {
        <p class="note">The sign-in Velto holds could not be used just now.</p>
      }
      <button type="button" class="primary" (click)="signIn()">{{ status() ? 'Sign in again with' : 'Sign in with' }} {{ label() }}</button>
    }
    @if (attempt()?.failure; as failure) {
      <p class="failure">{{ failure }}</p>
    }
  `,
  styles: `
    :host { display: block; }
    .state { display: flex; align-items: center; gap: 8px; }
    .note { margin: 4px 0; font-size: 12px; opacity: 0.7; }
    .failure { margin: 4px 0; font-size: 12px; color: var(--color-error, #e06060); white-space: pre-wrap; }
    .primary { background: var(--highlight, #3d8fd6); color: #fff; border: 0; border-radius: 4px; padding: 4px 12px; }
  `,
})
export class GitSignInWidget implements OnDestroy {
  readonly origin = input.required<string>();
  readonly label = input.required<string>();
  readonly provider = input.required<SignInProvider>();
  readonly asked = input(false);
  readonly signedIn = output<void>();
  protected readonly signIns = inject(GitSignIns);
  protected readonly status = computed(() => this.signIns.statuses().find((status) => status.origin === this.origin()));
  protected readonly attempt = computed(() => this.signIns.attempts().get(this.origin()));
  private gone = false;

  protected async signIn(): Promise<void> {
    const failure = await this.signIns.signIn(this.origin(), this.provider());
    if (failure === undefined && !this.gone) this.signedIn.emit();
  }

  ngOnDestroy(): void {
    this.gone = true;
    void this.signIns.cancel(this.origin());
  }
}
