// What one window knows of pairing and of paired machines: the pairing state (read again on every change, the
// answer to an older read dropped), the connection list of the paired machines' hosts, and the shells running on
// each connected machine, each read by a throttled reader.

import { computed, inject, Injectable, OnDestroy, signal } from '@angular/core';
import { Subject, Subscription } from 'rxjs';
import { HostsService, RemoteState } from '../core/services/hosts-service';
import { PairingService, PairRequest } from '../core/services/pairing-service';
import type { SessionEntry } from '../core/host-records';
import { ErrorReporter } from '../core/error-reporter';
import type { RemoteTerminals } from '../window/window-ports';
import { hostRows, ShellRow, sortedShells } from './remote-model';

export type PairingAvailability =
  | { available: false; reason: string }
  | { available: true; openUntil?: number; nearby: { id: string; name: string }[]; invitation?: string; relayProblem?: string };

export interface PairingRequestView {
  id: number;
  name: string;
  // The six-digit code; absent for a first ask.
  check?: string;
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

@Injectable({ providedIn: 'root' })
export class PairingStore implements OnDestroy {
  private readonly pairing = inject(PairingService);
  private readonly now: () => number = Date.now;
  private readonly reads = signal<{ view?: PairingAvailability; machines: { endpointId: string; name: string }[] }>({ machines: [] });
  private readonly enableFailure = signal<string | undefined>(undefined);
  private readonly subscriptions = new Subscription();
  private lastRead = 0;

  readonly machines = computed(() => this.reads().machines);
  readonly state = computed<PairingAvailability>(() => {
    const failure = this.enableFailure();
    if (failure !== undefined) return { available: false, reason: failure };
    return this.reads().view ?? { available: true, nearby: [] };
  });
  readonly requests$ = new Subject<PairingRequestView & { answer(yes: boolean): void }>();
  readonly requestEnded$ = new Subject<number>();
  // The ids of paired machines heard on the local network, newly or after they had gone quiet.
  readonly found$ = this.pairing.machineFound$;
  // The endpoint ids of machines paired while this window runs, on either side of the pairing.
  readonly paired$ = new Subject<string>();
  private machinesRead = false;

  constructor() {
    this.subscriptions.add(this.pairing.changed$.subscribe(() => void this.refresh()));
    this.subscriptions.add(this.pairing.asked$.subscribe(({ id, name }) => this.requests$.next({ id, name, answer: (yes) => this.answer(id, yes) })));
    this.subscriptions.add(
      this.pairing.request$.subscribe(({ id, name, check }) => this.requests$.next({ id, name, check, answer: (yes) => this.answer(id, yes) })),
    );
    this.subscriptions.add(this.pairing.requestEnded$.subscribe((id) => this.requestEnded$.next(id)));
    void this.refresh();
  }

  ngOnDestroy(): void {
    this.subscriptions.unsubscribe();
  }

  async refresh(): Promise<void> {
    const read = ++this.lastRead;
    try {
      const view = await this.pairing.state();
      if (read !== this.lastRead) return;
      const before = new Set(this.reads().machines.map((machine) => machine.endpointId));
      const added = this.machinesRead ? (view.machines ?? []).filter((machine) => !before.has(machine.endpointId)) : [];
      this.machinesRead = true;
      this.reads.set({
        view: {
          available: true,
          openUntil: view.closesInMs !== undefined && view.closesInMs !== null ? this.now() + view.closesInMs : undefined,
          nearby: view.nearby ?? [],
          invitation: view.invitation ?? undefined,
          relayProblem: view.relayProblem ?? undefined,
        },
        machines: view.machines ?? [],
      });
      for (const machine of added) this.paired$.next(machine.endpointId);
    } catch (error: unknown) {
      if (read !== this.lastRead) return;
      // The list is not known now: the next read is a first one again, not a pairing of every machine.
      this.machinesRead = false;
      this.reads.set({ view: { available: false, reason: messageOf(error) }, machines: [] });
    }
  }

  async enable(relay: string | undefined, relayCaFile?: string): Promise<void> {
    try {
      await this.pairing.enable(relay, relayCaFile);
      this.enableFailure.set(undefined);
    } catch (error: unknown) {
      this.enableFailure.set(messageOf(error));
      throw error;
    }
  }

  async disable(): Promise<void> {
    this.enableFailure.set(undefined);
    await this.pairing.disable();
  }

  setOpen(open: boolean): Promise<void> {
    return this.pairing.setOpen(open);
  }

