// The dialogs through which git asks the user while the git panel runs it: `app-git-process-prompt-dialog`
// for plain prompts (a passphrase, a host-key question) and `app-git-credential-dialog` for a credential of an
// origin, with the browser sign-in where the host's provider has one. Both close themselves when the core
// withdraws the question.

import { ChangeDetectionStrategy, Component, computed, ElementRef, inject, signal, viewChild, afterNextRender } from '@angular/core';
import { DIALOG_DATA, DialogRef } from '../../shared/dialog';
import { BrowserSignIn, GitHostingProvider, hostOfOrigin } from '../hosting/hosting-providers';
import { GitSignInWidget } from '../hosting/sign-in-widget';
import { readPrompt } from './access-ways';

export interface ProcessPromptData {
  text: string;
}

@Component({
  selector: 'app-git-process-prompt-dialog',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <form class="git-dialog" (submit)="submit($event)">
      <pre class="prompt">{{ prompt.text }}</pre>
      @if (prompt.confirmation) {
        <div class="buttons">
          <button type="button" (click)="ref.close('no')">No</button>
          <button type="button" class="primary" (click)="ref.close('yes')">Yes</button>
        </div>
      } @else {
        <input #field class="answer" [type]="shown() ? 'text' : 'password'" spellcheck="false" autocomplete="off" aria-label="Answer" />
        <label class="show"><input type="checkbox" [checked]="shown()" (change)="shown.set(!shown())" /> Show what I type</label>
        <div class="buttons">
          <button type="button" (click)="ref.close(null)">Cancel</button>
          <button type="submit" class="primary">OK</button>
        </div>
      }
    </form>
  `,
  styles: `
    .git-dialog { padding: 0 14px 14px; }
    .prompt { white-space: pre-wrap; overflow-wrap: anywhere; font-family: inherit; margin: 10px 0; }
    .answer { box-sizing: border-box; width: 100%; margin-bottom: 8px; }
    .show { display: flex; gap: 6px; align-items: center; font-size: 12px; margin-bottom: 10px; }
    .buttons { display: flex; justify-content: flex-end; gap: 8px; }
    .primary { background: var(--highlight, #3d8fd6); color: #fff; border: 0; border-radius: 4px; padding: 4px 12px; }
  `,
})
export class GitProcessPromptDialog {
  protected readonly ref = inject(DialogRef) as DialogRef<string | null>;
  protected readonly prompt = readPrompt((inject(DIALOG_DATA) as ProcessPromptData).text);
  protected readonly shown = signal(false);
  private readonly field = viewChild<ElementRef<HTMLInputElement>>('field');

  constructor() {
    afterNextRender(() => this.field()?.nativeElement.focus());
  }

  protected submit(event: Event): void {
    event.preventDefault();
    if (!this.prompt.confirmation) this.ref.close(this.field()?.nativeElement.value ?? '');
  }
}

export interface CredentialDialogData {
  origin: string;
  username?: string;
  rejected: boolean;
  provider: GitHostingProvider;
  browser?: BrowserSignIn;
  tokenPage?: string;
  openLink: (url: string) => void;
}

export type CredentialDialogResult = { kind: 'signed_in' } | { kind: 'typed'; username: string; password: string; remember: boolean } | { kind: 'other_ways' };

export function credentialTexts(data: Pick<CredentialDialogData, 'origin' | 'provider'>) {
  const host = hostOfOrigin(data.origin);
  const password = data.provider.takesPassword(host);
  return {
    title: `Sign in to ${host}`,
    host,
    https: data.origin.startsWith('https://'),
    rejectedAlert: ` Sign-in failed. Check your username and ${password ? 'password or token' : 'token'}. `,
    secretLabel: password ? 'Password or access token' : 'Access token',
    note: password ? 'Some servers only accept a token.' : `${data.provider.tokenHelp}.`,
  };
}

// The reply for the typed form: the trimmed user name, the secret as typed, and remember only over https.
export function typedReply(origin: string, username: string, password: string, remember: boolean): CredentialDialogResult {
  return { kind: 'typed', username: username.trim(), password, remember: origin.startsWith('https://') && remember };
}

@Component({
  selector: 'app-git-credential-dialog',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [GitSignInWidget],
  template: `
    <form class="git-dialog" (submit)="submit($event)">
      @if (data.rejected) {
        <p class="alert" role="alert">{{ texts.rejectedAlert }}</p>
      }
      @if (data.browser; as browser) {
        <app-git-sign-in [origin]="data.origin" [label]="data.provider.label" [provider]="browser.provider" [asked]="true"
                         (signedIn)="ref.close({ kind: 'signed_in' })" />
        <p class="or">or use an access token</p>
      }
      <label class="field"><span>Username</span>
        <input #user type="text" spellcheck="false" autocomplete="off" [value]="username()" (input)="username.set(user.value)" /></label>
      <label class="field"><span>{{ texts.secretLabel }}</span>
        <input #secret type="password" autocomplete="off" [value]="password()" (input)="password.set(secret.value)" /></label>
      <p class="note">{{ texts.note }}
        @if (data.tokenPage) {
          <button type="button" class="link" (click)="data.openLink(data.tokenPage)">Create a token</button>
        }
      </p>
      @if (texts.https) {
        <label class="remember"><input type="checkbox" [checked]="remember()" (change)="remember.set(!remember())" /> Remember me
          <span class="sub">in your system's keychain</span></label>
      } @else {
        <p class="note">Velto does not save it: the connection is not encrypted.</p>
      }
      @if (!texts.https || !remember()) {
        <p class="note"> Velto forgets it after an hour. If git has a credential helper of its own, that one may still save it. </p>
      }
      <div class="buttons">
        <button type="button" class="left" (click)="ref.close({ kind: 'other_ways' })">Other ways…</button>
        <button type="button" (click)="ref.close(undefined)">Cancel</button>
        <button type="submit" [class.primary]="!data.browser" [disabled]="!ready()"> Sign in </button>
      </div>
    </form>
  `,
  styles: `
    .git-dialog { padding: 0 14px 14px; }
    .alert { color: var(--color-error, #e06060); }
    .or { text-align: center; opacity: 0.7; font-size: 12px; }
    .field { display: flex; flex-direction: column; gap: 3px; margin-bottom: 8px; font-size: 12px; }
    .field input { font: inherit; font-size: 13px; }
    .note { font-size: 12px; opacity: 0.75; margin: 4px 0; }
    .link { border: 0; background: none; color: var(--highlight, #3d8fd6); cursor: pointer; padding: 0; }
    .remember { display: flex; gap: 6px; align-items: center; font-size: 12px; }
    .sub { opacity: 0.7; }
    .buttons { display: flex; justify-content: flex-end; gap: 8px; margin-top: 10px; }
    .left { margin-right: auto; }
    .primary { background: var(--highlight, #3d8fd6); color: #fff; border: 0; border-radius: 4px; padding: 4px 12px; }
  `,
})
export class GitCredentialDialog {
  protected readonly data = inject(DIALOG_DATA) as CredentialDialogData;
  protected readonly ref = inject(DialogRef) as DialogRef<CredentialDialogResult>;
  protected readonly texts = credentialTexts(this.data);
  protected readonly username = signal(this.data.username ?? '');
  protected readonly password = signal('');
  protected readonly remember = signal(true);
  protected readonly ready = computed(() => this.username().trim() !== '' && this.password() !== '');

  protected submit(event: Event): void {
    event.preventDefault();
    if (this.ready()) this.ref.close(typedReply(this.data.origin, this.username(), this.password(), this.remember()));
  }
}
