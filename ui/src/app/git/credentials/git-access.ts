// `GitWindowPrompts` answers the questions git asks during one run of an operation (prompts and credentials) in the
// window's dialogs and tells the operation afterwards whether the user refused, was asked, or which origin
// rejected its credential. `GitAccess` opens the access dialog (`app-git-access-dialog`), which explains how
// git can sign in to a remote's host and can type the needed commands into the terminal.
//
// Page thread; one per window.

import { NgTemplateOutlet } from '@angular/common';
import { ChangeDetectionStrategy, Component, computed, inject, Injectable, signal } from '@angular/core';
import type { RunResult } from '../../core/services/session-services';
import type { AnswerHandlers } from '../../questions/command-runs';
import { DIALOG_DATA, DialogRef, DialogService } from '../../shared/dialog';
import { isWslContext, ShellContext } from '../../shell-integration/shell-context';
import { QUICK_TIMEOUT_MS, queries } from '../parsers/git-queries';
import { GitSignIns } from '../hosting/git-sign-ins';
import { browserSignInFor, ownerOfHost, PROVIDERS, providerForHost, tokenPage } from '../hosting/hosting-providers';
import { GitSignInWidget } from '../hosting/sign-in-widget';
import { GitView } from '../panel/git-view';
import { GitPrompts, GitRunAnswers } from '../operations/git-prompts';
import { ACCESS_WINDOW, AccessWindowPort } from './access-window';
import { AccessSituation, accessLayout, accessSummary, Platform, remoteHost } from './access-ways';
import { CredentialDialogResult, GitCredentialDialog, GitProcessPromptDialog } from './credential-dialogs';

// The terminal and machine a run or a dialog belongs to.
export interface CredentialPlace {
  terminalId?: string;
  shellContext?: ShellContext;
  // The name of the paired machine the terminal runs on ("the other machine" when it is not listed).
  machineName?: string;
  runInWorkingDirectory(args: readonly string[], options: { timeoutMs: number }): Promise<RunResult | undefined>;
}

export function platformOf(context: ShellContext | undefined): Platform {
  if (!context) return 'linux';
  if (isWslContext(context)) return 'wsl';
  return context.backendOs;
}

export function sameMachine(a: ShellContext | undefined, b: ShellContext | undefined): boolean {
  return (a?.host ?? '') === (b?.host ?? '') && (a && isWslContext(a) ? a.wslDistroName : '') === (b && isWslContext(b) ? b.wslDistroName : '');
}

// Why "To terminal" did not type the command, or undefined when it may.
export function terminalRefusal(bound: ReturnType<AccessWindowPort['boundTerminal']>, place: Pick<CredentialPlace, 'shellContext'>): string | undefined {
  if (!bound) return 'No terminal is bound - copy the command and run it yourself.';
  if (!sameMachine(bound.shellContext, place.shellContext)) return 'The current terminal is on another machine. Copy the command and run it in the right one.';
  if (bound.busy) return 'The terminal is running a command. Let it finish, then try again.';
  return undefined;
}

export interface AccessDialogData {
  situation: AccessSituation;
  rejected: boolean;
  place: CredentialPlace;
  afterSignIn?: () => void;
  ownedByBuiltIn: boolean;
}

