import { signal, WritableSignal } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { actionEvent } from '../actions/action-event';
import { AppBus } from '../core/app-bus';
import { settle } from '../testing/fake-core';
import { CONFIRM_DIALOGS, ConfirmRequest } from './confirm-dialog';
import { TerminalBusyStateService } from './terminal-busy-state';
import { TerminalFactsHub } from './terminal-facts';
import { singleWorkspace, WINDOW_WORKSPACES, WindowWorkspaces, WorkspaceEntry } from './window-ports';
import { WorkspaceActions } from './workspace-actions';
import { workspacePanelKeys } from '../startup/window-composition';
import { GridDirection, moveInGrid, WorkspacePanelService } from './workspace-panel';

describe('moving in the tile grid', () => {
  // Five tiles, two per row:  0 1 / 2 3 / 4
  it.each<[number, GridDirection, number]>([
    [0, 'right', 1],
    [1, 'right', 0],
    [3, 'right', 2],
    [4, 'right', 0],
    [1, 'left', 0],
    [0, 'left', 1],
    [4, 'left', 3],
    [0, 'down', 2],
    [3, 'down', 4],
    [4, 'down', 0],
    [2, 'up', 0],
    [0, 'up', 4],
    [1, 'up', 3],
  ])('five tiles in two columns: from %i %s goes to %i', (index, direction, expected) => {
    expect(moveInGrid(index, 5, 2, direction)).toBe(expected);
  });

  it.each<[number, number, number, GridDirection, number]>([
    [0, 1, 2, 'right', 0],
    [0, 0, 2, 'down', 0],
    [0, 3, 1, 'right', 1],
    [2, 3, 1, 'right', 0],
    [0, 3, 1, 'left', 2],
    [2, 3, 1, 'down', 0],
    [0, 3, 1, 'up', 2],
    [0, 3, 0, 'down', 1],
    [2, 3, 3, 'right', 0],
    [0, 3, 3, 'left', 2],
    [1, 3, 3, 'down', 2],
    [1, 3, 3, 'up', 0],
  ])('from %i of %i tiles in %i columns %s goes to %i', (index, count, columns, direction, expected) => {
    expect(moveInGrid(index, count, columns, direction)).toBe(expected);
  });
});

function entry(id: string, over: Partial<WorkspaceEntry> = {}): WorkspaceEntry {
  return { id, name: id, isDefault: id === 'D', isActive: false, isOpen: false, isDirty: false, autosaveFailed: false, ...over };
}

