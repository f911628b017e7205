// What side panels and dialogs learn about any terminal id, and how they bring one forward: its activity
// (busy, ended, folder, title), its placement (workspace, tab, machine) and the navigation to it.

import { inject, Injectable } from '@angular/core';
import { filter, map, merge, Observable, share } from 'rxjs';
import { AppBus } from '../core/app-bus';
import { newId } from '../core/ids';
import { TerminalFactsHub } from './terminal-facts';
import { KEYBOARD_HOLD, KeyboardHold, REMOTE_TERMINALS, RemoteTerminals, WINDOW_WORKSPACES, WindowWorkspaces } from './window-ports';

export interface TerminalPlacement {
  workspaceId: string;
  workspaceName: string;
  workspaceColor: string;
  workspacePosition: number;
  tabTitle: string;
  tabColor?: string;
  tabIndex: number;
  machine?: string;
}

export const DEFAULT_WORKSPACE_COLOR = 'green';
// Other machines' workspaces sort after every local one.
export const REMOTE_POSITION_BASE = 1_000_000;

@Injectable({ providedIn: 'root' })
export class TerminalActivity {
  private readonly cwds = new Map<string, string>();
  private readonly titles = new Map<string, string>();
  private readonly remote: RemoteTerminals = inject(REMOTE_TERMINALS);
  private readonly facts = inject(TerminalFactsHub).facts$.pipe(share());

  readonly activity$: Observable<{ terminalId: string; isBusy: boolean }> = this.facts.pipe(
    filter((fact) => fact.kind === 'busyChanged'),
    map((fact) => ({ terminalId: fact.terminalId, isBusy: fact.kind === 'busyChanged' && fact.isBusy })),
  );
  readonly terminated$: Observable<string> = inject(AppBus)
    .on$('TerminalRemoved')
    .pipe(
      map((message) => (typeof message.payload === 'string' ? message.payload : (message.payload as { terminalId?: string } | undefined)?.terminalId)),
      filter((id): id is string => typeof id === 'string'),
    );
  readonly cwdChanges$: Observable<{ terminalId: string; cwd: string }>;
  readonly titleChanges$: Observable<{ terminalId: string; title: string }>;

  constructor() {
    inject(TerminalFactsHub).facts$.subscribe((fact) => {
      if (fact.kind === 'cwdReported') this.cwds.set(fact.terminalId, fact.cwd);
      if (fact.kind === 'titleChanged') this.titles.set(fact.terminalId, fact.title);
    });
    inject(AppBus).listen('TerminalRemoved', (message) => {
      const id = typeof message.payload === 'string' ? message.payload : (message.payload as { terminalId?: string } | undefined)?.terminalId;
      if (id) {
        this.cwds.delete(id);
        this.titles.delete(id);
      }
    });
    this.cwdChanges$ = this.facts.pipe(
      filter((fact) => fact.kind === 'cwdReported'),
      map((fact) => ({ terminalId: fact.terminalId, cwd: fact.kind === 'cwdReported' ? fact.cwd : '' })),
    );
    this.titleChanges$ = this.facts.pipe(
      filter((fact) => fact.kind === 'titleChanged'),
      map((fact) => ({ terminalId: fact.terminalId, title: fact.kind === 'titleChanged' ? fact.title : '' })),
    );
  }

  getCwd(terminalId: string): string | undefined {
    const local = this.cwds.get(terminalId);
    if (local) return local;
    return this.remote.find(terminalId)?.cwd || undefined;
  }

  getTitle(terminalId: string): string | undefined {
    return this.titles.get(terminalId) ?? this.remote.find(terminalId)?.title;
  }
}

export function placementOf(
  terminalId: string,
  workspaces: Pick<WindowWorkspaces, 'entries' | 'locate'>,
  remote: Pick<RemoteTerminals, 'find'>,
): TerminalPlacement | undefined {
  const local = workspaces.locate(terminalId);
  if (local) {
    const entries = workspaces.entries();
    const position = entries.findIndex((entry) => entry.id === local.workspaceId);
    const workspace = entries[position];
    return {
      workspaceId: local.workspaceId,
      workspaceName: workspace?.name ?? '',
      workspaceColor: workspace?.color ?? DEFAULT_WORKSPACE_COLOR,
      workspacePosition: position,
      tabTitle: local.tabTitle,
      ...(local.tabColor ? { tabColor: local.tabColor } : {}),
      tabIndex: local.tabIndex,
      ...(local.machine ? { machine: local.machine } : {}),
    };
  }
  const other = remote.find(terminalId);
  if (!other) return undefined;
  return {
    workspaceId: `${other.machineId}:${other.workspace?.id ?? ''}`,
    workspaceName: other.workspace ? `${other.machineLabel}: ${other.workspace.name}` : other.machineLabel,
    workspaceColor: other.workspace?.color ?? DEFAULT_WORKSPACE_COLOR,
    workspacePosition: REMOTE_POSITION_BASE + (other.workspace?.position ?? REMOTE_POSITION_BASE),
    tabTitle: other.tab?.title || other.title || '',
    tabIndex: other.tab?.position ?? 0,
    machine: other.machineLabel,
  };
}

