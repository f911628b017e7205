// `app-terminal`: the view of one open pane. It carries the terminal header, the widget of the pane's
// session, the overlays for the states in which the widget cannot be used, the scroll-to-bottom button, the
// context menu and the drop of files from outside. `TerminalPaneViews` makes one per open record for the
// pane session manager.

import {
  ApplicationRef,
  ChangeDetectionStrategy,
  Component,
  DestroyRef,
  ElementRef,
  EnvironmentInjector,
  Injectable,
  InjectionToken,
  computed,
  createComponent,
  inject,
  signal,
  viewChild,
} from '@angular/core';
import { Subscription } from 'rxjs';
import { actionEvent } from '../actions/action-event';
import { AppBus } from '../core/app-bus';
import { terminalContextMenu } from '../actions/terminal-context-menu';
import { KeybindService } from '../keybindings/keybind-service';
import { ContextMenuOverlayService } from '../shared/context-menu';
import { Icon } from '../shared/icon';
import { PLATFORM } from '../settings/environment-service';
import { SessionHost, SessionRuntime } from '../terminal/session-host';
import { SessionRegistry } from '../terminal/session-registry';
import { PaneOverlay, OverlayButton, paneOverlay } from './pane-overlays';
import { FALLBACK_MACHINE_LABEL, PAIRED_MACHINES } from './paired-machines';
import { NEW_SHELL_IN_PANE, PaneView, PaneViewFactory, REATTACH_TERMINAL } from './pane-view';
import { TerminalFileDrop, droppedPathsText } from './terminal-file-drop';
import { CommandRow, HeaderProgress, TerminalHeader, commandRowOf } from './terminal-header';
import { settingAt } from '../core/settings';
import { SettingsSource } from '../settings/settings-source';
import { UnreadMarks } from '../notifications/badge-channel';

const SCROLL_BUTTON_LINES = 20;

@Component({
  selector: 'app-terminal',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [Icon, TerminalHeader],
  host: {
    '[attr.data-terminal-id]': 'terminalId()',
    '[attr.data-runtime]': 'runtime().kind',
    '(contextmenu)': 'openMenu($event)',
    '(mousedown)': 'focusOnClick($event)',
  },
  template: `
    @if (!fullScreen() && !readingAlong()) {
      <app-terminal-header
        class="terminal-header"
        [progress]="progress()"
        [progressEnabled]="progressEnabled()"
        [command]="commandOutOfView()"
        [unread]="unread()"
        (openMenu)="openCommandMenu($event)"
        (openNotifications)="openNotifications()"
      />
    }
    <div class="widget" #widget [class.hidden]="gpuLost() || readingAlong()"></div>
    <div class="read-along" #readAlong (mousedown)="$event.stopPropagation()" (click)="$event.stopPropagation()"></div>
    @if (gpuLost()) {
      <div class="overlay" role="status"><p class="title">Restoring terminal renderer…</p></div>
    } @else if (overlay(); as shown) {
      <div class="overlay" role="alert" [attr.data-overlay]="shown.kind" (mousedown)="$event.stopPropagation()">
        <p class="title">{{ shown.title }}</p>
        @if (shown.reason) {
          <pre class="reason">{{ shown.reason }}</pre>
        }
        @if (shown.note) {
          <p class="note">{{ shown.note }}</p>
        }
        <div class="buttons">
          @for (button of shown.buttons; track button.id) {
            <button type="button" [attr.data-button]="button.id" (click)="press(button.id)">{{ button.label }}</button>
          }
        </div>
      </div>
    }
    @if (scrolledUp()) {
      <button type="button" class="to-bottom" aria-label="Scroll to bottom" (click)="toBottom()">
        <app-icon name="mdiArrowDown" />
      </button>
    }
  `,
  styles: `
    :host { position: relative; display: flex; flex-direction: column; width: 100%; height: 100%; min-height: 0; }
    .widget { flex: 1; min-height: 0; overflow: hidden; }
    .widget.hidden { visibility: hidden; }
    .read-along {
      position: absolute; inset: 0; display: none; overflow: auto; z-index: 3;
      outline: 1px solid var(--highlight, #4aa3ff); outline-offset: -1px; background: var(--background, #0f1720);
    }
    .overlay {
      position: absolute; inset: 0; display: flex; flex-direction: column; align-items: center; justify-content: center;
      gap: 6px; padding: 16px; background: color-mix(in srgb, var(--background, #0f1720) 88%, transparent); text-align: center; z-index: 5;
    }
    .title { margin: 0; font-size: 14px; }
    .note { margin: 0; font-size: 12px; opacity: 0.75; }
    .reason { margin: 0; max-width: 90%; max-height: 40%; overflow: auto; white-space: pre-wrap; font-family: monospace; font-size: 12px; }
    .buttons { display: flex; gap: 8px; }
    .to-bottom {
      position: absolute; right: 14px; bottom: 10px; z-index: 4; display: flex; padding: 4px; border: 0; border-radius: 50%;
      background: var(--neutral-background, #2a3440); color: inherit; cursor: pointer;
    }
  `,
})
export class TerminalPane {
  private readonly bus = inject(AppBus);
  private readonly menus = inject(ContextMenuOverlayService);
  private readonly keybinds = inject(KeybindService, { optional: true });
  private readonly drops = inject(TerminalFileDrop);
  private readonly registry = inject(SessionRegistry);
  private readonly platform = inject(PLATFORM);
  private readonly element = inject<ElementRef<HTMLElement>>(ElementRef).nativeElement;
  private readonly widgetRef = viewChild.required<ElementRef<HTMLElement>>('widget');
  private readonly readAlongRef = viewChild.required<ElementRef<HTMLElement>>('readAlong');
  private readAlong?: { dispose(): void };
  private readonly subscriptions = new Subscription();
  private host?: SessionHost;

