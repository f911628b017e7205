// The features of a window, in the order they are declared and reconciled.
//
// The panels, hooks and settings blocks of most features belong to their own parts of the interface; they are
// handed in as `FeatureParts` when the window is composed, so this list stays the one place that says which
// features exist, where their entries sit and what they contribute.

import { Type } from '@angular/core';
import { CommandPaletteController, CommandPalettePanel } from '../actions/command-palette';
import { featureSettingsExtension } from '../settings/config-schema';
import { settingsDocument } from '../settings/settings-document';
import { SIDE_MENU_MIGRATIONS } from '../side-menu/side-menu-migrations';
import type { MigrationEntry } from '../store/migration-entry';
import { WORKSPACE_MIGRATIONS } from '../workspaces/workspace-migrations';
import { FeatureDefinition, SideMenuEntry, SideMenuLifecycle, SideMenuRuntime } from './feature-definition';

// What another part of the interface gives a feature: its panel and hooks, and its settings block.
export interface FeaturePart {
  targetComponent?: Type<unknown>;
  loadComponent?: () => Promise<Type<unknown>>;
  createLifecycle?: (runtime: SideMenuRuntime) => SideMenuLifecycle;
  settingsBlock?: Type<unknown>;
  // A settings block in a chunk of its own, loaded with the settings panel's view.
  loadSettingsBlock?: () => Promise<Type<unknown>>;
}

export type FeatureParts = Partial<Record<string, FeaturePart>>;

interface PanelSpec {
  id: string;
  title: string;
  icon: string;
  order: number;
  actionName: string;
  settingsKey: string;
  target: FeatureDefinition['target'];
  migrations?: MigrationEntry[];
}

const PANELS: readonly PanelSpec[] = [
  {
    id: 'workspace',
    title: 'Workspace',
    icon: 'mdiViewDashboard',
    order: 10,
    actionName: 'open_workspace',
    settingsKey: 'workspace',
    target: 'workbench',
    migrations: WORKSPACE_MIGRATIONS,
  },
  {
    id: 'command-palette',
    title: 'Command Palette',
    icon: 'mdiPaletteSwatch',
    order: 60,
    actionName: 'open_command_palette',
    settingsKey: 'command_palette',
    target: 'workbench',
  },
  {
    id: 'notification',
    title: 'Notification',
    icon: 'mdiBell',
    order: 70,
    actionName: 'open_notification',
    settingsKey: 'notification_overview',
    target: 'workbench',
  },
  {
    id: 'terminal-search',
    title: 'Terminal Search',
    icon: 'mdiFilter',
    order: 40,
    actionName: 'open_terminal_search',
    settingsKey: 'search',
    target: 'session',
  },
  { id: 'git', title: 'Git', icon: 'mdiGit', order: 30, actionName: 'open_git', settingsKey: 'git', target: 'session' },
  { id: 'process-info', title: 'Process Info', icon: 'mdiListBox', order: 50, actionName: 'open_process_info', settingsKey: 'process_info', target: 'session' },
  { id: 'remote', title: 'Remote Machines', icon: 'mdiConnection', order: 90, actionName: 'open_remote', settingsKey: 'remote', target: 'workbench' },
  {
    id: 'coding-agents',
    title: 'Coding Agents',
    icon: 'mdiRobot',
    order: 20,
    actionName: 'open_coding_agents',
    settingsKey: 'coding_agents',
    target: 'session',
  },
];

function panelFeature(spec: PanelSpec, part: FeaturePart | undefined): FeatureDefinition {
  const entry: SideMenuEntry = {
    id: spec.id,
    title: spec.title,
    icon: spec.icon,
    order: spec.order,
    actionName: spec.actionName,
    configPath: `feature.${spec.settingsKey}`,
    targetComponent: part?.targetComponent,
    loadComponent: part?.loadComponent,
    createLifecycle: part?.createLifecycle,
  };
  return {
    id: spec.id,
    mode: 'on',
    target: spec.target,
    migrations: spec.migrations,
    sideMenu: [entry],
    settingsBlocks: part?.settingsBlock || part?.loadSettingsBlock ? [{ component: part.settingsBlock, load: part.loadSettingsBlock }] : undefined,
  };
}

export function veltoFeatures(parts: FeatureParts, palette: CommandPaletteController): FeatureDefinition[] {
  const panel = (id: string) =>
    panelFeature(
      PANELS.find((spec) => spec.id === id)!,
      parts[id],
    );
  const codingAgents = panel('coding-agents');
  codingAgents.notificationSources = settingsDocument.notificationSources.filter((source) => source.id === 'coding_agents');
  return [
    { id: 'feature-settings', mode: 'on', target: 'workbench', settings: featureSettingsExtension() },
    panel('workspace'),
    { id: 'side-menu-ui-state', mode: 'on', target: 'workbench', migrations: SIDE_MENU_MIGRATIONS },
    panelFeature(
      PANELS.find((spec) => spec.id === 'command-palette')!,
      {
        targetComponent: CommandPalettePanel,
        createLifecycle: (runtime) => palette.lifecycle(runtime),
      },
    ),
    panel('notification'),
    panel('terminal-search'),
    panel('git'),
    panel('process-info'),
    panel('remote'),
    codingAgents,
  ];
}

// The notification sources that are not a feature's: the terminal's and the error reporting's.
export function builtInNotificationSources() {
  return settingsDocument.notificationSources.filter((source) => source.id !== 'coding_agents');
}