describe('workspace panel', () => {
  let workspaces: WindowWorkspaces;
  let entries: WritableSignal<readonly WorkspaceEntry[]>;
  let asked: ConfirmRequest[];
  let answer: string | undefined;
  const layout: Record<string, string[]> = { A: ['TE1', 'TE2', 'TE3'], B: ['TE4'] };

  beforeEach(() => {
    asked = [];
    answer = 'Yes';
    entries = signal([entry('D'), entry('A', { isActive: true, isOpen: true }), entry('B'), entry('C')]);
    workspaces = {
      ...singleWorkspace(),
      entries,
      terminalIdsInWorkspace: (id) => layout[id] ?? [],
      restoreWorkspace: vi.fn(async () => undefined),
      deleteWorkspace: vi.fn(async () => undefined),
      closeWorkspace: vi.fn(async () => undefined),
      clearRestoreData: vi.fn(async () => undefined),
      save: vi.fn(async () => undefined),
    };
    TestBed.configureTestingModule({
      providers: [
        { provide: WINDOW_WORKSPACES, useValue: workspaces },
        { provide: CONFIRM_DIALOGS, useValue: { confirm: async (request: ConfirmRequest) => (asked.push(request), answer) } },
      ],
    });
  });

  const selected = () =>
    TestBed.inject(WorkspacePanelService)
      .workspaceEntries()
      .filter((e) => e.isSelected)
      .map((e) => e.id);

  it('selects the active workspace until the user moves, and follows the arrows through the columns', () => {
    const panel = TestBed.inject(WorkspacePanelService);
    expect(selected()).toEqual(['A']);
    panel.registerColumnCount(() => 2);
    panel.selectNext('down');
    expect(selected()).toEqual(['C']);
    panel.selectNext('right');
    expect(selected()).toEqual(['B']);
  });

  it('falls back to the active one when the chosen workspace is gone', () => {
    entries.set([entry('D'), entry('A', { isActive: true }), entry('B')]);
    const panel = TestBed.inject(WorkspacePanelService);
    panel.select('B');
    expect(selected()).toEqual(['B']);
    entries.set([entry('D'), entry('A', { isActive: true })]);
    expect(selected()).toEqual(['A']);
  });

  it('the keyboard: Enter restores the selection and dismisses the panel, arrows move', async () => {
    const panel = TestBed.inject(WorkspacePanelService);
    const listeners: ((event: { key: string }) => void)[] = [];
    const dismiss = vi.fn();
    const lifecycle = workspacePanelKeys(panel, {
      registerKeybindListener: (_keys, handler) => void listeners.push(handler as never),
      dismiss,
      showBeside: () => undefined,
      updateBadgeColor: () => undefined,
    });
    lifecycle.onFocus!();
    listeners[0]({ key: 'ArrowRight' });
    expect(selected()).toEqual(['B']);
    listeners[0]({ key: 'Enter' });
    await settle();
    expect(workspaces.restoreWorkspace).toHaveBeenCalledWith('B');
    expect(dismiss).toHaveBeenCalled();
  });

  it('leaves the keys typed into a field to the field: Enter in the workspace dialog saves there', () => {
    const panel = TestBed.inject(WorkspacePanelService);
    let takes: ((event: { target: EventTarget | null }) => boolean) | undefined;
    workspacePanelKeys(panel, {
      registerKeybindListener: (_keys, _handler, accepts) => void (takes = accepts as never),
      dismiss: vi.fn(),
      showBeside: () => undefined,
      updateBadgeColor: () => undefined,
    }).onFocus!();
    const dialog = document.createElement('div');
    dialog.setAttribute('role', 'dialog');
    const input = dialog.appendChild(document.createElement('input'));
    const tile = document.createElement('div');
    expect([input, dialog, tile, null].map((target) => takes!({ target }))).toEqual([false, false, true, true]);
  });

  it.each([
    {
      name: 'deleting with two busy terminals asks, and a yes deletes',
      busy: ['TE1', 'TE3', 'TE4'],
      answer: 'Yes',
      message: '2 terminals are still busy. Do you really want to delete this workspace?',
      deleted: 1,
    },
    {
      name: 'deleting with one busy terminal asks, and a no keeps it',
      busy: ['TE2'],
      answer: 'No',
      message: '1 terminal is still busy. Do you really want to delete this workspace?',
      deleted: 0,
    },
    { name: 'deleting without busy terminals asks nothing', busy: ['TE4'], answer: 'No', message: undefined, deleted: 1 },
  ])('$name', async ({ busy, answer: chosen, message, deleted }) => {
    answer = chosen;
    const facts = TestBed.inject(TerminalFactsHub);
    TestBed.inject(TerminalBusyStateService);
    for (const id of busy) facts.publish(id, { kind: 'busyChanged', isBusy: true });
    await TestBed.inject(WorkspacePanelService).deleteWorkspace('A');
    expect(asked[0]?.message).toBe(message);
    if (message) expect(asked[0]).toMatchObject({ title: 'Running Processes', buttons: ['Yes', 'No'], closable: false, width: '32rem' });
    expect(workspaces.deleteWorkspace).toHaveBeenCalledTimes(deleted);
  });

  it('a terminal stops counting as busy when it goes idle or is removed', () => {
    const facts = TestBed.inject(TerminalFactsHub);
    const busy = TestBed.inject(TerminalBusyStateService);
    facts.publish('TE1', { kind: 'busyChanged', isBusy: true });
    facts.publish('TE2', { kind: 'busyChanged', isBusy: true });
    facts.publish('TE4', { kind: 'busyChanged', isBusy: true });
    expect([busy.getBusyTerminalCount(), busy.getBusyTerminalCountInWorkspace('A')]).toEqual([3, 2]);
    facts.publish('TE1', { kind: 'busyChanged', isBusy: false });
    TestBed.inject(AppBus).publish({ type: 'TerminalRemoved', payload: 'TE2' });
    expect([busy.getBusyTerminalCount(), busy.hasBusyTerminalsInWorkspace('A'), busy.hasBusyTerminalsInWorkspace('B')]).toEqual([1, false, true]);
  });

  it.each([
    { answer: 'Delete', cleared: 1 },
    { answer: 'Cancel', cleared: 0 },
    { answer: undefined, cleared: 0 },
  ])('clearing the restore data with "$answer"', async ({ answer: chosen, cleared }) => {
    answer = chosen;
    await TestBed.inject(WorkspacePanelService).clearRestoreData();
    expect(asked[0]).toMatchObject({ title: 'Delete restore data', buttons: ['Delete', 'Cancel'] });
    expect(workspaces.clearRestoreData).toHaveBeenCalledTimes(cleared);
  });

  it.each([
    { name: '  Build  ', saved: 'Build' },
    { name: '   ', saved: undefined },
  ])('the edit dialog with the name "$name"', ({ name, saved }) => {
    const panel = TestBed.inject(WorkspacePanelService);
    panel.openEditWorkspaceDialog('B');
    expect(panel.editDialog()?.title).toBe('Edit B');
    panel.finishEdit({ ...panel.editDialog()!.draft, name, color: 'red' });
    expect(panel.editDialog()).toBeUndefined();
    if (saved) expect(workspaces.save).toHaveBeenCalledWith({ id: 'B', name: saved, color: 'red', isNew: false });
    else expect(workspaces.save).not.toHaveBeenCalled();
  });

  it.each([
    { action: 'select_workspace_default', restored: ['D'] },
    { action: 'select_workspace_1', restored: ['A'] },
    { action: 'select_workspace_3', restored: ['C'] },
    { action: 'select_workspace_4', restored: [] },
  ])('$action restores $restored', ({ action, restored }) => {
    TestBed.inject(WorkspaceActions);
    TestBed.inject(AppBus).publish(actionEvent({ actionName: action }));
    expect(vi.mocked(workspaces.restoreWorkspace).mock.calls.map(([id]) => id)).toEqual(restored);
  });
});
