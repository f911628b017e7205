// `app-coding-agents-side`: the "Coding Agents" side panel (chips per state, agents grouped by workspace, a
// card per agent that navigates to its terminal). `CodingAgentsFeature` (coding-agents-feature.ts) runs the
// agent status service, the sharing of agent statuses with the terminal host and the side-menu badge while the
// feature is on.
//
// Page thread; one per window.

import { ChangeDetectionStrategy, Component, computed, effect, inject, signal } from '@angular/core';
import { toSignal } from '@angular/core/rxjs-interop';
import { map } from 'rxjs';
import { Logger } from '../core/logger';
import { BoundSessionService } from '../process-panel/bound-session';
import { MachineBadge, TabChip, WorkspaceLabel } from '../shared/badges';
import { StatusIndicator } from '../shared/status-indicator';
import { Tooltip } from '../shared/tooltip';
import { groupByWorkspace, TerminalNavigation } from '../window/terminal-services';
import { AGENT_ICONS, AgentState, STATE_LOOKS, stateLabel } from './agent-programs';
import { Agent, AgentRecord } from './agent-status';
import { AgentStatusService } from './coding-agents-feature';

const CHIP_ORDER: readonly AgentState[] = ['working', 'blocked', 'error', 'done', 'idle'];
const CHIP_COLORS: Readonly<Record<AgentState, string>> = {
  working: 'var(--color-info, #3d8fd6)',
  blocked: 'var(--color-warning, #c9a227)',
  error: 'var(--color-error, #e06060)',
  done: 'var(--color-success, #4caf50)',
  idle: 'var(--color-grey, #888)',
};
const MAX_FACES = 5;

export function chipText(state: AgentState, count: number): string {
  if (state === 'blocked') return `${count} ${count === 1 ? 'needs you' : 'need you'}`;
  if (state === 'error') return `${count} ${count === 1 ? 'error' : 'errors'}`;
  return `${count} ${state}`;
}

export function stateChips(agents: readonly Agent[]): { state: AgentState; text: string; color: string }[] {
  return CHIP_ORDER.flatMap((state) => {
    const count = agents.filter((agent) => agent.report.state === state).length;
    return count > 0 ? [{ state, text: chipText(state, count), color: CHIP_COLORS[state] }] : [];
  });
}

export function elapsedText(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  if (seconds < 60) return `${seconds}s`;
  const pad = (n: number) => String(n).padStart(2, '0');
  if (seconds < 3600) return `${Math.floor(seconds / 60)}m ${pad(seconds % 60)}s`;
  return `${Math.floor(seconds / 3600)}h ${pad(Math.floor((seconds % 3600) / 60))}m`;
}

// The tab chip: the tab title when it says more than the task, else the folder, else the tab title.
export function tabChipText(agent: Agent): string {
  const tab = agent.placement?.tabTitle ?? '';
  if (tab && tab !== agent.task) return tab;
  return agent.cwd || tab;
}

export function recordTooltip(record: AgentRecord): string {
  const first = `${record.title || record.id}: ${stateLabel(record.state, record.blockedOn)}${record.progress !== undefined ? ` ${record.progress}%` : ''}`;
  return record.msg ? `${first}\n${record.msg}` : first;
}

