// The window buttons that the interface draws itself (the windows have no system title bar): minimise,
// maximise or restore, and close. Close fires `close_window`, so that the busy-terminal question and the save
// run; the others act on the window directly. Not drawn on macOS, whose own buttons stay.

import { ChangeDetectionStrategy, Component, computed, DestroyRef, inject, Injectable, signal } from '@angular/core';
import { actionEvent } from '../actions/action-event';
import { AppBus } from '../core/app-bus';
import { HostBridge } from '../bridge/ipc';
import { messageOf } from '../core/fault-reporter';
import { Logger } from '../core/logger';
import { PLATFORM } from '../settings/environment-service';

export interface AppButtonsDeps {
  windowCommand: (command: string) => Promise<unknown>;
  fire: (action: string) => void;
  log: { debug(message: string): void; warn(message: string): void };
}

export class AppButtons {
  readonly isMaximized = signal(false);

  constructor(private readonly deps: AppButtonsDeps) {}

  closeWindow(): void {
    this.deps.fire('close_window');
  }

  minimizeWindow(): Promise<void> {
    return this.act('minimize', 'minimize window');
  }

  maximizeWindow(): Promise<void> {
    return this.act('maximize', 'maximize window');
  }

  unmaximizeWindow(): Promise<void> {
    return this.act('unmaximize', 'unmaximize window');
  }

  // Reads the maximised state again; called after every change of the window's size.
  async refresh(): Promise<void> {
    try {
      this.isMaximized.set((await this.deps.windowCommand('is_maximized')) === true);
    } catch {
      // A window that cannot say keeps the state it had.
    }
  }

  private async act(command: string, done: string): Promise<void> {
    try {
      await this.deps.windowCommand(command);
      this.deps.log.debug(done);
    } catch (error: unknown) {
      this.deps.log.warn(`Could not ${done}: ${messageOf(error)}`);
    }
    await this.refresh();
  }
}

@Injectable({
  providedIn: 'root',
  useFactory: () => {
    const bridge = inject(HostBridge);
    const bus = inject(AppBus);
    const logger = inject(Logger);
    return new AppButtonsService({
      windowCommand: (command) => bridge.invoke(`plugin:window|${command}`),
      fire: (action) => void bus.publish(actionEvent({ actionName: action })),
      log: { debug: (message) => logger.debug(message), warn: (message) => logger.warn(message) },
    });
  },
})
export class AppButtonsService extends AppButtons {}

const ICONS = 'assets/icons/window-controls/';

@Component({
  selector: 'app-window-buttons',
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: { '[class]': 'platform' },
  template: `
    @if (platform !== 'macos') {
      <button type="button" class="minimize" aria-label="Minimize" (click)="buttons.minimizeWindow()">
        <span class="icon" [style.mask-image]="icon('window-minimize')" [style.-webkit-mask-image]="icon('window-minimize')"></span>
      </button>
      @if (buttons.isMaximized()) {
        <button type="button" class="restore" aria-label="Restore" (click)="buttons.unmaximizeWindow()">
          <span class="icon" [style.mask-image]="restoreIcon()" [style.-webkit-mask-image]="restoreIcon()"></span>
        </button>
      } @else {
        <button type="button" class="maximize" aria-label="Maximize" (click)="buttons.maximizeWindow()">
          <span class="icon" [style.mask-image]="maximizeIcon()" [style.-webkit-mask-image]="maximizeIcon()"></span>
        </button>
      }
      <button type="button" class="close" aria-label="Close" (click)="buttons.closeWindow()">
        <span class="icon" [style.mask-image]="icon('close')" [style.-webkit-mask-image]="icon('close')"></span>
      </button>
    }
  `,
  styles: `
    :host { display: flex; align-items: flex-start; flex: none; -webkit-app-region: no-drag; }
    button { display: grid; place-items: center; border: 0; padding: 0; cursor: pointer; color: var(--foreground-color, #d8e1ea); }
    .icon { display: block; background: currentColor; mask-size: contain; mask-repeat: no-repeat; mask-position: center;
            -webkit-mask-size: contain; -webkit-mask-repeat: no-repeat; -webkit-mask-position: center; }
    :host(.linux) { gap: 10px; padding: 5px 6px 0 0; }
    :host(.linux) button { width: 22px; height: 22px; border-radius: 50%; background: color-mix(in srgb, var(--tint) 10%, transparent); }
    :host(.linux) .icon { width: 12px; height: 12px; }
    :host(.windows) button { width: calc(var(--header-height, 34px) * 1.3); height: var(--header-height, 34px); background: none; }
    :host(.windows) .icon { width: 10px; height: 10px; }
    button:hover { background: color-mix(in srgb, var(--tint) 18%, transparent); }
    button.close:hover { background: var(--highlight-color, #34bbfe); color: #000; }
  `,
})
export class WindowButtons {
  protected readonly buttons = inject(AppButtonsService);
  protected readonly platform = inject(PLATFORM);
  protected readonly maximizeIcon = computed(() => this.icon(this.platform === 'windows' ? 'window-maximize' : 'linux-arrow-expand'));
  protected readonly restoreIcon = computed(() => this.icon(this.platform === 'windows' ? 'window-restore' : 'linux-arrow-collapse'));

  constructor() {
    const resized = () => void this.buttons.refresh();
    window.addEventListener('resize', resized);
    inject(DestroyRef).onDestroy(() => window.removeEventListener('resize', resized));
    resized();
  }

  protected icon(name: string): string {
    return `url("${ICONS}${name}.svg")`;
  }
}
