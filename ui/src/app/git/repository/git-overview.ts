// One small tile per terminal of the window for the git panel's list of repositories: the repository root of
// the terminal's directory, its branch, head and change counts, and where the terminal sits. Tiles of one
// repository in one workspace are grouped. Runs only while started (the git panel is open).
//
// Page thread. One read per terminal at a time; a machine that has not answered yet is asked by one terminal
// after the other, so that a machine without git is found missing before its other terminals ask too.

import { computed, inject, Injectable, signal } from '@angular/core';
import { toObservable } from '@angular/core/rxjs-interop';
import { distinctUntilChanged, filter, fromEvent, map, Observable } from 'rxjs';
import { TerminalActivity, TerminalPlacement, TerminalPlacements } from '../../window/terminal-services';
import { changeCounts, classifyRootFailure, parseStatus, sameFolder } from '../parsers/git-parsers';
import { queries, READ_TIMEOUT_MS } from '../parsers/git-queries';
import { ChangeCounts } from '../parsers/git-records';
import { gitRun, gitRunOutcome, machineKeyOf } from '../runs/git-run';
import { GIT_SESSIONS, GitSessions } from '../runs/git-sessions';
import { GitAvailability } from './git-availability';
import { GitRepository } from './git-repository';

export interface RepositoryTile {
  terminalId: string;
  machine: string;
  root: string;
  branch?: string;
  sha?: string;
  counts: ChangeCounts;
  placement?: TerminalPlacement;
}

export interface RepositoryGroup extends RepositoryTile {
  terminalIds: string[];
  tabs: (TerminalPlacement & { terminalIds: string[] })[];
}

export interface GitOverviewDeps {
  sessions: Pick<GitSessions, 'sessions$' | 'sessions' | 'get' | 'bound'>;
  cwdReports$: Observable<{ terminalId: string }>;
  activity$: Observable<{ terminalId: string; isBusy: boolean }>;
  focus$: Observable<unknown>;
  explicitRefreshes$: Observable<void>;
  // The shown repository's head moved (a checkout from the panel, a commit): the tiles of its root are read again.
  headChanges$?: Observable<{ root: string }>;
  placements: { getPlacement(terminalId: string): TerminalPlacement | undefined; changes$: Observable<void> };
  availability: GitAvailability;
}

// Tiles in groups of workspace, machine and root; tiles enter by tab position, those without a place last.
export function groupTiles(tiles: readonly RepositoryTile[]): RepositoryGroup[] {
  const position = (tile: RepositoryTile) => tile.placement?.tabIndex ?? Number.POSITIVE_INFINITY;
  const sorted = [...tiles].sort((a, b) => position(a) - position(b));
  const groups = new Map<string, RepositoryGroup>();
  for (const tile of sorted) {
    const key = [tile.placement?.workspaceId ?? '', tile.machine, tile.root].join('\0');
    let group = groups.get(key);
    if (!group) {
      group = { ...tile, terminalIds: [], tabs: [] };
      groups.set(key, group);
    }
    group.terminalIds.push(tile.terminalId);
    if (tile.placement) {
      const tab = group.tabs.find((entry) => entry.tabIndex === tile.placement?.tabIndex);
      if (tab) tab.terminalIds.push(tile.terminalId);
      else group.tabs.push({ ...tile.placement, terminalIds: [tile.terminalId] });
    }
  }
  return [...groups.values()];
}

interface InFlight {
  again: boolean;
  done: Promise<void>;
}

export class GitOverviewModel {
  readonly tiles = signal<ReadonlyMap<string, RepositoryTile>>(new Map());
  readonly groups = computed(() => groupTiles([...this.tiles().values()]));

  private active = false;
  private known = new Set<string>();
  private readonly answered = new Set<string>();
  private readonly inFlight = new Map<string, InFlight>();
  private readonly probes = new Map<string, Promise<void>>();

  constructor(private readonly deps: GitOverviewDeps) {
    deps.sessions.sessions$.subscribe((terminals) => {
      const ids = new Set(terminals.map((terminal) => terminal.terminalId));
      for (const id of this.tiles().keys()) if (!ids.has(id)) this.drop(id);
      const fresh = [...ids].filter((id) => !this.known.has(id));
      this.known = ids;
      for (const id of fresh) void this.refreshTerminal(id);
    });
    deps.cwdReports$.subscribe(({ terminalId }) => void this.refreshTerminal(terminalId));
    deps.activity$.subscribe(({ terminalId, isBusy }) => {
      if (!isBusy) void this.refreshTerminal(terminalId);
    });
    deps.focus$.subscribe(() => void this.refreshAll());
    deps.explicitRefreshes$.subscribe(() => {
      const bound = deps.sessions.bound();
      if (bound) void this.refreshTerminal(bound.terminalId);
    });
    deps.headChanges$?.subscribe(({ root }) => {
      for (const tile of this.tiles().values()) if (sameFolder(tile.root, root)) void this.refreshTerminal(tile.terminalId);
    });
    deps.placements.changes$.subscribe(() => {
      const tiles = new Map<string, RepositoryTile>();
      for (const [id, tile] of this.tiles()) tiles.set(id, { ...tile, placement: deps.placements.getPlacement(id) });
      this.tiles.set(tiles);
    });
  }

  start(): void {
    if (this.active) return;
    this.active = true;
    void this.refreshAll();
  }

  stop(): void {
    this.active = false;
  }

  // Every terminal: those of machines that answered before at once, the others one after the other per
  // machine.
  async refreshAll(explicit = false): Promise<void> {
    if (explicit) this.deps.availability.clear();
    await Promise.all(this.deps.sessions.sessions().map((terminal) => this.refreshTerminal(terminal.terminalId)));
  }

