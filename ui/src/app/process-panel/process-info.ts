// The process information of the bound terminal: its shell's process tree polled every 2 seconds while the
// panel is open, the filter over names and process ids, the formatting of memory and run time, and the ending
// of a process with what it started.
//
// Page thread; one per window.

import { DestroyRef, inject, Injectable, Injector, signal } from '@angular/core';
import { GridListService } from '../panes/grid-list.service';
import { Subscription } from 'rxjs';
import { ProcessDetails, ProcessTreeSnapshot } from '../core/services/process-commands';
import { BoundSession, BoundSessionService, BoundSessionTracker } from './bound-session';
import { SideMenuLifecycle } from '../features/feature-definition';

export const POLL_MS = 2000;

export interface ProcessNode {
  process: ProcessDetails;
  children: ProcessNode[];
}

// The descendants hung under their parents; the top nodes are the root's children. A descendant whose parent
// is not in the snapshot is left out.
export function processForest(snapshot: ProcessTreeSnapshot): ProcessNode[] {
  const nodes = new Map<number, ProcessNode>();
  for (const process of snapshot.descendants) nodes.set(process.processId, { process, children: [] });
  const top: ProcessNode[] = [];
  for (const node of nodes.values()) {
    const parent = node.process.parentProcessId;
    if (parent === snapshot.rootProcessId) top.push(node);
    else if (parent !== null && parent !== node.process.processId) nodes.get(parent)?.children.push(node);
  }
  return top;
}

// Keeps a node that matches whole, and a node that does not with only its matching descendants.
export function filterForest(nodes: readonly ProcessNode[], query: string): ProcessNode[] {
  const term = query.trim().toLowerCase();
  if (!term) return [...nodes];
  const matches = (process: ProcessDetails) => process.name.toLowerCase().includes(term) || String(process.processId).includes(term);
  const walk = (list: readonly ProcessNode[]): ProcessNode[] =>
    list.flatMap((node) => {
      if (matches(node.process)) return [node];
      const children = walk(node.children);
      return children.length > 0 ? [{ process: node.process, children }] : [];
    });
  return walk(nodes);
}

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

