// `app-root` of every window: the header with the tab bar, the workspace chooser and the window buttons, and
// below it the workspace view with its side menu; the toast and the window's dialogs float above. All but the
// window buttons, the side menu and the view come once the first pane has drawn its first output (chrome-gate.ts),
// their views from a chunk of their own that loads then.
//
// At start the root suppresses the web view's own context menu (the interface draws its own menus), opens the
// window's store while the settings load (the store needs nothing of them; its migrations are all registered in
// the start-up initializer), and once both are done announces "DBInitialized", once, also when the store could
// not be opened, so that the workspace and side-menu restores, which need the settings, run either way. The
// settings start loading in the start-up initializer, before the root exists: the root follows the settings'
// replaying stream, not the bus announcement that may have gone out already.

import { ChangeDetectionStrategy, Component, DestroyRef, effect, inject, InjectionToken, signal, Type } from '@angular/core';
import { NgComponentOutlet } from '@angular/common';
import { firstValueFrom, Observable } from 'rxjs';
import { AppBus } from '../core/app-bus';
import { invoke } from '../bridge/ipc';
import { ErrorReporter } from '../core/error-reporter';
import { ConfigService } from '../settings/config-service';
import { PLATFORM } from '../settings/environment-service';
import { WelcomeService } from '../themes/welcome-page';
import { TerminalWindow } from '../workspace/terminal-window';
import { reportCaretShown } from './caret-report';
import { ChromeGate } from './chrome-gate';
import { WindowButtons } from './window-buttons';

// The parts of the workspace view that the root hosts: the tab bar in the header, the grid of panes and the
// side menu beside it.
export interface WorkspaceView {
  // Loaded with the rest of the chrome.
  loadTabList?: () => Promise<Type<unknown>>;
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
  imports: [NgComponentOutlet, WindowButtons],
  host: { '[class]': 'platform', '[attr.data-page]': '"window"' },
  template: `
    <header class="header">
      @if (welcome.active()) {
        <div class="drag-region" data-drag-region></div>
      } @else {
        <div class="tabs" data-drag-region>
          @if (chromeViews(); as views) {
            @if (views.tabList) {
              <ng-container *ngComponentOutlet="views.tabList" />
            }
            <ng-container *ngComponentOutlet="views.menuButton" />
          }
        </div>
        @if (chromeViews(); as views) {
          <ng-container *ngComponentOutlet="views.header" />
        }
      }
      <app-window-buttons />
    </header>
    <main class="main">
      @if (welcome.active()) {
        <ng-container *ngComponentOutlet="welcomePage()" />
      }
      <div class="workbench" [hidden]="welcome.active()">
        @if (view.sideMenu) {
          <ng-container *ngComponentOutlet="view.sideMenu" />
        }
        <div class="grid"><ng-container *ngComponentOutlet="view.grid" /></div>
      </div>
    </main>
    @if (chromeViews(); as views) {
      <ng-container *ngComponentOutlet="views.toast" />
      <ng-container *ngComponentOutlet="views.editDialog" />
      <ng-container *ngComponentOutlet="views.confirmDialogs" />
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
  protected readonly chromeViews = signal<ChromeViews | undefined>(undefined);
  protected readonly welcomePage = signal<Type<unknown> | null>(null);

  constructor() {
    const reporter = inject(ErrorReporter);
    let welcomeAsked = false;
    effect(() => {
      if (!this.welcome.active() || welcomeAsked) return;
      welcomeAsked = true;
      // Without its view the first start goes on with the choices preselected for it, rather than waiting for a
      // page that never comes.
      void import('../themes/welcome-view').then(
        (m) => this.welcomePage.set(m.WelcomePage),
        (error: unknown) => {
          reporter.reportException({ error, handled: true, notify: true, source: 'WindowRoot', context: { operation: 'load-welcome' } });
          this.welcome.start();
        },
      );
    });
    let asked = false;
    effect(() => {
      if (!this.chrome.shown() || asked) return;
      asked = true;
      // The whole chrome comes at once, when its views are there; without them the window goes on with its
      // panes and side menu.
      void loadChromeViews(this.view).then(
        (views) => this.chromeViews.set(views),
        (error: unknown) => {
          reporter.reportException({ error, handled: true, source: 'WindowRoot', context: { operation: 'load-chrome' } });
          this.chromeViews.set(NO_CHROME_VIEWS);
        },
      );
    });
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

interface ChromeViews {
  tabList: Type<unknown> | null;
  header: Type<unknown> | null;
  toast: Type<unknown> | null;
  editDialog: Type<unknown> | null;
  menuButton: Type<unknown> | null;
  confirmDialogs: Type<unknown> | null;
}

const NO_CHROME_VIEWS: ChromeViews = { tabList: null, header: null, toast: null, editDialog: null, menuButton: null, confirmDialogs: null };

async function loadChromeViews(view: WorkspaceView): Promise<ChromeViews> {
  const [views, tabList] = await Promise.all([import('./window-chrome'), view.loadTabList?.()]);
  return {
    tabList: tabList ?? null,
    header: views.SelectedWorkspaceHeader,
    toast: views.NotificationToast,
    editDialog: views.WorkspaceEditDialog,
    menuButton: views.MenuButton,
    confirmDialogs: views.ConfirmDialogsHost,
  };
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
