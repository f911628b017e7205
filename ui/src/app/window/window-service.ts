// The window-level actions (`quit`, `new_window`, `close_window`, `minimize_window`) and the window's answers
// in the core's quit handshake. Created at start; also asks the settings to load ("InitConfigCommand").
//
// Closing asks the core first whether background mode keeps the window (hidden, terminals running); else it
// asks about busy terminals, saves the session within its budget and closes the window.

import { inject, Injectable } from '@angular/core';
import { Subscription } from 'rxjs';
import { ActionHandlers } from '../actions/action-handlers';
import { AppBus } from '../core/app-bus';
import { HostBridge } from '../bridge/ipc';
import { messageOf } from '../core/fault-reporter';
import { Logger } from '../core/logger';
import { AppWindowService, BackgroundService, NewWindowService, QuitPhase } from '../core/services/app-services';
import { ErrorReporter } from '../core/error-reporter';
import { NOTICE_SINK, NoticeSink } from '../core/notices';
import { quitStep, SAVE_BUDGET_MS, withinBudget } from './quit-steps';
import { TerminalBusyStateService } from './terminal-busy-state';
import { WINDOW_WORKSPACES, WindowWorkspaces } from './window-ports';

export interface WindowServiceDeps {
  bus: AppBus;
  handlers: ActionHandlers;
  window: Pick<AppWindowService, 'prepareQuit' | 'answerQuitRequests' | 'reveal'>;
  newWindow: () => Promise<void>;
  background: Pick<BackgroundService, 'hideWindow'>;
  // The window shell's own window commands ("minimize", "destroy").
  windowCommand: (command: string) => Promise<unknown>;
  busy: Pick<TerminalBusyStateService, 'hasBusyTerminals' | 'confirmProceedIfNoBusyTerminals'>;
  workspaces: Pick<WindowWorkspaces, 'persistOpenWorkspaces' | 'recordAbortedCommands'>;
  reporter: Pick<ErrorReporter, 'reportException'>;
  notices: NoticeSink;
  log: { warn(message: string): void };
  budgetMs?: number;
}

export class WindowActions {
  private readonly subscription = new Subscription();
  private hiding?: Promise<boolean>;
  private closing = false;
  readonly answerPhase: (phase: QuitPhase) => Promise<boolean>;

  constructor(private readonly deps: WindowServiceDeps) {
    deps.bus.publish({ type: 'InitConfigCommand' });
    this.answerPhase = quitStep({
      busy: deps.busy,
      workspaces: deps.workspaces,
      reveal: () => deps.window.reveal(),
      log: deps.log,
      budgetMs: deps.budgetMs,
    });
    this.subscription.add(deps.window.answerQuitRequests(this.answerPhase).subscribe({ error: () => undefined }));
    // Each answers with whether it performed, once it knows.
    deps.handlers.handle('quit', () => this.quit());
    deps.handlers.handle('new_window', () => this.newWindow());
    deps.handlers.handle('close_window', () => this.closeWindow());
    deps.handlers.handle('minimize_window', () => this.minimize());
  }

  dispose(): void {
    this.subscription.unsubscribe();
  }

  // A close request of the window system (window manager, keyboard) becomes the action, so that it asks and saves.
  onCloseRequested(prevent: () => void): void {
    if (this.closing) return;
    prevent();
    this.deps.bus.publish({ type: 'ActionFired', payload: 'close_window', args: [] });
  }

  async quit(): Promise<boolean> {
    try {
      await this.deps.window.prepareQuit();
      return true;
    } catch (error: unknown) {
      this.fail('quit', 'Could not quit Velto', error);
      return false;
    }
  }

  async newWindow(): Promise<boolean> {
    try {
      await this.deps.newWindow();
      return true;
    } catch (error: unknown) {
      this.deps.reporter.reportException({ error, handled: true, source: 'WindowService', context: { action: 'new_window' } });
      return false;
    }
  }

  async closeWindow(): Promise<boolean> {
    let hidden: boolean;
    try {
      hidden = await this.hide();
    } catch (error: unknown) {
      this.fail('close_window', 'Could not close the window', error);
      return false;
    }
    if (hidden) {
      await this.save(() => this.deps.workspaces.persistOpenWorkspaces());
      return true;
    }
    if (!(await this.deps.busy.confirmProceedIfNoBusyTerminals('close the application window'))) return false;
    // Closing ends the window's shells as quitting does: their running commands are history as well.
    await Promise.all([
      this.save(() => this.deps.workspaces.persistOpenWorkspaces()),
      withinBudget(
        () => this.deps.workspaces.recordAbortedCommands(),
        this.deps.budgetMs ?? SAVE_BUDGET_MS,
        (error) => this.deps.log.warn(`Could not record the aborted commands: ${String(error)}`),
      ),
    ]);
    this.closing = true;
    try {
      await this.deps.windowCommand('destroy');
      return true;
    } catch (error: unknown) {
      this.closing = false;
      this.fail('close_window', 'Could not close the window', error);
      return false;
    }
  }

  async minimize(): Promise<boolean> {
    try {
      await this.deps.windowCommand('minimize');
      return true;
    } catch (error: unknown) {
      this.fail('minimize_window', 'Could not minimize the window', error);
      return false;
    }
  }

  // One hide call at a time; requests meanwhile share its answer.
  private hide(): Promise<boolean> {
    this.hiding ??= this.deps.background.hideWindow().finally(() => (this.hiding = undefined));
    return this.hiding;
  }

  private save(work: () => Promise<unknown>): Promise<void> {
    return withinBudget(work, this.deps.budgetMs ?? SAVE_BUDGET_MS, (error) => this.deps.log.warn(`Could not save the open workspaces: ${String(error)}`));
  }

  private fail(action: string, header: string, error: unknown): void {
    this.deps.reporter.reportException({ error, handled: true, notify: false, source: 'WindowService', context: { action } });
    this.deps.notices.publish({ header, body: messageOf(error), source: 'Window', type: 'error', timestamp: Date.now() });
  }
}

@Injectable({
  providedIn: 'root',
  useFactory: () => {
    const bridge = inject(HostBridge);
    const logger = inject(Logger);
    const newWindow = inject(NewWindowService);
    return new WindowService({
      bus: inject(AppBus),
      handlers: inject(ActionHandlers),
      window: inject(AppWindowService),
      newWindow: () => newWindow.newWindow(),
      background: inject(BackgroundService),
      windowCommand: (command) => bridge.invoke(`plugin:window|${command}`),
      busy: inject(TerminalBusyStateService),
      workspaces: inject(WINDOW_WORKSPACES),
      reporter: inject(ErrorReporter),
      notices: inject(NOTICE_SINK),
      log: { warn: (message) => logger.warn(message) },
    });
  },
})
export class WindowService extends WindowActions {}
