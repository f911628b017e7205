import { computed } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { Subject } from 'rxjs';
import { beforeEach, describe, expect, it } from 'vitest';
import { actionEvent } from '../actions/action-event';
import { AppBus, BusMessage } from '../core/app-bus';
import { FAULT_REPORTER } from '../core/fault-reporter';
import { Logger } from '../core/logger';
import { settle } from '../testing/fake-core';
import { SessionRegistry } from '../terminal/session-registry';
import { GridListService } from './grid-list.service';
import { PaneFact, PaneSessionManager } from './pane-session-manager';
import { LeafData } from './split-tree';

describe('GridListService', () => {
  let ensured: string[];
  let destroyed: string[];
  let facts: Subject<PaneFact>;
  let published: BusMessage[];
  let hosts: Map<string, unknown>;
  let warnings: string[];

  beforeEach(() => {
    ensured = [];
    destroyed = [];
    facts = new Subject();
    published = [];
    hosts = new Map();
    warnings = [];
    TestBed.configureTestingModule({
      providers: [
        {
          provide: PaneSessionManager,
          useValue: {
            facts$: facts.asObservable(),
            ensureSession: (pane: LeafData) => pane.terminalId && ensured.push(pane.terminalId),
            destroy: (id: string) => destroyed.push(id),
            takeOverWhenOpened: () => undefined,
          },
        },
        {
          provide: SessionRegistry,
          useValue: {
            get: (id: string) => (hosts.has(id) ? { host: hosts.get(id) } : undefined),
            all: () => [...hosts.keys()].map((terminalId) => ({ terminalId })),
          },
        },
        { provide: FAULT_REPORTER, useValue: { report: () => undefined, warn: () => undefined } },
        { provide: Logger, useValue: { warn: (message: string) => warnings.push(message) } },
      ],
    });
    const bus = TestBed.inject(AppBus);
    for (const type of ['ChangeTabTitle', 'RemoveTab', 'VisibleTerminalsChanged', 'BlurTerminal']) {
      bus.listen(type, (message) => published.push(message));
    }
    // The tab bar's part: a tab asked to close closes.
    bus.listen<BusMessage<string>>('RemoveTab', (message) => bus.publish({ type: 'TabRemoved', payload: message.payload }));
  });

  const grids = () => TestBed.inject(GridListService);
  const bus = () => TestBed.inject(AppBus);
  const fire = (actionName: string, terminalId?: string) => bus().publish(actionEvent({ actionName }, terminalId)).performed;
  const addTab = (tabId: string, terminalId: string, isActive = true) =>
    bus().publish({ type: 'TabAdded', payload: { tabId, isActive, pane: { terminalId } } });

  it('lays out an added tab with its first pane focused and titles the tab', async () => {
    grids();
    addTab('T1', 'a');
    expect(grids().getFocusedTerminalId()).toBe('a');
    // The pane's terminal opens as the pane mounts, else on the next turn.
    expect(ensured).toEqual([]);
    await settle();
    expect(ensured).toEqual(['a']);
    expect(published).toContainEqual({ type: 'ChangeTabTitle', payload: { tabId: 'T1', title: 'Shell' } });
    expect(published).toContainEqual({ type: 'VisibleTerminalsChanged', payload: { terminalIds: ['a'] } });
  });

  it('aims pane actions at the focused pane of the active tab, and at no pane of another tab', () => {
    grids();
    addTab('T1', 'a');
    addTab('T2', 'z', false);
    expect(fire('split_right')).toBe(true);
    expect(grids().findTerminalIdsByTabId('T1')).toHaveLength(2);
    expect(fire('split_down', 'z')).toBe(false);
    expect(fire('maximize_pane', 'z')).toBe(false);
    expect(grids().findTerminalIdsByTabId('T2')).toEqual(['z']);
    expect(fire('close_terminal', 'z')).toBe(true);
    expect(grids().findTerminalIdsByTabId('T2')).toEqual([]);
    expect(destroyed).toEqual(['z']);
  });

  it('answers where a pane sits: its workspace, the splits above it, its tab folder', () => {
    grids();
    addTab('T1', 'a');
    fire('split_right', 'a');
    const [, b] = grids().findTerminalIdsByTabId('T1');
    fire('split_down', b);
    const [, , c] = grids().findTerminalIdsByTabId('T1');
    expect(grids().findWorkspaceIdentifierByTerminalId(c)).toBe('WS-DEFAULT');
    expect(grids().findSplitsByTerminalId(c)).toEqual([
      { direction: 'vertical', ratio: 0.5, second: true },
      { direction: 'horizontal', ratio: 0.5, second: true },
    ]);
    // What is computed from a pane's title follows a folder reported after it was first computed.
    const title = TestBed.runInInjectionContext(() => computed(() => grids().findTitleByTerminalId('a')));
    expect(title()).toBe('Shell');
    facts.next({ terminalId: 'a', fact: { kind: 'cwdReported', cwd: '/work' } as never });
    expect(title()).toBe('/work');
    expect(grids().directoryOfTab('T1')).toBe('/work');
    bus().publish({ type: 'FocusTerminal', payload: c });
    expect(grids().directoryOfTab('T1')).toBeUndefined();
    expect(grids().findTitleByTerminalId('a')).toBe('/work');
  });

  it("hands the terminal's own actions to the target sessions", () => {
    const done: string[] = [];
    const host = {
      clearBuffer: () => done.push('clear'),
      writeRaw: (text: string) => done.push(`write ${JSON.stringify(text)}`),
      selectAll: () => done.push('select the whole buffer'),
      runEditorAction: (name: string) => done.push(`edit ${name}`),
    };
    hosts.set('a', host);
    grids();
    addTab('T1', 'a');
    expect(fire('clear_buffer')).toBe(true);
    expect(bus().publish({ ...actionEvent({ actionName: 'send_text', args: ['ls', '\\n'] }) }).performed).toBe(true);
    expect(fire('paste', 'nobody')).toBe(false);
    // Select All selects the terminal's text, not only the input line.
    expect(fire('select_all')).toBe(true);
    expect(done).toEqual(['clear', 'write "ls:\\n"', 'select the whole buffer']);
  });

  it('copies and cuts under `performable` only with a selection, so that the key reaches the program otherwise', () => {
    const performable = { always: true, performable: true, broadcast: false, workspace: false, unconsumed: false };
    const cases: { name: string; action: string; performable: boolean; selection: boolean; performed: boolean }[] = [
      { name: 'Ctrl+C with a selection copies', action: 'copy', performable: true, selection: true, performed: true },
      { name: 'Ctrl+C without a selection goes to the program', action: 'copy', performable: true, selection: false, performed: false },
      { name: 'Ctrl+X without a selection goes to the program', action: 'cut', performable: true, selection: false, performed: false },
      { name: 'Ctrl+X with a selection cuts', action: 'cut', performable: true, selection: true, performed: true },
      { name: 'a menu copy needs no selection to count', action: 'copy', performable: false, selection: false, performed: true },
    ];
    let selection = false;
    const done: string[] = [];
    hosts.set('a', { hasSelection: () => selection, copy: async () => void done.push('copy'), cut: async () => void done.push('cut') });
    grids();
    addTab('T1', 'a');
    for (const c of cases) {
      selection = c.selection;
      done.length = 0;
      const message = bus().publish(actionEvent({ actionName: c.action, trigger: c.performable ? performable : undefined }));
      expect(message.performed, c.name).toBe(c.performed);
      expect(done, c.name).toEqual(c.performed ? [c.action] : []);
    }
  });

  it('ends the foreground job of running sessions only, and logs a failure', async () => {
    const done: string[] = [];
    const session = (id: string, kind: string, fails = false) => ({
      terminalId: id,
      runtime: { kind },
      terminateForegroundJob: () => {
        done.push(id);
        return fails ? Promise.reject(new Error('no such process')) : Promise.resolve();
      },
    });
    hosts.set('a', session('a', 'running', true));
    hosts.set('b', session('b', 'exited'));
    grids();
    addTab('T1', 'a');
    expect(fire('terminate_processes')).toBe(true);
    expect(fire('terminate_processes', 'b')).toBe(false);
    await Promise.resolve();
    await Promise.resolve();
    expect(done).toEqual(['a']);
    expect(warnings).toEqual(['Could not terminate the processes of a: no such process']);
  });

  it('runs the editing actions on the targets, every session for a broadcast, and sends no empty text', () => {
    const done: string[] = [];
    const session = (id: string) => ({
      clearBuffer: () => undefined,
      writeRaw: (text: string) => done.push(`${id} write ${JSON.stringify(text)}`),
      runEditorAction: (name: string) => done.push(`${id} ${name}`),
    });
    hosts.set('a', session('a'));
    hosts.set('b', session('b'));
    grids();
    addTab('T1', 'a');
    expect(fire('go_to_start_of_line')).toBe(true);
    expect(fire('select_word_left', 'b')).toBe(true);
    const broadcast = { always: false, performable: false, broadcast: true, workspace: false, unconsumed: false };
    bus().publish(actionEvent({ actionName: 'clear_line', trigger: broadcast }));
    expect(bus().publish({ ...actionEvent({ actionName: 'send_text', args: [''] }) }).performed).toBe(false);
    expect(done).toEqual(['a goToStartOfLine', 'b selectWordLeft', 'a clearLine', 'b clearLine']);
  });

  it('closes a pane whose shell ended by itself and keeps one whose connection was lost', () => {
    grids();
    addTab('T1', 'a');
    fire('split_right', 'a');
    const [, b] = grids().findTerminalIdsByTabId('T1');
    facts.next({ terminalId: b, fact: { kind: 'exited', exit: { kind: 'connectionLost' } } });
    expect(grids().findTerminalIdsByTabId('T1')).toEqual(['a', b]);
    facts.next({ terminalId: b, fact: { kind: 'exited', exit: { kind: 'exited', code: 0 } } });
    expect(grids().findTerminalIdsByTabId('T1')).toEqual(['a']);
    expect(destroyed).toEqual([b]);
  });

  it('ends a maximised last pane with its tab and does not open it again', async () => {
    grids();
    addTab('T1', 'a');
    fire('split_right', 'a');
    const [, b] = grids().findTerminalIdsByTabId('T1');
    fire('close_terminal', b);
    fire('maximize_pane', 'a');
    expect(grids().isMaximized('a')).toBe(true);
    await settle();
    ensured = [];
    fire('close_terminal', 'a');
    expect(grids().grids()).toEqual([]);
    expect(grids().maximizedTerminalId()).toBeUndefined();
    expect(destroyed).toEqual([b, 'a']);
    await settle();
    expect(ensured).toEqual([]);
  });

  it('opens the terminals of a restored workspace on the next turn, as its grids are then', async () => {
    grids().restoreGridsForWorkspace(
      [
        { tabId: 'T1', pane: { terminalId: 'a' } },
        { tabId: 'T2', pane: { terminalId: 'b' } },
      ],
      'W1',
    );
    grids().restoreGridsForWorkspace([{ tabId: 'T3', pane: { terminalId: 'c' } }], 'W2');
    grids().removeWorkspaceRuntime('W2');
    expect(ensured).toEqual([]);
    await settle();
    expect(ensured).toEqual(['a', 'b']);
  });
});
