import { signal } from '@angular/core';
import { describe, expect, it } from 'vitest';
import { terminalPlaces } from './window-composition';
import { TerminalLocation, WorkspaceEntry } from '../window/window-ports';

describe('the place of a terminal that a question names', () => {
  const work: WorkspaceEntry = { id: 'W1', name: 'Work', isDefault: false, isActive: true, isOpen: true, isDirty: false, autosaveFailed: false };
  const located: Record<string, TerminalLocation> = {
    titled: { workspaceId: 'W1', tabId: 'T1', tabIndex: 0, tabTitle: 'build' },
    untitled: { workspaceId: 'W1', tabId: 'T2', tabIndex: 1, tabTitle: '' },
    orphan: { workspaceId: 'gone', tabId: 'T3', tabIndex: 0, tabTitle: 'x' },
  };
  const places = terminalPlaces({ entries: signal([work]), locate: (id) => located[id] });
  const cases: { terminal: string; place: ReturnType<typeof places> }[] = [
    { terminal: 'titled', place: { tabTitle: 'build', tabPosition: 1, workspaceName: 'Work' } },
    { terminal: 'untitled', place: { tabTitle: undefined, tabPosition: 2, workspaceName: 'Work' } },
    { terminal: 'orphan', place: undefined },
    { terminal: 'unknown', place: undefined },
  ];
  for (const c of cases) it(c.terminal, () => expect(places(c.terminal)).toEqual(c.place));
});
