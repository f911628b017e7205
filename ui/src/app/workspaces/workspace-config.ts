// The stored form of a workspace and the facts derived from it: the built-in default workspace, the colour a
// name picks, and the runtime signature that tells whether a workspace changed since it was saved.
// Plain data, free of any framework.

import { newId } from '../core/ids';
import { PaneConfig } from '../panes/split-tree';

export const DEFAULT_WORKSPACE_ID = 'WS-DEFAULT';
export const DEFAULT_WORKSPACE_NAME = 'Default Workspace';

export type WorkspaceColor = 'red' | 'green' | 'yellow' | 'blue' | 'magenta' | 'cyan' | 'grey';
const NAME_COLORS: readonly WorkspaceColor[] = ['red', 'green', 'yellow', 'blue', 'magenta', 'cyan'];

export interface WorkspaceTabConfig {
  tabId: string;
  isActive: boolean;
  color?: string;
  userTitle?: string;
  stackId?: string;
}

export interface WorkspaceStackConfig {
  stackId: string;
  name?: string;
  color?: string;
  currentTabId?: string;
  isExpanded: boolean;
}

export interface WorkspaceGridConfig {
  tabId: string;
  pane: PaneConfig;
}

export interface WorkspaceConfig {
  id: string;
  name: string;
  color?: string;
  position?: number;
  isOpen?: boolean;
  isActive?: boolean;
  // Tabs in bar order, members of a stack inside their stack in member order.
  tabs: WorkspaceTabConfig[];
  stacks: WorkspaceStackConfig[];
  grids: WorkspaceGridConfig[];
}

// One workspace as the window's list holds it.
export interface WorkspaceListEntry extends WorkspaceConfig {
  isOpen: boolean;
  isActive: boolean;
  autoSaveFailed?: boolean;
}

// What the panels show of a workspace.
export interface WorkspaceEntry {
  id: string;
  name: string;
  color?: string;
  isDirty: boolean;
  isActive: boolean;
  isOpen: boolean;
  autoSaveFailed: boolean;
}

export function isDefaultWorkspace(id: string): boolean {
  return id === DEFAULT_WORKSPACE_ID;
}

export function defaultWorkspace(tabId: string = newId('TB')): WorkspaceConfig {
  return {
    id: DEFAULT_WORKSPACE_ID,
    name: DEFAULT_WORKSPACE_NAME,
    color: 'grey',
    tabs: [{ tabId, isActive: true }],
    stacks: [],
    grids: [{ tabId, pane: {} }],
  };
}

// The colour a workspace without one gets: the name's 32-bit string hash, unsigned, picks one of six.
export function colorForName(name: string): WorkspaceColor {
  let hash = 0;
  for (let i = 0; i < name.length; i++) hash = (Math.imul(hash, 31) + name.charCodeAt(i)) | 0;
  return NAME_COLORS[(hash >>> 0) % NAME_COLORS.length];
}

const SIGNATURE_KEYS = new Set([
  'tabs',
  'stacks',
  'grids',
  'tabId',
  'stackId',
  'name',
  'color',
  'userTitle',
  'pane',
  'splitDirection',
  'ratio',
  'leftChild',
  'rightChild',
  'shellName',
  'workingDir',
  'host',
]);

// The layout as the user shaped it: activity, current members, expansion and terminal ids do not count.
export function runtimeSignature(layout: Pick<WorkspaceConfig, 'tabs' | 'stacks' | 'grids'>): string {
  return JSON.stringify({ tabs: layout.tabs, stacks: layout.stacks, grids: layout.grids }, (key, value: unknown) =>
    key === '' || /^\d+$/.test(key) || SIGNATURE_KEYS.has(key) ? value : undefined,
  );
}
