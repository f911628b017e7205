// What a feature declares, and the side-menu contract that its panel entry is registered through.

import { Type } from '@angular/core';
import type { KeyEventLike } from '../keybindings/keybind-service';
import { SettingsExtension } from '../settings/config-schema';
import { NotificationSource } from '../settings/settings-document';
import type { MigrationEntry } from '../store/migration-entry';

export type FeatureMode = 'on' | 'off';
export type FeatureStatus = 'inactive' | 'active' | 'failed';

// The hooks of a side-menu entry while its feature is active.
export interface SideMenuLifecycle {
  onModeChange?(mode: FeatureMode): void;
  onOpen?(): void;
  onClose?(): void;
  onFocus?(): void;
  onBlur?(): void;
}

// What the host offers a side-menu entry's hooks.
export interface SideMenuRuntime {
  // Key listeners of the focused panel, under the id of the entry's settings path; a blur removes them.
  registerKeybindListener(keys: readonly string[], handler: (event: KeyEventLike) => void, takes?: (event: KeyEventLike) => boolean): void;
  dismiss(): void;
  // Shows `element` beside the panel while it has the keyboard; none takes it away.
  showBeside(element: HTMLElement | undefined): void;
  updateBadgeColor(color: string | undefined): void;
}

export interface SideMenuEntry {
  id: string;
  // Also the panel's label and the key of its side-menu state.
  title: string;
  icon: string;
  order: number;
  // Toggles the panel.
  actionName: string;
  // The settings path "feature.<key>" of the feature's mode and order.
  configPath: string;
  targetComponent?: Type<unknown>;
  // A panel component that is loaded when first needed.
  loadComponent?: () => Promise<Type<unknown>>;
  createLifecycle?: (runtime: SideMenuRuntime) => SideMenuLifecycle;
}

// A block of the settings panel: its view, or how to load it when the panel's view loads.
export interface SettingsBlock {
  component?: Type<unknown>;
  load?: () => Promise<Type<unknown>>;
}

export interface FeatureDefinition {
  id: string;
  mode: FeatureMode;
  target: 'workbench' | 'session';
  requires?: string[];
  // The feature's tables, as named migration groups in their order.
  migrations?: MigrationEntry[];
  sideMenu?: SideMenuEntry[];
  actions?: { actionName: string }[];
  settings?: SettingsExtension;
  settingsBlocks?: SettingsBlock[];
  notificationSources?: NotificationSource[];
  notificationChannels?: unknown[];
}

// The item the side menu shows for an active feature's entry.
export interface SideMenuItem {
  id: string;
  label: string;
  icon: string;
  order: number;
  component?: Type<unknown>;
  actionName: string;
  // Entries of the window itself (About) sit at the bottom; features' entries at the top.
  position?: 'top' | 'bottom';
}

// The side menu as the features need it.
export interface SideMenuPort {
  addItem(item: SideMenuItem): void;
  removeItem(id: string): void;
  // Opens the panel with this title, or dismisses it when it has the focus.
  toggle(title: string): void;
  // Opens the panel with this title, whether or not it is open already.
  open(title: string): void;
  close(title: string): void;
  showBeside(title: string, element: HTMLElement | undefined): void;
  setBadgeColor(title: string, color: string | undefined): void;
}

// Notification channels that features register while active.
export interface NotificationChannelsPort {
  register(channel: unknown): () => void;
}