  async pair(id: string, onRequest: (request: PairRequest & { answer(yes: boolean): void }) => void): Promise<string> {
    const paired = await this.pairing.pair(id, (request) => onRequest({ ...request, answer: (yes) => this.answer(request.id, yes) }));
    return paired.name;
  }

  rename(id: string, name: string): Promise<void> {
    return this.pairing.rename(id, name);
  }

  // True when the other machine took note of the removal.
  remove(id: string): Promise<boolean> {
    return this.pairing.remove(id);
  }

  answer(id: number, confirmed: boolean): void {
    this.pairing.answer(id, confirmed).catch(() => undefined);
  }

  labelOf(id: string): string {
    return this.machines().find((machine) => machine.endpointId === id)?.name ?? 'the other machine';
  }

  nameOf(id: string): string | undefined {
    return this.machines().find((machine) => machine.endpointId === id)?.name;
  }
}

// The connection list of the paired machines' hosts, read at start and on every change.
@Injectable({ providedIn: 'root' })
export class RemoteHosts implements OnDestroy {
  private readonly hosts = inject(HostsService);
  private readonly reporter = inject(ErrorReporter);
  private readonly pairing = inject(PairingStore);
  private readonly subscription: Subscription;
  private lastRead = 0;
  readonly connections = signal<Record<string, RemoteState>>({});
  readonly connections$ = new Subject<Record<string, RemoteState>>();
  readonly rows = computed(() => hostRows(this.pairing.machines(), this.connections()));

  constructor() {
    this.subscription = this.hosts.connectionsChanged$.subscribe(() => void this.refresh());
    void this.refresh();
  }

  ngOnDestroy(): void {
    this.subscription.unsubscribe();
  }

