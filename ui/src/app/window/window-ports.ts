// What the window's frame, actions and side panels need of the workspaces and their layout, as one small
// contract. The workspace host binds it to the real workspaces; until it does, the window has one default
// workspace and nothing to save, so the frame, the quit answers and the panels work on their own.

import { inject, InjectionToken, signal, Signal } from '@angular/core';
import { Observable, Subject } from 'rxjs';
import { SessionRegistry } from '../terminal/session-registry';

export interface WorkspaceEntry {
  id: string;
  name: string;
  // A colour name of the theme ("green", "blue"...), or nothing for the default colour.
  color?: string;
  isDefault: boolean;
  isActive: boolean;
  isOpen: boolean;
  // Edited since the last save (matters while session restore is off).
  isDirty: boolean;
  autosaveFailed: boolean;
}

export interface WorkspaceDraft {
  id: string;
  name: string;
  color?: string;
  isNew: boolean;
}

// Where a terminal of this window is laid out.
export interface TerminalLocation {
  workspaceId: string;
  tabId: string;
  tabIndex: number;
  // The tab's user title, else its system title.
  tabTitle: string;
  tabColor?: string;
  shellName?: string;
  // The label of the paired machine, for a pane that shows another machine's terminal.
  machine?: string;
}

export interface WindowWorkspaces {
  // The workspaces in list order; the first is the default workspace.
  readonly entries: Signal<readonly WorkspaceEntry[]>;
  // Any change of workspaces, tabs or panes.
  readonly changes$: Observable<void>;
  locate(terminalId: string): TerminalLocation | undefined;
  terminalIdsInWorkspace(workspaceId: string): string[];
  hasTab(workspaceId: string, tabId: string): boolean;
  restoreWorkspace(workspaceId: string): Promise<void>;
  saveWorkspace(workspaceId: string): Promise<void>;
  deleteWorkspace(workspaceId: string): Promise<void>;
  closeWorkspace(workspaceId: string): Promise<void>;
  reorderWorkspaces(draggedId: string, targetId: string): void;
  persistWorkspaceOrder(): Promise<void>;
  clearRestoreData(): Promise<void>;
  newDraft(): WorkspaceDraft;
  // Saves the draft's name and colour; a new one is created and activated.
  save(draft: WorkspaceDraft): Promise<void>;
  persistOpenWorkspaces(): Promise<void>;
  recordAbortedCommands(): Promise<void>;
}

export const DEFAULT_WORKSPACE_ID = 'WS-DEFAULT';
export const WINDOW_TAB_ID = 'TB-WINDOW';

// The stand-in until the workspace host is bound: one default workspace, active and open, whose one tab holds
// the window's terminals.
export function singleWorkspace(terminalIds: () => string[] = () => []): WindowWorkspaces {
  const entries = signal<readonly WorkspaceEntry[]>([
    { id: DEFAULT_WORKSPACE_ID, name: 'Default', isDefault: true, isActive: true, isOpen: true, isDirty: false, autosaveFailed: false },
  ]);
  const nothing = async () => undefined;
  return {
    entries,
    changes$: new Subject<void>(),
    locate: (terminalId) =>
      terminalIds().includes(terminalId) ? { workspaceId: DEFAULT_WORKSPACE_ID, tabId: WINDOW_TAB_ID, tabIndex: 0, tabTitle: '' } : undefined,
    terminalIdsInWorkspace: (workspaceId) => (workspaceId === DEFAULT_WORKSPACE_ID ? terminalIds() : []),
    hasTab: (workspaceId, tabId) => workspaceId === DEFAULT_WORKSPACE_ID && tabId === WINDOW_TAB_ID,
    restoreWorkspace: nothing,
    saveWorkspace: nothing,
    deleteWorkspace: nothing,
    closeWorkspace: nothing,
    reorderWorkspaces: () => undefined,
    persistWorkspaceOrder: nothing,
    clearRestoreData: nothing,
    newDraft: () => ({ id: `WS${Date.now().toString(36)}`, name: '', isNew: true }),
    save: nothing,
    persistOpenWorkspaces: nothing,
    recordAbortedCommands: nothing,
  };
}

export const WINDOW_WORKSPACES = new InjectionToken<WindowWorkspaces>('WindowWorkspaces', {
  providedIn: 'root',
  factory: () => {
    const registry = inject(SessionRegistry);
    return singleWorkspace(() => registry.all().map((entry) => entry.terminalId));
  },
});

// The side menu's hold of the keyboard: while a panel holds it, terminals do not take the focus.
export interface KeyboardHold {
  held(): boolean;
  // Keeps the keyboard in the side panel until the returned release runs.
  hold(): () => void;
}

export const KEYBOARD_HOLD = new InjectionToken<KeyboardHold>('KeyboardHold', {
  providedIn: 'root',
  factory: () => {
    let holds = 0;
    return {
      held: () => holds > 0,
      hold: () => {
        holds++;
        let released = false;
        return () => {
          if (!released) holds--;
          released = true;
        };
      },
    };
  },
});

// A terminal that a paired machine reports, as the remote-machine services know it.
export interface RemoteTerminal {
  machineId: string;
  machineLabel: string;
  workspace?: { id: string; name: string; color?: string; position: number };
  tab?: { title?: string; position: number };
  title?: string;
  cwd?: string;
}

export interface RemoteTerminals {
  find(terminalId: string): RemoteTerminal | undefined;
  readonly changes$: Observable<void>;
}

export const REMOTE_TERMINALS = new InjectionToken<RemoteTerminals>('RemoteTerminals', {
  providedIn: 'root',
  factory: () => ({ find: () => undefined, changes$: new Subject<void>() }),
});