  protected readonly terminalId = signal('');
  protected readonly runtime = signal<SessionRuntime>({ kind: 'allocated' });
  protected readonly gpuLost = signal(false);
  protected readonly readingAlong = signal(false);
  private readonly session = signal<SessionHost | undefined>(undefined);
  protected readonly fullScreen = computed(() => this.session()?.machine.isInFullScreenMode() ?? false);
  protected readonly progress = computed<HeaderProgress>(() => this.session()?.machine.progress() ?? { state: 'hidden', value: 0 });
  private readonly settings = inject(SettingsSource);
  private readonly machines = inject(PAIRED_MACHINES);
  private readonly marks = inject(UnreadMarks);
  protected readonly progressEnabled = signal(true);
  protected readonly commandOutOfView = signal<CommandRow | undefined>(undefined);
  protected readonly unread = computed(() => this.marks.terminalIds().has(this.terminalId()));
  protected readonly scrolledUp = computed(() => (this.session()?.machine.scrolledLinesFromBottom() ?? 0) > SCROLL_BUTTON_LINES);
  // While this pane reads along, the other client's terminal itself shows who uses the shell.
  protected readonly overlay = computed<PaneOverlay | undefined>(() => {
    const shown = paneOverlay(this.runtime(), this.session()?.runsOnThisMachine ?? true, (machine) => {
      const label = this.machines.labelOf(machine);
      return label === FALLBACK_MACHINE_LABEL ? undefined : label;
    });
    return shown?.kind === 'takenOver' && this.readingAlong() ? undefined : shown;
  });

  constructor() {
    inject(DestroyRef).onDestroy(() => {
      this.subscriptions.unsubscribe();
      this.closeReadAlong();
    });
  }

  get widget(): HTMLElement {
    return this.widgetRef().nativeElement;
  }

  show(host: SessionHost, terminalId: string): void {
    this.host = host;
    this.terminalId.set(terminalId);
    this.session.set(host);
    this.subscriptions.add(host.runtime$.subscribe((runtime) => this.runtime.set(runtime)));
    this.subscriptions.add(host.isWebglContextLost$.subscribe((lost) => this.gpuLost.set(lost)));
    this.subscriptions.add(
      this.settings.changes$.subscribe((settings) => this.progressEnabled.set(settingAt(settings, 'terminal.progress_bar.enabled') !== false)),
    );
    const commandRow = () => this.commandOutOfView.set(commandRowOf(host.commandOutOfView));
    this.subscriptions.add(host.model.commands.changes$.subscribe(commandRow));
    commandRow();
    this.subscriptions.add(host.readsAlong$.subscribe((reads) => (reads ? this.openReadAlong(host) : this.closeReadAlong())));
    const release = this.drops.follow(this.element, (paths) => this.insertPaths(paths));
    this.subscriptions.add(release);
  }

