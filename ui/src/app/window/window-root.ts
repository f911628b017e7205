// `app-root` of every window: the header with the tab bar, the workspace chooser and the window buttons, and
// below it the workspace view with its side menu; the toast and the window's dialogs float above. All but the
// window buttons, the side menu and the view come once the first pane has drawn its first output (chrome-gate.ts).
//
// At start the root suppresses the web view's own context menu (the interface draws its own menus), opens the
// window's store while the settings load (the store needs nothing of them; its migrations are all registered in
// the start-up initializer), and once both are done announces "DBInitialized", once, also when the store could
// not be opened, so that the workspace and side-menu restores, which need the settings, run either way. The
// settings start loading in the start-up initializer, before the root exists: the root follows the settings'
// replaying stream, not the bus announcement that may have gone out already.

import { ChangeDetectionStrategy, Component, DestroyRef, inject, InjectionToken, Type } from '@angular/core';
import { NgComponentOutlet } from '@angular/common';
import { firstValueFrom, Observable } from 'rxjs';
import { AppBus } from '../core/app-bus';
import { invoke } from '../bridge/ipc';
import { ErrorReporter } from '../core/error-reporter';
import { NotificationToast } from '../notifications/notification-toast';
import { ConfigService } from '../settings/config-service';
import { PLATFORM } from '../settings/environment-service';
import { WelcomePage, WelcomeService } from '../themes/welcome-page';
import { TerminalWindow } from '../workspace/terminal-window';
import { reportCaretShown } from './caret-report';
import { ChromeGate } from './chrome-gate';
import { ConfirmDialogsHost } from './confirm-dialog';
import { MenuButton } from './menu-button';
import { SelectedWorkspaceHeader } from './selected-workspace-header';
import { WindowButtons } from './window-buttons';
import { WorkspaceEditDialog } from './workspace-side';

// The parts of the workspace view that the root hosts: the tab bar in the header, the grid of panes and the
// side menu beside it.
export interface WorkspaceView {
  tabList?: Type<unknown>;
  grid: Type<unknown>;
  sideMenu?: Type<unknown>;
}

export const WORKSPACE_VIEW = new InjectionToken<WorkspaceView>('WorkspaceView', {
  providedIn: 'root',
  factory: () => ({ grid: TerminalWindow }),
});

// Opens the window's store with the interface's migrations; posts its own notices about recovery and imports.
export const OPEN_APPLICATION_DATABASE = new InjectionToken<() => Promise<void>>('OpenApplicationDatabase', {
  providedIn: 'root',
  factory: () => () => Promise.resolve(),
});

export interface RootStartupDeps {
  bus: AppBus;
  // Emits the configuration once it is loaded, also to a subscriber that comes later.
  configLoaded: Observable<unknown>;
  openDatabase: () => Promise<void>;
  reporter: Pick<ErrorReporter, 'reportException'>;
  target: Pick<EventTarget, 'addEventListener' | 'removeEventListener'>;
}

const suppressMenu = (event: Event) => event.preventDefault();

// Runs the root's start-up; resolves once "DBInitialized" went out. Returns the undo of the menu suppression
// through `stop`.
export class RootStartup {
  private announced = false;
  readonly done: Promise<void>;

  constructor(private readonly deps: RootStartupDeps) {
    deps.target.addEventListener('contextmenu', suppressMenu, { capture: true } as AddEventListenerOptions);
    this.done = this.openStore();
  }

  stop(): void {
    this.deps.target.removeEventListener('contextmenu', suppressMenu, { capture: true } as EventListenerOptions);
  }

  private async openStore(): Promise<void> {
    const opened = (async () => {
      try {
        await this.deps.openDatabase();
      } catch (error: unknown) {
        this.deps.reporter.reportException({ error, handled: true, source: 'app-root', context: { operation: 'open-database' } });
      }
    })();
    await firstValueFrom(this.deps.configLoaded);
    await opened;
    if (this.announced) return;
    this.announced = true;
    this.deps.bus.publish({ type: 'DBInitialized' });
  }
}

@Component({
  selector: 'app-root',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [NgComponentOutlet, WindowButtons, MenuButton, SelectedWorkspaceHeader, NotificationToast, ConfirmDialogsHost, WelcomePage, WorkspaceEditDialog],
  host: { '[class]': 'platform', '[attr.data-page]': '"window"' },
  template: `
    <header class="header">
      @if (welcome.active()) {
        <div class="drag-region" data-drag-region></div>
      } @else {
        <div class="tabs" data-drag-region>
          @if (chrome.shown()) {
            @if (view.tabList) {
              <ng-container *ngComponentOutlet="view.tabList" />
            }
            <app-menu-button />
          }
        </div>
        @if (chrome.shown()) {
          <app-selected-workspace-header />
        }
      }
      <app-window-buttons />
    </header>
    <main class="main">
      @if (welcome.active()) {
        <app-welcome />
      }
      <div class="workbench" [hidden]="welcome.active()">
        @if (view.sideMenu) {
          <ng-container *ngComponentOutlet="view.sideMenu" />
        }
        <div class="grid"><ng-container *ngComponentOutlet="view.grid" /></div>
      </div>
    </main>
    @if (chrome.shown()) {
      <app-notification-toast />
      <app-workspace-edit-dialog />
      <app-confirm-dialogs />
    }
  `,
  styles: `
    :host { --header-height: 34px; display: flex; flex-direction: column; width: 100vw; height: 100vh; overflow: hidden; }
    .header { display: flex; align-items: stretch; height: var(--header-height); flex: none; }
    :host(.macos) .header { padding-left: 70px; padding-right: 6px; }
    .drag-region, .tabs { flex: 1; min-width: 0; display: flex; align-items: stretch; }
    .main { height: calc(100vh - var(--header-height)); min-height: 0; position: relative; }
    .workbench { display: flex; height: 100%; }
    .workbench[hidden] { display: none; }
    .grid { flex: 1; min-width: 0; height: 100%; }
  `,
})
export class WindowRoot {
  protected readonly platform = inject(PLATFORM);
  protected readonly welcome = inject(WelcomeService);
  protected readonly view = inject(WORKSPACE_VIEW);
  protected readonly chrome = inject(ChromeGate);

  constructor() {
    const startup = new RootStartup({
      bus: inject(AppBus),
      configLoaded: inject(ConfigService).config$,
      openDatabase: inject(OPEN_APPLICATION_DATABASE),
      reporter: inject(ErrorReporter),
      target: document,
    });
    const stopCaretReport = reportCaretShown(document, (shown) => {
      invoke('plugin:window|internal_set_caret_shown', { shown }).catch(() => undefined);
    });
    inject(DestroyRef).onDestroy(() => {
      startup.stop();
      stopCaretReport();
    });
    installDragRegions(document);
  }
}

// Pressing the primary button on the bare surface of a drag region moves the window, as a title bar would;
// a double click maximises or restores it. What lies on the region (tabs, buttons) keeps its own pointer.
function installDragRegions(target: Document): void {
  target.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || !(event.target instanceof Element) || !event.target.hasAttribute('data-drag-region')) return;
    const command = event.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging';
    invoke(command).catch(() => undefined);
  });
}