export function formatMemory(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined || !Number.isFinite(bytes) || bytes < 0) return '-';
  if (bytes === 0) return '0 B';
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${value.toFixed(value >= 10 ? 1 : 2)} ${UNITS[unit]}`;
}

export function formatRuntime(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds) || seconds < 0) return '-';
  const whole = Math.floor(seconds);
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = whole % 60;
  if (h > 0) return `${h}h ${m}m ${s}s`;
  if (m > 0) return `${m}m ${s}s`;
  return `${s}s`;
}

export function totalMemory(snapshot: ProcessTreeSnapshot): number {
  return [snapshot.rootProcess, ...snapshot.descendants].reduce((sum, process) => sum + (process.memoryBytes > 0 ? process.memoryBytes : 0), 0);
}

export const FLAGGED_STATUSES = new Set(['Zombie', 'Dead', 'Stopped']);

export interface ProcessInfoState {
  binding: BoundSession;
  held: boolean;
  snapshot?: ProcessTreeSnapshot;
  loading: boolean;
  hasError: boolean;
  terminating: ReadonlySet<number>;
  terminationFailure?: { terminalId: string; processId: number };
}

export interface PollTimers {
  every(ms: number, tick: () => void): () => void;
}

const browserTimers: PollTimers = {
  every: (ms, tick) => {
    const handle = setInterval(tick, ms);
    return () => clearInterval(handle);
  },
};

export class ProcessInfoModel {
  readonly state = signal<ProcessInfoState>({ binding: { status: 'unbound' }, held: false, loading: false, hasError: false, terminating: new Set() });
  private subscription?: Subscription;
  private stopPolling?: () => void;
  private generation = 0;

  constructor(
    private readonly bound: Pick<BoundSessionTracker, 'boundSession$' | 'hold' | 'release'>,
    private readonly timers: PollTimers = browserTimers,
    private readonly beforeStart?: () => void,
  ) {}

  start(): void {
    if (this.subscription) return;
    this.beforeStart?.();
    this.subscription = this.bound.boundSession$.subscribe((binding) => this.rebind(binding));
  }

  stop(): void {
    this.subscription?.unsubscribe();
    this.subscription = undefined;
    this.cancelPolling();
    if (this.state().held) this.bound.release();
  }

  toggleHold(): void {
    if (this.state().held) this.bound.release();
    else this.bound.hold();
  }

  async terminate(processId: number): Promise<void> {
    const { binding, terminating } = this.state();
    if (binding.status !== 'active' || terminating.has(processId)) return;
    const terminalId = binding.handle.identity.terminalId;
    this.patch({ terminationFailure: undefined, terminating: new Set([...terminating, processId]) });
    try {
      await binding.handle.terminateProcess(processId);
    } catch {
      this.patch({ terminationFailure: { terminalId, processId } });
    } finally {
      const next = new Set(this.state().terminating);
      next.delete(processId);
      this.patch({ terminating: next });
    }
  }

  // The failure to show: only while the same terminal is bound.
  shownFailure(): number | undefined {
    const { binding, terminationFailure } = this.state();
    if (!terminationFailure || binding.status === 'unbound') return undefined;
    const terminalId = binding.status === 'active' ? binding.handle.identity.terminalId : binding.identity.terminalId;
    return terminationFailure.terminalId === terminalId ? terminationFailure.processId : undefined;
  }

  private rebind(binding: BoundSession): void {
    this.cancelPolling();
    const held = binding.status === 'active' && binding.handle.mode === 'held';
    if (binding.status !== 'active') {
      this.patch({ binding, held, snapshot: undefined, loading: false, hasError: false });
      return;
    }
    const previous = this.state().binding;
    const sameTerminal =
      previous.status === 'active' &&
      previous.handle.identity.terminalId === binding.handle.identity.terminalId &&
      previous.handle.identity.sessionToken === binding.handle.identity.sessionToken;
    this.patch({ binding, held, hasError: false, ...(sameTerminal ? {} : { snapshot: undefined }) });
    const generation = ++this.generation;
    let running = false;
    const load = async () => {
      if (running) return;
      running = true;
      this.patch({ loading: true });
      try {
        const snapshot = await binding.handle.processTree();
        if (generation === this.generation) this.patch({ snapshot, hasError: false });
      } catch {
        if (generation === this.generation) this.patch({ hasError: true });
      } finally {
        running = false;
        if (generation === this.generation) this.patch({ loading: false });
      }
    };
    void load();
    this.stopPolling = this.timers.every(POLL_MS, () => void load());
  }

  private cancelPolling(): void {
    this.generation++;
    this.stopPolling?.();
    this.stopPolling = undefined;
  }

  private patch(change: Partial<ProcessInfoState>): void {
    this.state.set({ ...this.state(), ...change });
  }
}

@Injectable({
  providedIn: 'root',
  useFactory: () => {
    const bound = inject(BoundSessionService);
    const injector = inject(Injector);
    const model = new ProcessInfoService(bound, browserTimers, () => bound.noticeFocus(injector.get(GridListService).getFocusedTerminalId()));
    inject(DestroyRef).onDestroy(() => model.stop());
    return model;
  },
})
export class ProcessInfoService extends ProcessInfoModel {}

// The panel's side-menu hooks: the tree is polled only while the panel is open. The service, with the bound
// session and the command runs behind it, is made when the panel first opens: the window's start does not.
export function processInfoLifecycle(service: () => Pick<ProcessInfoService, 'start' | 'stop'>): SideMenuLifecycle {
  let made: Pick<ProcessInfoService, 'start' | 'stop'> | undefined;
  return { onOpen: () => (made ??= service()).start(), onClose: () => made?.stop() };
}
