// Tells the terminal hosts where each running terminal of this window sits (workspace, tab, splits, title,
// folder), so that their other clients (paired machines, agents) know it. Sends are debounced by 250 ms after
// any change; an unchanged placement is not sent again, and a failed send is forgotten so that the next change
// retries.
//
// Page thread; one per window. It starts once the window is past its first prompt: its first send gives every
// terminal's place as it is then, so that no place taken before is lost, and the first shell does not wait for it.

import { DestroyRef, inject, Injectable } from '@angular/core';
import { merge, Observable, Subscription } from 'rxjs';
import type { SessionPlacement } from '../core/host-records';
import { PtyTransport } from '../core/services/pty-transport';
import { FirstPromptLoads } from '../core/first-prompt-loads';
import { GridListService } from '../panes/grid-list.service';
import { SessionRegistry } from '../terminal/session-registry';
import { TerminalActivity } from '../window/terminal-services';
import { WINDOW_WORKSPACES } from '../window/window-ports';

export const PLACEMENT_DEBOUNCE_MS = 250;

export interface PlacedTerminal {
  terminalId: string;
  // The paired machine that runs it; none for this machine.
  host?: string;
}

export interface PlacementDeps {
  // The running (or taken-over) terminals whose place this window publishes.
  terminals(): readonly PlacedTerminal[];
  placementOf(terminal: PlacedTerminal): SessionPlacement | undefined;
  changes$: Observable<unknown>;
  send(host: string | undefined, terminalId: string, placement: SessionPlacement): Promise<void>;
  timers?: { set(run: () => void, ms: number): unknown; clear(handle: unknown): void };
}

export class PlacementPublisherModel {
  private readonly sent = new Map<string, string>();
  private timer?: unknown;
  private subscription?: Subscription;
  private readonly timers: NonNullable<PlacementDeps['timers']>;

  constructor(private readonly deps: PlacementDeps) {
    this.timers = deps.timers ?? { set: (run, ms) => setTimeout(run, ms), clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>) };
  }

  start(): void {
    this.subscription ??= this.deps.changes$.subscribe(() => this.schedule());
    this.schedule();
  }

  stop(): void {
    this.subscription?.unsubscribe();
    this.subscription = undefined;
    if (this.timer !== undefined) this.timers.clear(this.timer);
    this.timer = undefined;
  }

  private schedule(): void {
    if (this.timer !== undefined) this.timers.clear(this.timer);
    this.timer = this.timers.set(() => {
      this.timer = undefined;
      this.publish();
    }, PLACEMENT_DEBOUNCE_MS);
  }

  publish(): void {
    const present = new Set<string>();
    for (const terminal of this.deps.terminals()) {
      const key = `${terminal.host ?? ''}\u0000${terminal.terminalId}`;
      present.add(key);
      const placement = this.deps.placementOf(terminal);
      if (!placement) continue;
      const text = JSON.stringify(placement);
      if (this.sent.get(key) === text) continue;
      this.sent.set(key, text);
      this.deps.send(terminal.host, terminal.terminalId, placement).catch(() => {
        if (this.sent.get(key) === text) this.sent.delete(key);
      });
    }
    for (const key of [...this.sent.keys()]) if (!present.has(key)) this.sent.delete(key);
  }
}

@Injectable({
  providedIn: 'root',
  useFactory: () => {
    const registry = inject(SessionRegistry);
    const grids = inject(GridListService);
    const workspaces = inject(WINDOW_WORKSPACES);
    const activity = inject(TerminalActivity);
    const transport = inject(PtyTransport);
    const publisher = new PlacementPublisher({
      terminals: () =>
        registry
          .all()
          .filter((entry) => entry.host.runtime.kind === 'running' || entry.host.runtime.kind === 'takenOver')
          .map((entry) => {
            const host = grids.findHostByTerminalId(entry.terminalId);
            return host ? { terminalId: entry.terminalId, host } : { terminalId: entry.terminalId };
          }),
      placementOf: (terminal) => {
        const title = activity.getTitle(terminal.terminalId) ?? null;
        const directory = activity.getCwd(terminal.terminalId) ?? null;
        // A terminal of another machine that this window shows: only its title and folder.
        if (terminal.host !== undefined) return { splits: [], title, directory };
        const place = workspaces.locate(terminal.terminalId);
        if (!place) return undefined;
        const entries = workspaces.entries();
        const position = entries.findIndex((entry) => entry.id === place.workspaceId);
        const workspace = entries[position];
        return {
          workspace: { id: place.workspaceId, name: workspace?.name ?? '', position: Math.max(0, position), color: workspace?.color ?? null },
          tab: { id: place.tabId, title: place.tabTitle, position: place.tabIndex },
          splits: grids.findSplitsByTerminalId(terminal.terminalId),
          title,
          directory,
        };
      },
      changes$: merge(workspaces.changes$, grids.changed$, activity.titleChanges$, activity.cwdChanges$, registry.registered$),
      send: (host, terminalId, placement) => transport.place(host, terminalId, placement),
    });
    let stopped = false;
    inject(FirstPromptLoads).afterFirstPrompt(() => stopped || publisher.start());
    inject(DestroyRef).onDestroy(() => {
      stopped = true;
      publisher.stop();
    });
    return publisher;
  },
})
export class PlacementPublisher extends PlacementPublisherModel {}
