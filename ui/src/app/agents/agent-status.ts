// The coding agents of the window's terminals, made from the program-status records that the terminal hosts
// collect: one agent per terminal whose status runs and whose main record names a known agent program, with
// its other records, since when its state holds, its place and task. A state change moves the terminal's busy
// indicator and, unless the status is quiet, notifies for blocked, done and error.
//
// Page thread; runs while the coding-agents feature is on.

import { signal } from '@angular/core';
import { Observable, Subscription } from 'rxjs';
import type { ProgramStatusMessage } from '../core/services/hosts-service';
import type { Notice } from '../core/notices';
import type { BusyRegistration } from '../panes/busy-indicators';
import type { TerminalPlacement } from '../window/terminal-services';
import { agentProgramOf, AgentState, BlockedOn, STATE_LOOKS } from './agent-programs';

export const INDICATOR_ID = 'coding-agent-status';
export const NOTICE_SOURCE = 'coding_agents';

export interface AgentRecord {
  id: string;
  app?: string;
  state: AgentState;
  title?: string;
  msg?: string;
  progress?: number;
  blockedOn?: BlockedOn;
}

export interface Agent {
  terminalId: string;
  name: string;
  icon?: string;
  report: AgentRecord;
  others: AgentRecord[];
  since: number;
  placement?: TerminalPlacement;
  cwd?: string;
  task?: string;
}

export type Attention = 'error' | 'blocked' | undefined;

export interface AgentStatusDeps {
  statuses$: Observable<ProgramStatusMessage>;
  current?: () => Promise<ProgramStatusMessage[]>;
  placement(terminalId: string): TerminalPlacement | undefined;
  placementChanges$: Observable<unknown>;
  cwd(terminalId: string): string | undefined;
  cwdChanges$: Observable<{ terminalId: string }>;
  title(terminalId: string): string | undefined;
  titleChanges$: Observable<{ terminalId: string }>;
  registerIndicator(registration: BusyRegistration): void;
  withdrawIndicator(registrationId: string): void;
  notify(notice: Notice): void;
  now(): number;
}

const STATES = new Set<string>(['idle', 'done', 'working', 'blocked', 'error']);
const BLOCKED = new Set<string>(['permission', 'question', 'auth']);

// A record as the host reports it; anything unreadable is left out.
export function readRecord(value: unknown): AgentRecord | undefined {
  if (!value || typeof value !== 'object') return undefined;
  const raw = value as Record<string, unknown>;
  if (typeof raw['id'] !== 'string' || typeof raw['state'] !== 'string' || !STATES.has(raw['state'])) return undefined;
  const text = (key: string) => (typeof raw[key] === 'string' ? (raw[key] as string) : undefined);
  const progress = typeof raw['progress'] === 'number' && Number.isFinite(raw['progress']) ? raw['progress'] : undefined;
  const blockedOn = text('blockedOn');
  return {
    id: raw['id'],
    state: raw['state'] as AgentState,
    ...(text('app') !== undefined ? { app: text('app') } : {}),
    ...(text('title') !== undefined ? { title: text('title') } : {}),
    ...(text('msg') !== undefined ? { msg: text('msg') } : {}),
    ...(progress !== undefined ? { progress } : {}),
    ...(blockedOn && BLOCKED.has(blockedOn) ? { blockedOn: blockedOn as BlockedOn } : {}),
  };
}

const NOTICES: Partial<Record<AgentState, { id: string; header: string; type: Notice['type'] }>> = {
  blocked: { id: 'question', header: 'Agent needs you', type: 'warning' },
  done: { id: 'ready', header: 'Agent is done', type: 'success' },
  error: { id: 'error', header: 'Agent reports an error', type: 'error' },
};

export function attentionOf(agents: readonly Agent[]): Attention {
  if (agents.some((agent) => agent.report.state === 'error')) return 'error';
  if (agents.some((agent) => agent.report.state === 'blocked')) return 'blocked';
  return undefined;
}

export function badgeColorOf(attention: Attention): string | undefined {
  return attention === 'error' ? 'var(--color-error)' : attention === 'blocked' ? 'var(--color-warning)' : undefined;
}