@Component({
  selector: 'app-coding-agents-side',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [StatusIndicator, Tooltip, WorkspaceLabel, MachineBadge, TabChip],
  template: `
    <div class="chips">
      @for (chip of chips(); track chip.state) {
        <span class="chip" [style.border-color]="chip.color" [style.color]="chip.color">{{ chip.text }}</span>
      }
    </div>
    @if (agents().length === 0) {
      <p class="empty">No agents currently active</p>
    }
    @for (group of groups(); track group.workspaceId ?? '') {
      <section class="group">
        @if (group.items[0].placement; as place) {
          <app-workspace-label class="group-header" [name]="place.workspaceName" [color]="place.workspaceColor" />
        }
        @for (agent of group.items; track agent.terminalId) {
          <button type="button" class="card" [class.focused]="agent.terminalId === focusedId()" [attr.data-state]="agent.report.state"
                  [attr.data-terminal]="agent.terminalId" (click)="open(agent)">
            <div class="top">
              <app-status-indicator [indicator]="{ motif: 'face', mood: mood(agent.report.state) }" />
              <span class="state">{{ label(agent.report) }}</span>
              @if (agent.report.progress !== undefined) {<span class="progress">{{ agent.report.progress }}%</span>}
              <span class="others">
                @for (other of agent.others.slice(0, maxFaces); track other.id) {
                  <span [appTooltip]="tooltip(other)"><app-status-indicator [indicator]="{ motif: 'face', mood: mood(other.state) }" /></span>
                }
                @if (agent.others.length > maxFaces) {<span class="more">+{{ agent.others.length - maxFaces }}</span>}
              </span>
              @if (agent.icon && icons[agent.icon]) {
                <svg class="icon" viewBox="0 0 24 24" [attr.aria-label]="agent.name"><path [attr.d]="icons[agent.icon]" /></svg>
              } @else {
                <span class="agent-name">{{ agent.name }}</span>
              }
            </div>
            @if (agent.task) {<div class="task">{{ agent.task }}</div>}
            @if (agent.report.msg) {<div class="msg">{{ agent.report.msg }}</div>}
            <div class="footer">
              @if (agent.report.state === 'working') {<span class="elapsed">{{ elapsed(agent) }}</span>}
              @if (tabChip(agent); as chip) {
                <app-tab-chip [title]="chip" [color]="agent.placement?.tabColor" [tooltip]="agent.cwd" />
              }
              @if (agent.placement?.machine; as machine) {<app-machine-badge [name]="machine" />}
            </div>
          </button>
        }
      </section>
    }
  `,
  styles: `
    :host { display: flex; flex-direction: column; gap: 8px; height: 100%; min-height: 0; padding: 6px 8px; box-sizing: border-box; overflow: auto; font-size: 13px; }
    .chips { display: flex; flex-wrap: wrap; gap: 4px; }
    .chip { border: 1px solid; border-radius: 999px; padding: 0 8px; font-size: 12px; }
    .empty { opacity: 0.7; }
    .group { display: flex; flex-direction: column; gap: 6px; }
    .card { display: flex; flex-direction: column; gap: 4px; text-align: left; padding: 6px 8px; border: 1px solid color-mix(in srgb, var(--tint) 12%, transparent); border-radius: 6px; background: none; color: inherit; font: inherit; cursor: pointer; }
    .card.focused { border-color: var(--highlight-color, #3d8fd6); }
    .card[data-state='blocked'] { background: color-mix(in srgb, var(--color-warning, #c9a227) 12%, transparent); }
    .card[data-state='error'] { background: color-mix(in srgb, var(--color-error, #e06060) 12%, transparent); }
    .top, .footer { display: flex; align-items: center; gap: 6px; }
    .others { display: inline-flex; gap: 2px; flex: 1; }
    .icon { width: 16px; height: 16px; fill: currentColor; }
    .task { font-weight: 600; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
    .msg { opacity: 0.8; font-size: 12px; }
    .footer { font-size: 12px; opacity: 0.85; }
  `,
})
export class CodingAgentsSideComponent {
  private readonly status = inject(AgentStatusService);
  private readonly navigation = inject(TerminalNavigation);
  private readonly logger = inject(Logger);
  protected readonly icons = AGENT_ICONS;
  protected readonly maxFaces = MAX_FACES;
  protected readonly agents = this.status.agents;
  protected readonly chips = computed(() => stateChips(this.agents()));
  protected readonly groups = computed(() => groupByWorkspace(this.agents()));
  protected readonly focusedId = toSignal(
    inject(BoundSessionService).binding$.pipe(map((binding) => (binding.status === 'unbound' ? undefined : binding.identity.terminalId))),
    { initialValue: undefined },
  );
  private readonly now = signal(Date.now());

  constructor() {
    // The elapsed times move every second while an agent works.
    effect((onCleanup) => {
      if (!this.agents().some((agent) => agent.report.state === 'working')) return;
      const timer = setInterval(() => this.now.set(Date.now()), 1000);
      onCleanup(() => clearInterval(timer));
    });
  }

  protected mood(state: AgentState): string {
    return STATE_LOOKS[state].mood;
  }

  protected label(record: AgentRecord): string {
    return stateLabel(record.state, record.blockedOn);
  }

  protected tooltip(record: AgentRecord): string {
    return recordTooltip(record);
  }

  protected elapsed(agent: Agent): string {
    return elapsedText(this.now() - agent.since);
  }

  protected tabChip(agent: Agent): string {
    return tabChipText(agent);
  }

  protected open(agent: Agent): void {
    this.navigation.navigateToTerminal(agent.terminalId).catch((error: unknown) => this.logger.warn(`Could not show the agent's terminal: ${String(error)}`));
  }
}
