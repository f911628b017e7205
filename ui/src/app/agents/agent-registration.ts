// Registers Velto's MCP server (the starter script with "mcp") with the coding agents that take MCP servers,
// through each agent's own "mcp add/remove/get" commands, so that the agent keeps its configuration file in its
// own format: Velto never edits an agent's file itself. `app-agent-mcp-settings` is the settings block.
//
// Page thread.

import { ChangeDetectionStrategy, Component, inject, Injectable, signal } from '@angular/core';
import { invoke } from '../bridge/ipc';
import { SettingsEntries, SettingsEntry } from '../shared/panel-parts';
import { Tooltip } from '../shared/tooltip';
import { AGENT_PROGRAMS, AgentProgram, MCP_GET_ARGS, MCP_REMOVE_ARGS, mcpAddArgs } from './agent-programs';

export interface AgentProgramRun {
  found: boolean;
  exitCode: number | null;
}

export interface RegistrationDeps {
  runProgram(program: string, args: readonly string[]): Promise<AgentProgramRun>;
  starterPath(): Promise<string>;
}

export type RegistrationState = 'registered' | 'not-registered' | 'unknown';

export interface RegistrationEntry {
  name: string;
  program: AgentProgram;
  state: RegistrationState;
  busy: boolean;
  failure?: string;
}

const noAnswer = (name: string) => `${name} did not answer.`;

function stateOf(run: AgentProgramRun): RegistrationState {
  if (run.exitCode === null) return 'unknown';
  return run.exitCode === 0 ? 'registered' : 'not-registered';
}

export class AgentRegistrationModel {
  readonly entries = signal<readonly RegistrationEntry[]>([]);
  private refreshes = 0;

  constructor(
    private readonly deps: RegistrationDeps,
    private readonly programs: readonly AgentProgram[] = AGENT_PROGRAMS,
  ) {}

  // Asks every agent with an MCP registration whether Velto is registered; only the latest refresh counts, and
  // an entry that is busy keeps its state.
  async refresh(): Promise<void> {
    const generation = ++this.refreshes;
    const found = await Promise.all(
      this.programs
        .filter((program) => program.mcp)
        .map(async (program): Promise<RegistrationEntry | undefined> => {
          let run: AgentProgramRun;
          try {
            run = await this.deps.runProgram(program.mcp!.program, MCP_GET_ARGS);
          } catch {
            run = { found: true, exitCode: null };
          }
          if (!run.found) return undefined;
          const state = stateOf(run);
          return { name: program.name, program, state, busy: false, ...(state === 'unknown' ? { failure: noAnswer(program.name) } : {}) };
        }),
    );
    if (generation !== this.refreshes) return;
    const busy = new Map(
      this.entries()
        .filter((entry) => entry.busy)
        .map((entry) => [entry.name, entry]),
    );
    this.entries.set(found.filter((entry): entry is RegistrationEntry => entry !== undefined).map((entry) => busy.get(entry.name) ?? entry));
  }

  async change(name: string, add: boolean): Promise<void> {
    const entry = this.entries().find((candidate) => candidate.name === name);
    if (!entry || entry.busy) return;
    const registration = entry.program.mcp!;
    this.patch(name, { busy: true, failure: undefined });
    const refused = add ? `Could not add Velto to ${name}.` : `Could not remove Velto from ${name}.`;
    try {
      const args = add ? mcpAddArgs(registration, await this.deps.starterPath()) : MCP_REMOVE_ARGS;
      await this.deps.runProgram(registration.program, args);
      const state = stateOf(await this.deps.runProgram(registration.program, MCP_GET_ARGS));
      const wanted: RegistrationState = add ? 'registered' : 'not-registered';
      const failure = state === wanted ? undefined : state === 'unknown' ? noAnswer(name) : refused;
      this.patch(name, { busy: false, state, failure });
    } catch {
      this.patch(name, { busy: false, failure: refused });
    }
  }

  private patch(name: string, change: Partial<RegistrationEntry>): void {
    this.entries.set(this.entries().map((entry) => (entry.name === name ? { ...entry, ...change } : entry)));
  }
}

@Injectable({
  providedIn: 'root',
  useFactory: () =>
    new AgentRegistrationService({
      runProgram: (program, args) => invoke<AgentProgramRun>('run_agent_program', { program, args: [...args] }),
      starterPath: () => invoke<string>('velto_starter_path'),
    }),
})
export class AgentRegistrationService extends AgentRegistrationModel {}

@Component({
  selector: 'app-agent-mcp-settings',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [SettingsEntries, SettingsEntry, Tooltip],
  template: `
    @if (model.entries().length > 0) {
      <app-settings-entries title="Let agents work Velto" hint="An agent can then open tabs, switch workspaces and change settings.">
        @for (entry of model.entries(); track entry.name) {
          <app-settings-entry [name]="entry.name" [on]="entry.state === 'registered'" [failure]="entry.failure">
            @if (entry.state === 'unknown') {
              <button type="button" [attr.aria-label]="'Ask ' + entry.name + ' again'" [appTooltip]="'Ask ' + entry.name + ' again'" (click)="model.refresh()">↻</button>
            } @else if (entry.state === 'registered' && !entry.busy) {
              <button type="button" [attr.aria-label]="'Remove Velto from ' + entry.name" [appTooltip]="'Remove Velto from ' + entry.name" (click)="model.change(entry.name, false)">✕</button>
            } @else {
              <button type="button" [disabled]="entry.busy" (click)="model.change(entry.name, true)">Add Velto to {{ entry.name }}</button>
            }
          </app-settings-entry>
        }
      </app-settings-entries>
    }
  `,
  styles: `
    :host { display: block; }
    button { font: inherit; }
  `,
})
export class AgentMcpSettings {
  protected readonly model = inject(AgentRegistrationService);

  constructor() {
    void this.model.refresh();
  }
}