export class AgentStatusModel {
  readonly agents = signal<readonly Agent[]>([]);
  private readonly byTerminal = new Map<string, Agent>();
  private subscription?: Subscription;

  constructor(private readonly deps: AgentStatusDeps) {}

  start(): void {
    if (this.subscription) return;
    const subscription = new Subscription();
    this.subscription = subscription;
    subscription.add(this.deps.statuses$.subscribe((status) => this.take(status)));
    subscription.add(this.deps.placementChanges$.subscribe(() => this.relocate()));
    subscription.add(this.deps.cwdChanges$.subscribe(() => this.relocate()));
    subscription.add(this.deps.titleChanges$.subscribe(({ terminalId }) => this.retitle(terminalId)));
    void this.deps.current?.().then(
      (statuses) => {
        if (this.subscription === subscription) statuses.forEach((status) => this.take(status));
      },
      () => undefined,
    );
  }

  stop(): void {
    this.subscription?.unsubscribe();
    this.subscription = undefined;
    for (const terminalId of this.byTerminal.keys()) this.deps.withdrawIndicator(registrationIdOf(terminalId));
    this.byTerminal.clear();
    this.agents.set([]);
  }

  take(status: ProgramStatusMessage): void {
    const records = (status.records ?? []).map(readRecord).filter((record): record is AgentRecord => record !== undefined);
    const main = records.find((record) => record.id === '');
    const program = status.running && main ? agentProgramOf(main.app) : undefined;
    const before = this.byTerminal.get(status.terminalId);
    if (!program || !main) {
      if (before) {
        this.byTerminal.delete(status.terminalId);
        this.deps.withdrawIndicator(registrationIdOf(status.terminalId));
        this.publish();
      }
      return;
    }
    const others = records.filter((record) => record !== main).sort((a, b) => STATE_LOOKS[b.state].priority - STATE_LOOKS[a.state].priority);
    const changed = !before || before.report.state !== main.state;
    const agent = this.place({
      terminalId: status.terminalId,
      name: program.name,
      ...(program.icon ? { icon: program.icon } : {}),
      report: main,
      others,
      since: changed ? this.deps.now() : before!.since,
    });
    this.byTerminal.set(status.terminalId, agent);
    if (changed) {
      const look = STATE_LOOKS[main.state];
      this.deps.registerIndicator({
        registrationId: registrationIdOf(status.terminalId),
        terminalId: status.terminalId,
        indicator: { motif: 'face', mood: look.mood },
        priority: look.priority,
      });
      if (!status.quiet) this.notify(agent);
    }
    this.publish();
  }

  private place(agent: Omit<Agent, 'placement' | 'cwd' | 'task'>): Agent {
    const placement = this.deps.placement(agent.terminalId);
    const cwd = this.deps.cwd(agent.terminalId);
    const task = agent.report.title || this.deps.title(agent.terminalId);
    return { ...agent, ...(placement ? { placement } : {}), ...(cwd ? { cwd } : {}), ...(task ? { task } : {}) };
  }

  private relocate(): void {
    if (this.byTerminal.size === 0) return;
    for (const [terminalId, agent] of this.byTerminal) this.byTerminal.set(terminalId, this.place(agent));
    this.publish();
  }

  private retitle(terminalId: string): void {
    const agent = this.byTerminal.get(terminalId);
    if (!agent || agent.report.title) return;
    this.byTerminal.set(terminalId, this.place(agent));
    this.publish();
  }

  private notify(agent: Agent): void {
    const notice = NOTICES[agent.report.state];
    if (!notice) return;
    const machine = agent.placement?.machine ? ` on ${agent.placement.machine}` : '';
    const tab = agent.placement?.tabTitle ? ` in ${agent.placement.tabTitle}` : '';
    this.deps.notify({
      event: { source: NOTICE_SOURCE, id: notice.id },
      header: notice.header,
      type: notice.type,
      body: `${agent.name}${machine}${tab}`,
      source: NOTICE_SOURCE,
      timestamp: this.deps.now(),
    });
  }

  private publish(): void {
    this.agents.set([...this.byTerminal.values()]);
  }
}

export function registrationIdOf(terminalId: string): string {
  return `${INDICATOR_ID}:${terminalId}`;
}