  async refreshTerminal(terminalId: string): Promise<void> {
    if (!this.active) return;
    const terminal = this.deps.sessions.get(terminalId);
    if (!terminal) return this.drop(terminalId);
    const machine = machineKeyOf(terminal.shellContext);
    if (this.deps.availability.has(machine)) return;
    if (this.answered.has(machine) || this.inFlight.has(terminalId)) return this.readOnce(terminalId);
    const probe = this.probes.get(machine);
    if (probe) {
      // Another terminal asks this machine first; what it finds decides whether this one asks at all.
      await probe;
      return this.refreshTerminal(terminalId);
    }
    const read = this.readOnce(terminalId);
    const settled = read.then(
      () => undefined,
      () => undefined,
    );
    this.probes.set(machine, settled);
    void settled.then(() => {
      if (this.probes.get(machine) === settled) this.probes.delete(machine);
    });
    return read;
  }

  private readOnce(terminalId: string): Promise<void> {
    const running = this.inFlight.get(terminalId);
    if (running) {
      running.again = true;
      return running.done;
    }
    const entry: InFlight = { again: false, done: Promise.resolve() };
    this.inFlight.set(terminalId, entry);
    entry.done = (async () => {
      try {
        do {
          entry.again = false;
          await this.read(terminalId);
        } while (entry.again);
      } finally {
        this.inFlight.delete(terminalId);
      }
    })();
    return entry.done;
  }

  // The terminal to go to for a folder (a worktree): a terminal on the asking terminal's machine whose
  // repository root is that folder, in the asking terminal's workspace when there is one.
  async terminalInFolder(folder: string, askingTerminalId: string): Promise<string | undefined> {
    let answer = this.pick(folder, askingTerminalId);
    for (let round = 0; answer !== undefined && round < 5; round++) {
      await this.refreshTerminal(answer);
      const again = this.pick(folder, askingTerminalId);
      if (again === answer) return answer;
      answer = again;
    }
    return answer;
  }

  private pick(folder: string, askingTerminalId: string): string | undefined {
    const asking = this.deps.sessions.get(askingTerminalId);
    const machine = machineKeyOf(asking?.shellContext);
    const workspace = this.deps.placements.getPlacement(askingTerminalId)?.workspaceId;
    const matching = this.groups().filter((group) => group.machine === machine && sameFolder(group.root, folder));
    const chosen = matching.find((group) => workspace !== undefined && group.placement?.workspaceId === workspace) ?? matching[0];
    return chosen?.terminalIds[0];
  }

  private async read(terminalId: string): Promise<void> {
    const terminal = this.deps.sessions.get(terminalId);
    if (!terminal) return this.drop(terminalId);
    const machine = machineKeyOf(terminal.shellContext);
    if (this.deps.availability.has(machine)) return;
    const outcome = await gitRunOutcome(terminal, queries.toplevel(), { timeoutMs: READ_TIMEOUT_MS });
    if (outcome.status === 'rejected') return this.drop(terminalId);
    this.answered.add(machine);
    const top = outcome.result;
    const root = top.stdout.trim();
    if (top.exitCode !== 0 || root === '') {
      if (top.exitCode !== 0 && classifyRootFailure(top.exitCode, top.stderr) === 'not_installed') this.deps.availability.add(machine);
      return this.drop(terminalId);
    }
    const inRoot = (args: string[]) => gitRun(terminal, ['-C', root, ...args], { timeoutMs: READ_TIMEOUT_MS });
    const [branch, sha, status] = await Promise.all([inRoot(queries.headBranch()), inRoot(queries.headCommit()), inRoot(queries.status())]);
    if (!branch || !sha || !status || status.exitCode !== 0 || !this.deps.sessions.get(terminalId)) return this.drop(terminalId);
    const tile: RepositoryTile = { terminalId, machine, root, counts: changeCounts(parseStatus(status.stdout)) };
    if (branch.exitCode === 0 && branch.stdout.trim()) tile.branch = branch.stdout.trim();
    if (sha.exitCode === 0 && sha.stdout.trim()) tile.sha = sha.stdout.trim();
    const placement = this.deps.placements.getPlacement(terminalId);
    if (placement) tile.placement = placement;
    const tiles = new Map(this.tiles());
    tiles.set(terminalId, tile);
    this.tiles.set(tiles);
  }

  private drop(terminalId: string): void {
    if (!this.tiles().has(terminalId)) return;
    const tiles = new Map(this.tiles());
    tiles.delete(terminalId);
    this.tiles.set(tiles);
  }
}

@Injectable({
  providedIn: 'root',
  useFactory: () => {
    const activity = inject(TerminalActivity);
    const repository = inject(GitRepository);
    const heads = computed(() => ({ root: repository.shown()?.root ?? '', head: JSON.stringify(repository.head()) }));
    return new GitOverview({
      sessions: inject(GIT_SESSIONS),
      cwdReports$: activity.cwdChanges$,
      activity$: activity.activity$,
      focus$: fromEvent(window, 'focus').pipe(map(() => undefined)),
      explicitRefreshes$: repository.explicitRefreshes$,
      headChanges$: toObservable(heads).pipe(
        distinctUntilChanged((a, b) => a.root === b.root && a.head === b.head),
        filter((change) => change.root !== ''),
        map(({ root }) => ({ root })),
      ),
      placements: inject(TerminalPlacements),
      availability: inject(GitAvailability),
    });
  },
})
export class GitOverview extends GitOverviewModel {}
