// The About panel ("About Velto" at the bottom of the side menu): the product, the updater's state with its
// one action, the change notes of a found version, the documentation, the log file and the third-party
// licenses. Its side-menu entry (about-entry.ts) is registered at start; this view loads after the first prompt.

import { ChangeDetectionStrategy, Component, computed, inject, Injectable, signal } from '@angular/core';
import { AppBus } from '../core/app-bus';
import { actionEvent } from '../actions/action-event';
import { HostBridge } from '../bridge/ipc';
import { Logger } from '../core/logger';
import { messageOf } from '../core/fault-reporter';
import { PathService } from '../core/services/app-services';
import { aboutView, AboutAction, WindowUpdates } from './updates';

export const LICENSES_ASSET = 'assets/third-party-licenses.txt';

@Component({
  selector: 'app-third-party-licenses-dialog',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <div class="backdrop" (click)="closed()">
      <div class="dialog" role="dialog" aria-label="Third-party licenses" (click)="$event.stopPropagation()">
        <div class="bar"><h2>Third-party licenses</h2><button type="button" aria-label="Close" (click)="closed()">✕</button></div>
        <pre>{{ text() }}</pre>
      </div>
    </div>
  `,
  styles: `
    .backdrop { position: fixed; inset: 0; z-index: 2000; display: flex; align-items: center; justify-content: center; background: rgb(0 0 0 / 45%); }
    .dialog { width: min(52rem, calc(100vw - 2rem)); max-height: calc(100vh - 4rem); display: flex; flex-direction: column; background: var(--surface-color); border-radius: 10px; padding: 12px 16px; }
    .bar { display: flex; justify-content: space-between; align-items: center; }
    h2 { margin: 0; font-size: 1.1em; }
    button { background: none; border: 0; color: inherit; cursor: pointer; }
    pre { overflow: auto; white-space: pre-wrap; overflow-wrap: anywhere; user-select: text; font-family: var(--font-family, monospace); }
  `,
})
export class ThirdPartyLicensesDialog {
  protected readonly text = signal('Loading...');
  private readonly about = inject(AboutPanelState);

  constructor() {
    fetch(LICENSES_ASSET).then(
      async (response) => this.text.set(response.ok ? await response.text() : 'The licenses could not be read.'),
      () => this.text.set('The licenses could not be read.'),
    );
  }

  protected closed(): void {
    this.about.licensesOpen.set(false);
  }
}

@Injectable({ providedIn: 'root' })
export class AboutPanelState {
  readonly licensesOpen = signal(false);
}

@Component({
  selector: 'app-updater-side',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [ThirdPartyLicensesDialog],
  template: `
    <div class="logo" role="img" aria-label="Velto">V</div>
    @if (view(); as v) {
      <h2 class="title">{{ v.title }}</h2>
      <p class="detail">{{ v.detail }}</p>
      @if (v.progress) {
        <div class="progress" role="progressbar" aria-label="Downloading"><div></div></div>
      }
      @if (v.button; as b) {
        <button type="button" class="action" [class.highlighted]="b.highlighted" (click)="run(b.does)">{{ b.label }}</button>
      }
      @if (v.version) {
        <button type="button" class="link" (click)="updates.openChangeNotes(v.version)">What's new in {{ v.version }}</button>
      }
      @if (v.extraCheck) {
        <button type="button" class="action" (click)="run('check')">Check for updates</button>
      }
    }
    <div class="more">
      <button type="button" class="link" (click)="documentation()">Documentation</button>
      <button type="button" class="link" (click)="openLog()">Open log</button>
      <button type="button" class="link" (click)="about.licensesOpen.set(true)">Third-party licenses</button>
    </div>
    @if (about.licensesOpen()) {
      <app-third-party-licenses-dialog />
    }
  `,
  styles: `
    :host { display: flex; flex-direction: column; align-items: center; gap: 8px; padding: 16px; text-align: center; }
    .logo { width: 56px; height: 56px; border-radius: 14px; display: grid; place-items: center; font: 700 30px system-ui; background: var(--highlight-color, #34bbfe); color: #0e1925; }
    .title { margin: 4px 0 0; font-size: 1.1em; }
    .detail { margin: 0; opacity: 0.8; }
    button { background: none; border: 1px solid color-mix(in srgb, var(--tint) 20%, transparent); color: inherit; border-radius: 6px; padding: 4px 12px; cursor: pointer; }
    button.highlighted { background: var(--highlight-color, #34bbfe); color: #000; border-color: transparent; }
    button.link { border: 0; text-decoration: underline; padding: 2px; }
    .more { display: flex; flex-direction: column; margin-top: 12px; }
    .progress { width: 80%; height: 4px; overflow: hidden; background: color-mix(in srgb, var(--tint) 12%, transparent); border-radius: 2px; }
    .progress div { width: 30%; height: 100%; background: var(--highlight-color, #34bbfe); animation: slide 1.2s linear infinite; }
    @keyframes slide { from { transform: translateX(-100%); } to { transform: translateX(340%); } }
  `,
})
export class UpdaterSide {
  protected readonly updates = inject(WindowUpdates);
  protected readonly about = inject(AboutPanelState);
  private readonly bus = inject(AppBus);
  private readonly bridge = inject(HostBridge);
  private readonly paths = inject(PathService);
  private readonly logger = inject(Logger);
  protected readonly view = computed(() => {
    const state = this.updates.state();
    return state ? aboutView(state) : undefined;
  });

  protected run(does: AboutAction): void {
    if (does === 'check') void this.updates.check(true);
    else if (does === 'install') void this.updates.install();
    else void this.updates.download();
  }

  protected documentation(): void {
    this.bus.publish(actionEvent({ actionName: 'open_documentation' }));
  }

  protected async openLog(): Promise<void> {
    try {
      const path = await this.paths.logFilePath();
      await this.bridge.invoke('plugin:opener|open_path', { path });
    } catch (error: unknown) {
      this.logger.warn(`Could not open the log file: ${messageOf(error)}`);
    }
  }
}