  // The read-along view fills the pane in a scroll container of its own, which follows the bottom as output
  // grows while the user is at the bottom.
  private openReadAlong(host: SessionHost): void {
    if (this.readAlong) return;
    const container = this.readAlongRef().nativeElement;
    container.style.display = 'block';
    const content = document.createElement('div');
    container.replaceChildren(content);
    const handle = host.readAlong(content);
    let atBottom = true;
    const onScroll = () => (atBottom = container.scrollHeight - container.scrollTop - container.clientHeight <= 2);
    container.addEventListener('scroll', onScroll);
    const parsed = host.readAlongTerminal?.onWriteParsed(() => {
      if (atBottom) container.scrollTop = container.scrollHeight;
    });
    this.readAlong = {
      dispose: () => {
        container.removeEventListener('scroll', onScroll);
        parsed?.dispose();
        handle.dispose();
        container.replaceChildren();
        container.style.display = 'none';
      },
    };
    this.readingAlong.set(true);
  }

  private closeReadAlong(): void {
    const open = this.readAlong;
    this.readAlong = undefined;
    open?.dispose();
    this.readingAlong.set(false);
  }

  protected focusOnClick(event: MouseEvent): void {
    if (event.button === 0 || event.button === 2) this.host?.focus();
  }

  protected openMenu(event: MouseEvent): void {
    event.preventDefault();
    const host = this.host;
    const terminalId = this.terminalId();
    if (!host || !terminalId) return;
    host.focus();
    const entries = terminalContextMenu(
      { hasSelection: host.machine.hasSelection(), maximized: this.isMaximized() },
      (name) => this.keybinds?.getKeybindingLabel(name) ?? '',
    );
    this.menus.open(event, {
      items: entries.map((entry) =>
        entry.kind === 'separator'
          ? entry
          : {
              label: entry.label,
              keybinding: entry.keyLabel,
              action: () => {
                if (entry.focusFirst) host.focus();
                this.bus.publish(actionEvent({ actionName: entry.actionName }, terminalId));
              },
            },
      ),
    });
  }

  // The grid marks the maximised pane's frame.
  private isMaximized(): boolean {
    return this.element.closest('.pane-frame.maximized') !== null;
  }

  protected press(button: OverlayButton): void {
    const terminalId = this.terminalId();
    switch (button) {
      case 'takeOver':
        this.bus.publish({ type: REATTACH_TERMINAL, payload: terminalId });
        break;
      case 'retry':
      case 'reconnect':
        this.host?.retry();
        break;
      case 'newShell':
        this.bus.publish({ type: NEW_SHELL_IN_PANE, payload: terminalId });
        break;
      case 'close':
        this.bus.publish(actionEvent({ actionName: 'close_terminal' }, terminalId));
        break;
    }
  }

  protected openCommandMenu(anchor: HTMLElement): void {
    this.host?.openCommandOutOfViewMenu(anchor);
  }

  protected openNotifications(): void {
    this.bus.publish(actionEvent({ actionName: 'open_notification' }, this.terminalId()));
  }

  protected toBottom(): void {
    this.host?.scrollToBottom();
    this.host?.focus();
  }

  private insertPaths(paths: readonly string[]): void {
    const host = this.host as (SessionHost & { insertPaths?(paths: readonly string[]): void }) | undefined;
    const entry = host?.terminalId;
    if (!host || !entry) return;
    if (host.insertPaths) {
      // A session that knows its shell's context renders the paths itself.
      host.insertPaths(paths);
      window.focus();
      host.focus();
      return;
    }
    const profile = this.registry.get(entry)?.shellProfile ?? { shell_type: 'Bash' as const };
    const text = droppedPathsText(paths, profile, this.platform, host.runsOnThisMachine ? undefined : 'remote');
    if (!text) return;
    host.writeRaw(text);
    window.focus();
    host.focus();
  }
}

@Injectable({ providedIn: 'root' })
export class TerminalPaneViews implements PaneViewFactory {
  private readonly app = inject(ApplicationRef);
  private readonly injector = inject(EnvironmentInjector);

  create(): PaneView {
    const ref = createComponent(TerminalPane, { environmentInjector: this.injector });
    this.app.attachView(ref.hostView);
    ref.changeDetectorRef.detectChanges();
    const element = ref.location.nativeElement as HTMLElement;
    return {
      element,
      widget: ref.instance.widget,
      show: (host) => {
        ref.instance.show(host, host.terminalId ?? '');
        ref.changeDetectorRef.detectChanges();
      },
      destroy: () => {
        this.app.detachView(ref.hostView);
        ref.destroy();
        element.remove();
      },
    };
  }
}

export const PANE_VIEWS = new InjectionToken<PaneViewFactory>('PaneViews', {
  providedIn: 'root',
  factory: () => inject(TerminalPaneViews),
});