  async refresh(): Promise<void> {
    const read = ++this.lastRead;
    try {
      const connections = await this.hosts.connections();
      if (read !== this.lastRead) return;
      this.connections.set(connections ?? {});
      this.connections$.next(connections ?? {});
    } catch (error: unknown) {
      this.reporter.reportException({ error, handled: true, source: 'RemoteHosts' });
    }
  }
}

export type ShellsOfHost = { status: 'loading' } | { status: 'failed'; reason: string } | { status: 'loaded'; sessions: ShellRow[] };

export interface ReaderTimers {
  set(callback: () => void, ms: number): unknown;
  clear(handle: unknown): void;
  now(): number;
}

const browserTimers: ReaderTimers = {
  set: (callback, ms) => setTimeout(callback, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  now: () => Date.now(),
};

export const READ_SPACING_MS = 500;
export const READ_RETRY_MS = 5000;

// Reads a host's sessions at most once per 500 ms; a trigger during a read asks for one more read after it, and a
// failed read is tried again after 5 s.
export class ThrottledReader<T> {
  private reading = false;
  private again = false;
  private timer?: unknown;
  private last = Number.NEGATIVE_INFINITY;
  private stopped = false;

  constructor(
    private readonly read: () => Promise<T>,
    private readonly done: (result: { ok: true; value: T } | { ok: false; error: unknown }) => void,
    private readonly timers: ReaderTimers = browserTimers,
  ) {}

  trigger(): void {
    if (this.stopped) return;
    if (this.reading) {
      this.again = true;
      return;
    }
    if (this.timer !== undefined) return;
    const wait = this.last + READ_SPACING_MS - this.timers.now();
    if (wait > 0) this.timer = this.timers.set(() => this.run(), wait);
    else void this.run();
  }

  stop(): void {
    this.stopped = true;
    if (this.timer !== undefined) this.timers.clear(this.timer);
    this.timer = undefined;
  }

  private async run(): Promise<void> {
    this.timer = undefined;
    if (this.stopped) return;
    this.reading = true;
    this.last = this.timers.now();
    let failed = false;
    try {
      const value = await this.read();
      if (!this.stopped) this.done({ ok: true, value });
    } catch (error: unknown) {
      failed = true;
      if (!this.stopped) this.done({ ok: false, error });
    } finally {
      this.reading = false;
    }
    if (this.stopped) return;
    if (this.again) {
      this.again = false;
      this.trigger();
    } else if (failed) {
      this.timer = this.timers.set(() => this.run(), READ_RETRY_MS);
    }
  }
}

// The shells of every connected paired machine, and those that paired machines opened on this machine.
@Injectable({ providedIn: 'root' })
export class RemoteSessions implements OnDestroy {
  private readonly hosts = inject(HostsService);
  private readonly pairing = inject(PairingStore);
  private readonly readers = new Map<string, ThrottledReader<SessionEntry[]>>();
  private openedHereReader?: ThrottledReader<SessionEntry[]>;
  private readonly subscription: Subscription;
  private readonly entries = signal<ReadonlyMap<string, SessionEntry[]>>(new Map());
  readonly byHost = signal<ReadonlyMap<string, ShellsOfHost>>(new Map());
  readonly openedHere = signal<ShellRow[]>([]);
  readonly ended$ = new Subject<{ host: string; terminalId: string }>();
  readonly changes$ = new Subject<void>();

  constructor() {
    this.subscription = this.hosts.sessionsChanged$.subscribe((host) => {
      if (host === null) this.openedHereReader?.trigger();
      else this.readers.get(host)?.trigger();
    });
  }

  ngOnDestroy(): void {
    this.subscription.unsubscribe();
    for (const reader of this.readers.values()) reader.stop();
    this.openedHereReader?.stop();
  }

  // Follows the connection list: a reader for each connected machine, none for the others.
  follow(connected: readonly string[]): void {
    const wanted = new Set(connected);
    for (const [host, reader] of this.readers) {
      if (wanted.has(host)) continue;
      reader.stop();
      this.readers.delete(host);
      this.update(host, undefined, undefined);
    }
    for (const host of wanted) {
      if (this.readers.has(host)) continue;
      this.update(host, { status: 'loading' }, undefined);
      const reader = new ThrottledReader(
        () => this.hosts.sessions(host),
        (result) => {
          if (result.ok) this.loaded(host, result.value);
          else this.update(host, { status: 'failed', reason: messageOf(result.error) }, this.entries().get(host));
        },
      );
      this.readers.set(host, reader);
      reader.trigger();
    }
  }

  find(terminalId: string): { host: string; entry: SessionEntry } | undefined {
    for (const [host, entries] of this.entries()) {
      const entry = entries.find((candidate) => candidate.terminalId === terminalId);
      if (entry) return { host, entry };
    }
    return undefined;
  }

  // While the panel is open: the sessions of this machine's host that a paired machine opened.
  followOpenedHere(on: boolean): void {
    if (!on) {
      this.openedHereReader?.stop();
      this.openedHereReader = undefined;
      this.openedHere.set([]);
      return;
    }
    if (this.openedHereReader) return;
    this.openedHereReader = new ThrottledReader(
      () => this.hosts.sessions(undefined),
      (result) => {
        if (!result.ok) return;
        const opened = result.value.filter((entry) => entry.openedBy);
        this.openedHere.set(sortedShells(opened, (id) => this.pairing.nameOf(id)));
      },
    );
    this.openedHereReader.trigger();
  }

  private loaded(host: string, sessions: SessionEntry[]): void {
    const before = this.entries().get(host) ?? [];
    const now = new Set(sessions.map((entry) => entry.terminalId));
    for (const entry of before) if (!now.has(entry.terminalId)) this.ended$.next({ host, terminalId: entry.terminalId });
    this.update(host, { status: 'loaded', sessions: sortedShells(sessions, (id) => this.pairing.nameOf(id)) }, sessions);
  }

  private update(host: string, shells: ShellsOfHost | undefined, entries: SessionEntry[] | undefined): void {
    const byHost = new Map(this.byHost());
    const all = new Map(this.entries());
    if (shells) byHost.set(host, shells);
    else byHost.delete(host);
    if (entries) all.set(host, entries);
    else all.delete(host);
    this.byHost.set(byHost);
    this.entries.set(all);
    this.changes$.next();
  }
}

// The remote terminals as the terminal services for side panels know them.
export function remoteTerminalsPort(sessions: RemoteSessions, pairing: PairingStore): RemoteTerminals {
  return {
    changes$: sessions.changes$,
    find: (terminalId) => {
      const found = sessions.find(terminalId);
      if (!found) return undefined;
      const placement = found.entry.placement ?? {};
      return {
        machineId: found.host,
        machineLabel: pairing.labelOf(found.host),
        workspace: placement.workspace
          ? {
              id: placement.workspace.id,
              name: placement.workspace.name,
              color: placement.workspace.color ?? undefined,
              position: placement.workspace.position,
            }
          : undefined,
        tab: placement.tab ? { title: placement.tab.title, position: placement.tab.position } : undefined,
        title: placement.title ?? undefined,
        cwd: placement.directory ?? undefined,
      };
    },
  };
}