@Component({
  selector: 'app-git-access-dialog',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [GitSignInWidget, NgTemplateOutlet],
  template: `
    <div class="git-dialog">
      <p class="summary">{{ summary }}</p>
      @if (!data.ownedByBuiltIn) {
        <label class="server">This server runs
          <select #choice (change)="chooseProvider(choice.value)">
            @for (provider of providers; track provider.id) {
              <option [value]="provider.id" [selected]="provider.id === situation().provider.id">
                {{ provider.id === 'other' ? 'Something else / not sure' : provider.label }}</option>
            }
          </select>
        </label>
      }
      @switch (layout().main.kind) {
        @case ('machine') {
          <section class="main"><h3>Sign in on {{ data.situation.machine }}</h3>
            <p> Git runs on {{ data.situation.machine }} and uses the logins of that machine. Sign in to {{ data.situation.host }} in Velto there. </p></section>
        }
        @case ('browser') {
          <section class="main"><h3>Sign in in the browser</h3>
            <p> Velto keeps the sign-in in your system's keychain. It works here and in the terminal. </p>
            @if (browser(); as browser) {
              <app-git-sign-in [origin]="data.situation.origin!" [label]="situation().provider.label" [provider]="browser.provider" (signedIn)="signedIn()" />
            }
          </section>
        }
        @case ('way') {
          @if (mainWay(); as way) {
            <section class="main"><h3>{{ way.title }}</h3><p>{{ way.detail }}</p>
              @for (step of way.steps; track step.title) {
                <ng-container *ngTemplateOutlet="stepView; context: { $implicit: step }" />
              }
            </section>
          }
        }
      }
      @if (layout().others.length) {
        <details class="others"><summary>Other ways to sign in</summary>
          @for (way of layout().others; track way.title) {
            <section><h4>{{ way.title }}</h4><p>{{ way.detail }}</p>
              @for (step of way.steps; track step.title) {
                <ng-container *ngTemplateOutlet="stepView; context: { $implicit: step }" />
              }
            </section>
          }
        </details>
      }
      @if (refusal()) {
        <p class="refusal" role="alert">{{ refusal() }}</p>
      }
      <ng-template #stepView let-step>
        <div class="step">
          <div class="step-title">{{ step.title }}</div>
          <div class="step-detail">{{ step.detail }}</div>
          @if (step.link) {
            <button type="button" class="link" (click)="window.openUrl(step.link.url)">{{ step.link.label }}</button>
          }
          @for (command of step.commands; track command) {
            <div class="command"><code>{{ command }}</code>
              <button type="button" (click)="toTerminal(command)">To terminal</button>
              <button type="button" (click)="window.copy(command)">Copy</button>
            </div>
          }
          @if (step.signsIn && data.afterSignIn) {
            <button type="button" class="primary" (click)="signInByAsking()">Sign in…</button>
          }
        </div>
      </ng-template>
    </div>
  `,
  styles: `
    .git-dialog { padding: 0 14px 14px; font-size: 13px; }
    h3, h4 { margin: 10px 0 4px; font-size: 13px; }
    .server { display: flex; gap: 8px; align-items: center; }
    .step { margin: 6px 0 6px 8px; }
    .step-title { font-weight: 600; }
    .step-detail { opacity: 0.8; font-size: 12px; }
    .command { display: flex; gap: 6px; align-items: center; margin-top: 3px; }
    code { flex: 1; overflow-x: auto; padding: 2px 4px; background: #0004; border-radius: 3px; white-space: pre; }
    .link { border: 0; background: none; color: var(--highlight, #3d8fd6); cursor: pointer; padding: 0; }
    .refusal { color: var(--color-error, #e06060); }
    .primary { background: var(--highlight, #3d8fd6); color: #fff; border: 0; border-radius: 4px; padding: 4px 12px; }
  `,
})
export class GitAccessDialog {
  protected readonly data = inject(DIALOG_DATA) as AccessDialogData;
  protected readonly ref = inject(DialogRef) as DialogRef<void>;
  protected readonly window = inject(ACCESS_WINDOW);
  private readonly view = inject(GitView);
  protected readonly providers = PROVIDERS;
  protected readonly summary = accessSummary(this.data.situation, this.data.rejected);
  protected readonly situation = signal(this.data.situation);
  protected readonly layout = computed(() => accessLayout(this.situation()));
  protected readonly mainWay = computed(() => {
    const main = this.layout().main;
    return main.kind === 'way' ? main.way : undefined;
  });
  protected readonly browser = computed(() => browserSignInFor(this.situation().provider, this.situation().origin));
  protected readonly refusal = signal<string | undefined>(undefined);

  protected chooseProvider(id: string): void {
    this.view.chooseProvider(this.data.situation.host, id);
    this.situation.update((situation) => ({ ...situation, provider: providerForHost(situation.host, this.view.stored().hosts) }));
  }

  protected async toTerminal(command: string): Promise<void> {
    const bound = this.window.boundTerminal();
    const refusal = terminalRefusal(bound, this.data.place);
    if (refusal || !bound) {
      this.refusal.set(refusal);
      return;
    }
    try {
      await this.window.typeIntoTerminal(bound.terminalId, command);
      this.ref.close();
    } catch {
      this.refusal.set('The terminal did not take the command - copy it and run it yourself.');
    }
  }

  protected signedIn(): void {
    this.ref.close();
    this.data.afterSignIn?.();
  }

  protected signInByAsking(): void {
    this.ref.close();
    this.data.afterSignIn?.();
  }
}

@Injectable({ providedIn: 'root' })
export class GitAccess {
  private readonly dialogs = inject(DialogService);
  private readonly signIns = inject(GitSignIns);
  private readonly view = inject(GitView);

