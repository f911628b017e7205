// The window's answers to the agent tools that the core hands to a window ("agent-question"): `get_state`
// (the workspaces, tabs and panes of this window), `read_settings` and `change_setting` (over the settings
// panel's rows). Every failure becomes an {error} answer; only a window that is gone leaves the core waiting.
//
// Page thread; one per window. The listener (agent-question-service.ts) is there for the window's whole life;
// the answers load with the first question, or after the first prompt.

import { inject } from '@angular/core';
import { GridListService } from '../panes/grid-list.service';
import { isSplitConfig, PaneConfig } from '../panes/split-tree';
import { errorMessage } from '../settings-panel/settings-panel-state';
import { matchingRows, parseEntry, SettingRow } from '../settings-panel/settings-rows';
import { TabListService } from '../tab-bar/tab-list-service';
import { TerminalActivity } from '../window/terminal-services';
import { WINDOW_WORKSPACES } from '../window/window-ports';

export { AGENT_QUESTION_EVENT, answerQuestions, corePort } from './agent-question-service';

export interface AgentQuestion {
  requestId: string;
  terminalId?: string;
  request: { tool: string; arguments?: Record<string, unknown> };
}

export type AgentAnswer = Record<string, unknown>;

// The core's side of the questions: the event and the answer command.
export interface AgentQuestionPort {
  register(handler: (question: AgentQuestion) => void): () => void;
  answer(requestId: string, answer: AgentAnswer): Promise<unknown>;
}

export interface StatePane {
  terminalId?: string;
  folder: string;
  title?: string;
  shell: string;
}

export interface StateSources {
  workspaces(): readonly { id: string; name: string; isActive: boolean; isOpen: boolean }[];
  tabs(workspaceId: string): readonly { id: string; title: string; active: boolean }[];
  panes(workspaceId: string, tabId: string): readonly StatePane[];
}

export interface SettingsRowsSource {
  rows(): readonly SettingRow[];
  // The value a `--set` of this run gives the key, which the file does not change.
  commandLineOverride?(key: string): string | undefined;
  update(changes: Record<string, unknown>): Promise<void>;
}

export interface AgentQuestionDeps {
  state: StateSources;
  settings: SettingsRowsSource;
}

export function selectActionOf(index: number): string | undefined {
  if (index === 0) return 'select_workspace_default';
  return index <= 9 ? `select_workspace_${index}` : undefined;
}

// `setByUser` says whether the file sets the key; a `--set` of this run is named, since it wins over the file and
// the value in effect then differs from the file's.
function settingRecord(row: SettingRow, override: string | undefined): AgentAnswer {
  const record: AgentAnswer = {
    key: row.key,
    description: row.description,
    takes: row.control,
    value: row.value,
    default: row.default ?? '',
    setByUser: row.inFile,
  };
  if (override !== undefined) {
    record['setForThisRun'] = override;
    record['note'] = `Velto was started with --set ${row.key}=${override}, which wins over the settings file until Velto quits.`;
  }
  return record;
}

export class AgentQuestionAnswerer {
  constructor(private readonly deps: AgentQuestionDeps) {}

  async answer(question: AgentQuestion): Promise<AgentAnswer> {
    try {
      const request = question.request ?? { tool: '' };
      const args = request.arguments && typeof request.arguments === 'object' ? request.arguments : {};
      switch (request.tool) {
        case 'get_state':
          return this.state(question.terminalId);
        case 'read_settings':
          return this.readSettings(typeof args['query'] === 'string' ? args['query'] : '');
        case 'change_setting':
          return await this.changeSetting(typeof args['key'] === 'string' ? args['key'] : '', args['value']);
        default: {
          const tool = typeof request.tool === 'string' && request.tool ? request.tool : 'that tool';
          return { error: `This Velto does not know ${tool} yet.` };
        }
      }
    } catch (error: unknown) {
      return { error: errorMessage(error) };
    }
  }

  private state(asking: string | undefined): AgentAnswer {
    const { state } = this.deps;
    const workspaces = state.workspaces().map((workspace, index) => {
      const select = selectActionOf(index);
      const entry: AgentAnswer = { name: workspace.name, active: workspace.isActive, open: workspace.isOpen, ...(select ? { selectAction: select } : {}) };
      if (workspace.isOpen) {
        entry['tabs'] = state.tabs(workspace.id).map((tab) => ({
          title: tab.title,
          active: tab.active,
          panes: state.panes(workspace.id, tab.id).map((pane) => ({
            folder: pane.folder,
            ...(pane.title !== undefined ? { title: pane.title } : {}),
            shell: pane.shell,
            ...(asking !== undefined ? { own: pane.terminalId === asking } : {}),
          })),
        }));
      }
      return entry;
    });
    return { workspaces };
  }

  private readSettings(query: string): AgentAnswer {
    const { settings } = this.deps;
    return { settings: matchingRows(settings.rows(), query).map((row) => settingRecord(row, settings.commandLineOverride?.(row.key))) };
  }

  private async changeSetting(key: string, value: unknown): Promise<AgentAnswer> {
    const row = this.deps.settings.rows().find((candidate) => candidate.key === key);
    if (!row) return { error: `There is no setting ${key}. See read_settings.` };
    if (value === undefined || value === null) {
      await this.deps.settings.update({ [key]: undefined });
      return { changed: key, value: 'default' };
    }
    let text: string;
    if (typeof value === 'number' || typeof value === 'boolean') text = String(value);
    else if (typeof value === 'string') text = value;
    else return { error: `${key}: give the value as text.` };
    const parsed = parseEntry(row.control, text);
    if (!parsed.ok) return { error: `${key}: ${parsed.error}` };
    try {
      await this.deps.settings.update({ [key]: parsed.value });
    } catch (error: unknown) {
      return { error: errorMessage(error) };
    }
    const override = this.deps.settings.commandLineOverride?.(key);
    return override === undefined
      ? { changed: key, value: text.trim() }
      : {
          changed: key,
          value: text.trim(),
          note: `Written to the settings file, but Velto was started with --set ${key}=${override}, which wins until Velto quits.`,
        };
  }
}

function leavesOf(config: PaneConfig): PaneConfig[] {
  return isSplitConfig(config) ? [...leavesOf(config.leftChild), ...leavesOf(config.rightChild)] : [config];
}

// The window's state as the workspace, tab and grid services hold it.
export function windowStateSources(): StateSources {
  const workspaces = inject(WINDOW_WORKSPACES);
  const tabs = inject(TabListService);
  const grids = inject(GridListService);
  const activity = inject(TerminalActivity);
  return {
    workspaces: () => workspaces.entries().map((entry) => ({ id: entry.id, name: entry.name, isActive: entry.isActive, isOpen: entry.isOpen })),
    tabs: (workspaceId) => tabs.getTabs(workspaceId).map((tab) => ({ id: tab.id, title: tab.userTitle || tab.systemTitle, active: tab.isActive })),
    panes: (workspaceId, tabId) => {
      const grid = grids.getGridConfigs(workspaceId).find((entry) => entry.tabId === tabId);
      if (!grid) return [];
      return leavesOf(grid.pane).map((leaf) => {
        const pane = leaf as { terminalId?: string; workingDir?: string; shellName?: string };
        const terminalId = pane.terminalId;
        const title = terminalId ? grids.findProgramTitleByTerminalId(terminalId) : undefined;
        return {
          ...(terminalId ? { terminalId } : {}),
          folder: (terminalId ? activity.getCwd(terminalId) : undefined) ?? pane.workingDir ?? '',
          ...(title ? { title } : {}),
          shell: pane.shellName ?? '',
        };
      });
    },
  };
}
