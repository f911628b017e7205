// The window's panes until workspaces and the tab bar take over: one tab whose split grid starts with the
// shells that this window showed before the page was loaded anew (side by side), or with a new shell of the
// best shell of this machine. Closing the tab's last pane leaves the window empty.

import { ChangeDetectionStrategy, Component, OnDestroy, afterNextRender, effect, inject, signal, untracked } from '@angular/core';
import { actionEvent } from '../actions/action-event';
import { AppBus, BusMessage } from '../core/app-bus';
import { FAULT_REPORTER, messageOf } from '../core/fault-reporter';
import { newId } from '../core/ids';
import { HostsService } from '../core/services/hosts-service';
import { installTestHook } from '../terminal/test-hook';
import { SideMenuItems } from '../features/feature-services';
import { OpenPanel } from '../features/open-panel';
import { GridList } from '../panes/grid';
import { GridListService } from '../panes/grid-list.service';
import { PaneSessionManager } from '../panes/pane-session-manager';
import { PaneConfig } from '../panes/split-tree';
import { PromptedCommandRunner } from '../questions/command-runs';
import { ProcessPromptDialogService } from '../questions/process-prompt-dialog';
import { installRunProbe } from '../questions/run-probe';
import { SessionHostOpener, SessionRegistry, ShellsFoundAtStart } from '../terminal/session-registry';

// The shells shown before, laid out side by side; none gives one new pane.
export function firstTabPane(shownBefore: readonly string[]): PaneConfig {
  if (shownBefore.length === 0) return { terminalId: newId('TE') };
  return shownBefore
    .slice(1)
    .reduce<PaneConfig>((tree, terminalId) => ({ splitDirection: 'vertical', ratio: 0.5, leftChild: tree, rightChild: { terminalId } }), {
      terminalId: shownBefore[0],
    });
}

@Component({
  selector: 'velto-terminal-window',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [GridList, OpenPanel],
  template: `
    <div class="window-row">
      @if (ready()) {
        <app-grid-list />
      }
      <velto-open-panel />
    </div>
    @if (failure()) {
      <p class="pane-notice" role="status">{{ failure() }}</p>
    }
  `,
  styles: `
    :host {
      display: flex;
      flex-direction: column;
      height: 100%;
      padding: 4px 4px 4px 6px;
      box-sizing: border-box;
    }
    .window-row {
      display: flex;
      flex: 1;
      min-height: 0;
    }
    app-grid-list {
      flex: 1;
      min-width: 0;
      min-height: 0;
    }
    .pane-notice {
      margin: 0;
      padding: 6px 10px;
      font-size: 13px;
      color: var(--foreground);
      background: var(--surface-color);
    }
  `,
})
export class TerminalWindow implements OnDestroy {
  private readonly found = inject(ShellsFoundAtStart);
  private readonly sessions = inject(PaneSessionManager);
  private readonly opener = inject(SessionHostOpener);
  private readonly grids = inject(GridListService);
  private readonly bus = inject(AppBus);
  private readonly faults = inject(FAULT_REPORTER);
  private readonly releases: (() => void)[] = [];
  protected readonly ready = signal(false);
  protected readonly failure = signal('');

  constructor() {
    const hosts = inject(HostsService);
    installTestHook(inject(SessionRegistry), {
      layout: () => this.grids.getGridConfigs().map((grid) => ({ ...grid, active: grid.tabId === this.grids.activeTabId() })),
      focused: () => this.grids.getFocusedTerminalId() ?? null,
      maximized: () => this.grids.maximizedTerminalId() ?? null,
      fire: (actionName, terminalId) => this.bus.publish(actionEvent({ actionName }, terminalId)).performed,
      hostSessions: async () => (await hosts.sessions()).map((session) => session.terminalId),
    });
    installRunProbe(inject(PromptedCommandRunner), inject(ProcessPromptDialogService));
    // The keys go back to the focused pane when a side panel is closed.
    const menu = inject(SideMenuItems);
    let panelWasOpen = false;
    effect(() => {
      const open = menu.openPanel() !== undefined;
      if (panelWasOpen && !open) untracked(() => this.grids.focusActiveTerminal());
      panelWasOpen = open;
    });
    // Without a tab bar, a tab that asks to close closes at once.
    this.releases.push(
      this.bus.listen<BusMessage<string>>('RemoveTab', (message) => {
        if (message.payload) this.bus.publish({ type: 'TabRemoved', payload: message.payload });
      }),
    );
    afterNextRender(() => void this.open());
  }

  ngOnDestroy(): void {
    this.releases.forEach((release) => release());
    // The page goes away: its shells keep running for the next page of this window.
    for (const terminalId of this.grids.terminalIdsInActiveWorkspace()) this.opener.close(terminalId, false);
  }

  private async open(): Promise<void> {
    try {
      await this.sessions.prepare();
      const shownBefore = this.found.terminalIds().filter((id) => this.found.peek(id)?.shownInThisWindow);
      this.ready.set(true);
      this.bus.publish({ type: 'TabAdded', payload: { tabId: newId('TB'), isActive: true, pane: firstTabPane(shownBefore) } });
    } catch (error: unknown) {
      this.faults.report(error, 'TerminalWindow', { operation: 'open' });
      this.failure.set(`No terminal could be opened: ${messageOf(error)}`);
    }
  }
}