export interface PlacedItem {
  placement?: Pick<TerminalPlacement, 'workspaceId' | 'workspacePosition' | 'tabIndex'>;
}

// Groups a panel's items by workspace: groups by workspace position, items by tab index, unknown last.
export function groupByWorkspace<T extends PlacedItem>(items: readonly T[]): { workspaceId: string | undefined; items: T[] }[] {
  const groups = new Map<string | undefined, T[]>();
  for (const item of items) {
    const id = item.placement?.workspaceId;
    groups.set(id, [...(groups.get(id) ?? []), item]);
  }
  const last = (value: number | undefined) => value ?? Number.POSITIVE_INFINITY;
  return [...groups.entries()]
    .map(([workspaceId, grouped]) => ({
      workspaceId,
      items: [...grouped].sort((a, b) => last(a.placement?.tabIndex) - last(b.placement?.tabIndex)),
    }))
    .sort((a, b) => last(a.items[0]?.placement?.workspacePosition) - last(b.items[0]?.placement?.workspacePosition));
}

@Injectable({ providedIn: 'root' })
export class TerminalPlacements {
  private readonly workspaces = inject(WINDOW_WORKSPACES);
  private readonly remote = inject(REMOTE_TERMINALS);
  readonly changes$: Observable<void> = merge(this.workspaces.changes$, this.remote.changes$);

  getPlacement(terminalId: string): TerminalPlacement | undefined {
    return placementOf(terminalId, this.workspaces, this.remote);
  }
}

export interface NavigationDeps {
  bus: AppBus;
  workspaces: Pick<WindowWorkspaces, 'locate' | 'restoreWorkspace'>;
  remote: Pick<RemoteTerminals, 'find'>;
  keyboard: Pick<KeyboardHold, 'hold'>;
  // The turn after which a pane that was just laid out can take the focus.
  defer?: (step: () => void) => void;
}

export class Navigation {
  constructor(private readonly deps: NavigationDeps) {}

  // Restores the terminal's workspace, selects its tab and then focuses its pane.
  async navigateToTerminal(terminalId: string): Promise<void> {
    await this.bringForward(terminalId);
  }

  // As navigateToTerminal, with the keyboard kept in the side panel.
  async showTerminal(terminalId: string): Promise<void> {
    const release = this.deps.keyboard.hold();
    try {
      await this.bringForward(terminalId, release);
    } catch (error: unknown) {
      release();
      throw error;
    }
  }

  // Opens a new active tab in the terminal's workspace, in the given folder with the terminal's shell.
  async openTabAt(directory: string, terminalId: string): Promise<void> {
    const local = this.deps.workspaces.locate(terminalId);
    if (!local || local.machine) {
      if (local?.machine || this.deps.remote.find(terminalId)) throw new Error('The folder is on another machine');
      throw new Error(`No terminal ${terminalId} in this window`);
    }
    const release = this.deps.keyboard.hold();
    try {
      await this.deps.workspaces.restoreWorkspace(local.workspaceId);
      this.deps.bus.publish({
        type: 'CreateTab',
        payload: { tabId: newId('TB'), pane: { shellName: local.shellName, workingDir: directory }, isActive: true },
      });
    } finally {
      (this.deps.defer ?? ((step) => setTimeout(step, 0)))(release);
    }
  }

  private async bringForward(terminalId: string, afterFocus?: () => void): Promise<void> {
    const local = this.deps.workspaces.locate(terminalId);
    if (!local) {
      afterFocus?.();
      return;
    }
    await this.deps.workspaces.restoreWorkspace(local.workspaceId);
    this.deps.bus.publish({ type: 'SelectTab', payload: local.tabId });
    (this.deps.defer ?? ((step) => setTimeout(step, 0)))(() => {
      this.deps.bus.publish({ type: 'FocusTerminal', payload: terminalId });
      afterFocus?.();
    });
  }
}

@Injectable({
  providedIn: 'root',
  useFactory: () =>
    new TerminalNavigation({
      bus: inject(AppBus),
      workspaces: inject(WINDOW_WORKSPACES),
      remote: inject(REMOTE_TERMINALS),
      keyboard: inject(KEYBOARD_HOLD),
    }),
})
export class TerminalNavigation extends Navigation {}