  async situationFor(remote: string, place: CredentialPlace): Promise<AccessSituation | undefined> {
    const address = remoteHost(remote);
    if (!address) return undefined;
    const origin = await this.signIns.originOfRemote(remote);
    let helpers: string[] = [];
    if (origin) {
      const result = await place.runInWorkingDirectory(queries.credentialHelpers(origin), { timeoutMs: QUICK_TIMEOUT_MS }).catch(() => undefined);
      if (result && result.exitCode === 0)
        helpers = result.stdout
          .split('\n')
          .map((line) => line.trim())
          .filter(Boolean);
    }
    return {
      host: address.host,
      origin,
      provider: providerForHost(address.host, this.view.stored().hosts),
      platform: platformOf(place.shellContext),
      ssh: address.ssh,
      helpers,
      machine: place.shellContext?.host !== undefined ? (place.machineName ?? 'the other machine') : undefined,
    };
  }

  async open(remote: string, place: CredentialPlace, options: { rejected?: boolean; afterSignIn?: () => void } = {}): Promise<void> {
    const situation = await this.situationFor(remote, place);
    if (!situation) return;
    const ref = this.dialogs.open<void>(GitAccessDialog, {
      title: `Access to ${situation.host}`,
      showCloseButton: true,
      width: '40rem',
      data: {
        situation,
        rejected: options.rejected ?? false,
        place,
        afterSignIn: options.afterSignIn,
        ownedByBuiltIn: ownerOfHost(situation.host) !== undefined,
      } satisfies AccessDialogData,
    });
    await ref.result;
  }
}

@Injectable({ providedIn: 'root' })
export class GitWindowPrompts implements GitPrompts {
  private readonly dialogs = inject(DialogService);
  private readonly access = inject(GitAccess);
  private readonly view = inject(GitView);
  private readonly window = inject(ACCESS_WINDOW);

  // Fresh answers for one run; `previouslyRejected` opens the credential dialog for that origin in its
  // rejected form.
  answersFor(place: CredentialPlace, previouslyRejected: string | null): GitRunAnswers {
    let refused = false;
    let asked = false;
    let rejectedOrigin: string | undefined;
    const withdrawn = (closed: AbortSignal, ref: Pick<DialogRef<never>, 'close'>) => closed.addEventListener('abort', () => ref.close(), { once: true });
    const handlers: AnswerHandlers = {
      prompt: async ({ text, closed }) => {
        if (closed.aborted) return null;
        const ref = this.dialogs.open<string | null>(GitProcessPromptDialog, {
          title: 'Git asks for input',
          width: '32rem',
          closeOnBackdropClick: false,
          data: { text },
        });
        withdrawn(closed, ref);
        const answer = await ref.result;
        if (answer === undefined || answer === null) {
          if (!closed.aborted) refused = true;
          return null;
        }
        return answer;
      },
      credential: async (question) => {
        asked = true;
        const origin = String(question['origin'] ?? '');
        const username = typeof question['username'] === 'string' ? question['username'] : undefined;
        const closed = question.closed;
        if (closed.aborted) return null;
        const host = (remoteHost(origin)?.host ?? origin) || origin;
        const provider = providerForHost(host, this.view.stored().hosts);
        const ref = this.dialogs.open<CredentialDialogResult>(GitCredentialDialog, {
          title: `Sign in to ${host}`,
          width: '32rem',
          closeOnBackdropClick: false,
          data: {
            origin,
            username,
            rejected: origin === previouslyRejected,
            provider,
            browser: origin.startsWith('https://') ? browserSignInFor(provider, origin) : undefined,
            tokenPage: tokenPage(provider, origin),
            openLink: (url: string) => this.window.openUrl(url),
          },
        });
        withdrawn(closed, ref);
        const result = await ref.result;
        if (closed.aborted) return null;
        if (!result) {
          refused = true;
          return null;
        }
        if (result.kind === 'other_ways') {
          refused = true;
          void this.access.open(origin, place);
          return null;
        }
        return result;
      },
      credentialRejected: (origin) => {
        rejectedOrigin = origin;
      },
    };
    return {
      handlers,
      get refused() {
        return refused;
      },
      get asked() {
        return asked;
      },
      get rejectedOrigin() {
        return rejectedOrigin ?? null;
      },
    };
  }

  openRejectedAccess(place: CredentialPlace, origin: string): void {
    void this.access.open(origin, place, { rejected: true });
  }
}
