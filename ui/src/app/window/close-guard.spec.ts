import { TestBed } from '@angular/core/testing';
import { Subject } from 'rxjs';
import { beforeEach, describe, expect, it } from 'vitest';
import { actionEvent } from '../actions/action-event';
import { ActionHandlers } from '../actions/action-handlers';
import { AppBus, BusMessage } from '../core/app-bus';
import { FAULT_REPORTER } from '../core/fault-reporter';
import { Logger } from '../core/logger';
import { CLOSE_GUARD } from '../panes/close-guard';
import { GridListService } from '../panes/grid-list.service';
import { PaneFact, PaneSessionManager } from '../panes/pane-session-manager';
import { settle } from '../testing/fake-core';
import { TabListService } from '../tab-bar/tab-list-service';
import { SessionRegistry } from '../terminal/session-registry';
import { CONFIRM_DIALOGS, ConfirmRequest } from './confirm-dialog';
import { TerminalBusyStateService } from './terminal-busy-state';
import { TerminalFactsHub } from './terminal-facts';
import { singleWorkspace, WINDOW_WORKSPACES } from './window-ports';
import { windowCloseGuard } from '../startup/window-composition';

// The window's tab bar and grid with the window's own busy-terminal check behind them; the user's answer is
// scripted.
describe('closing busy panes and tabs', () => {
  let asked: ConfirmRequest[];
  let answer: string | undefined;
  let destroyed: string[];

  beforeEach(() => {
    asked = [];
    answer = 'No';
    destroyed = [];
    TestBed.configureTestingModule({
      providers: [
        {
          provide: PaneSessionManager,
          useValue: {
            facts$: new Subject<PaneFact>().asObservable(),
            ensureSession: () => undefined,
            destroy: (id: string) => destroyed.push(id),
            takeOverWhenOpened: () => undefined,
          },
        },
        { provide: SessionRegistry, useValue: { get: () => undefined, all: () => [] } },
        { provide: FAULT_REPORTER, useValue: { report: () => undefined, warn: () => undefined } },
        { provide: Logger, useValue: { warn: () => undefined } },
        { provide: CONFIRM_DIALOGS, useValue: { confirm: async (request: ConfirmRequest) => (asked.push(request), answer) } },
        { provide: WINDOW_WORKSPACES, useValue: singleWorkspace() },
        { provide: CLOSE_GUARD, useFactory: windowCloseGuard },
      ],
    });
    // Made at the window's start (the quit answers use it), before any terminal reports being busy.
    TestBed.inject(TerminalBusyStateService);
    TestBed.inject(GridListService);
    TestBed.inject(TabListService).registerActions(TestBed.inject(ActionHandlers));
    const bus = TestBed.inject(AppBus);
    // The grid's emptied tab leaves the bar without asking.
    bus.listen<BusMessage<string>>('RemoveTab', (message) => message.payload && TestBed.inject(TabListService).removeTab(message.payload));
  });

  const tabs = () => TestBed.inject(TabListService);
  const grids = () => TestBed.inject(GridListService);
  const fire = (actionName: string, terminalId?: string) => TestBed.inject(AppBus).publish(actionEvent({ actionName }, terminalId));
  const busy = (...ids: string[]) => ids.forEach((id) => TestBed.inject(TerminalFactsHub).publish(id, { kind: 'busyChanged', isBusy: true }));
  const openTab = (tabId: string, terminalId: string) => tabs().createTab({ tabId, pane: { terminalId } });
  const tabIds = () =>
    tabs()
      .getTabs()
      .map((tab) => tab.id);
  const message = (count: number, verb: string) => `${count === 1 ? '1 terminal is' : `${count} terminals are`} still busy. Do you really want to ${verb}?`;

  it.each([
    { name: 'the pane', close: () => fire('close_terminal', 'b'), verb: 'close this pane', count: 1, left: ['T1', 'T2', 'T3'], panes: ['a'] },
    { name: 'the tab', close: () => fire('close_tab'), verb: 'close this tab', count: 1, left: ['T1', 'T2'], panes: [] },
    { name: "the tab's ×", close: () => tabs().closeTab('T1'), verb: 'close this tab', count: 2, left: ['T2', 'T3'], panes: ['d'] },
    { name: 'the other tabs', close: () => fire('close_other_tabs'), verb: 'close the other tabs', count: 2, left: ['T3'], panes: ['d'] },
    { name: 'all tabs', close: () => fire('close_all_tabs'), verb: 'close all tabs', count: 3, left: [], panes: [] },
  ])('asks before closing $name with busy terminals; no keeps all, yes closes', async ({ close, verb, count, left, panes }) => {
    // T1 holds a and b (split), T2 holds c, T3 (active) holds d; a, b and d run programs.
    openTab('T1', 'a');
    grids().split('a', 'vertical', 'r', { terminalId: 'b' });
    openTab('T2', 'c');
    openTab('T3', 'd');
    if (verb === 'close this pane' || (verb === 'close this tab' && count === 2)) tabs().selectTab('T1');
    busy('a', 'b', 'd');
    const before = tabIds();

    close();
    await settle();
    expect(asked.map((request) => request.message)).toEqual([message(count, verb)]);
    expect(asked[0]).toMatchObject({ title: 'Running Processes', buttons: ['Yes', 'No'], closable: false });
    expect([tabIds(), destroyed]).toEqual([before, []]);

    answer = 'Yes';
    close();
    await settle();
    expect(tabIds()).toEqual(left);
    if (verb === 'close this pane') expect(grids().findTerminalIdsByTabId('T1')).toEqual(panes);
    expect(destroyed.length).toBeGreaterThan(0);
  });

  it('closes idle panes and tabs at once, without a question', () => {
    openTab('T1', 'a');
    grids().split('a', 'vertical', 'r', { terminalId: 'b' });
    openTab('T2', 'c');
    busy('c');
    tabs().selectTab('T1');
    fire('close_terminal', 'b');
    expect(grids().findTerminalIdsByTabId('T1')).toEqual(['a']);
    fire('close_tab');
    expect(tabIds()).toEqual(['T2']);
    expect(asked).toEqual([]);
  });
});
