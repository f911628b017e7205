// The dialogs of pairing: another machine's first ask, the six-digit check, and the agreement to make this
// machine reachable before it can be found.

import { ChangeDetectionStrategy, Component, inject } from '@angular/core';
import { DIALOG_DATA, DialogRef } from '../shared/dialog';
import { relayHost } from './remote-model';

export const TRUST_SENTENCE =
  'Pair only if you trust both machines. Each can see all terminals on the other and run commands as that user without asking again.';

// Each dialog has styles of its own: two components with the very same inline styles keep the build's
// stylesheet bundler alive after the build, so `ng build` never exits.
const BASE_STYLES = `
  :host { display: block; padding: 14px; }
  .buttons { display: flex; justify-content: flex-end; gap: 8px; }
  .primary { background: var(--highlight, #3d8fd6); color: #fff; border: 0; border-radius: 4px; padding: 4px 12px; }
`;

@Component({
  selector: 'app-remote-pairing-confirm-dialog',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <p>{{ data.name }} wants to pair with this machine. Continue only if you started this there.</p>
    <div class="buttons">
      <button type="button" (click)="ref.close(false)">Decline</button>
      <button type="button" class="primary" (click)="ref.close(true)">Continue</button>
    </div>
  `,
  styles: BASE_STYLES + 'p { margin: 0 0 14px; }',
})
export class PairingConfirmDialog {
  protected readonly data = inject(DIALOG_DATA) as { name: string };
  protected readonly ref = inject(DialogRef) as DialogRef<boolean>;
}

@Component({
  selector: 'app-remote-pairing-check-dialog',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <p>Does {{ data.name }} show this exact number?</p>
    <p>{{ trust }}</p>
    <div class="code">{{ data.check }}</div>
    <div class="buttons">
      <button type="button" (click)="ref.close(false)">No</button>
      <button type="button" class="primary" (click)="ref.close(true)">Pair machines</button>
    </div>
  `,
  styles:
    BASE_STYLES +
    `
    p { margin: 0 0 12px; }
    .code { font-family: monospace; font-size: 2.2rem; letter-spacing: 0.3em; text-align: center; margin: 8px 0 16px; }
  `,
})
export class PairingCheckDialog {
  protected readonly data = inject(DIALOG_DATA) as { name: string; check: string };
  protected readonly ref = inject(DialogRef) as DialogRef<boolean>;
  protected readonly trust = TRUST_SENTENCE;
}

@Component({
  selector: 'app-remote-reachable-dialog',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <p>To pair, Velto makes this machine reachable for other machines:</p>
    <ul>
      <li>In your local network it announces itself, so the other machine finds it.</li>
      @if (relay) {
        <li>It connects to {{ relay }}, so machines in other networks reach it. The relay sees this machine's IP address, its ID and which machines it talks to, never what they say.</li>
      } @else {
        <li>No relay is set, so only machines in your local network can reach it. To reach it from other networks, name a relay server in Settings, under Remote Machines: <code>feature.remote.relay = https://your-relay.example</code>.</li>
      }
    </ul>
    <p>This stays on whenever Velto runs, as long as a machine is paired. Remove all paired machines to switch it off.</p>
    <div class="buttons">
      <button type="button" (click)="ref.close(false)">Cancel</button>
      <button type="button" class="primary" (click)="ref.close(true)">Make reachable</button>
    </div>
  `,
  styles:
    BASE_STYLES +
    `
    p, ul { margin: 0 0 12px; }
    li { margin-bottom: 4px; }
    code { font-size: 0.9em; }
  `,
})
export class ReachableDialog {
  private readonly data = inject(DIALOG_DATA) as { relay?: string };
  protected readonly ref = inject(DialogRef) as DialogRef<boolean>;
  protected readonly relay = this.data.relay ? relayHost(this.data.relay) : undefined;
}
