// The choices of the welcome page at the first start, and how they go into the first configuration.

import { Platform } from '../settings/config-load';
import { ConfigSection, isSection } from '../settings/config-tree';
import { ShellConfigurator, ShellInfo } from './shell-configurator';
import { DEFAULT_THEME_ID } from './themes';

export type ShortcutStyle = 'app' | 'terminal';

export interface WelcomeChoices {
  themeId: string;
  shells: { info: ShellInfo; on: boolean }[];
  // The index of the shell chosen as default.
  defaultShell: number;
  shortcuts: ShortcutStyle;
  updates: boolean;
}

export interface ShortcutRow {
  what: string;
  app: string;
  terminal: string;
  action: string;
}

export const SHORTCUT_ROWS: readonly ShortcutRow[] = [
  { what: 'New tab', app: 'Ctrl+T', terminal: 'Ctrl+Shift+T', action: 'new_tab' },
  { what: 'Close terminal', app: 'Ctrl+W', terminal: 'Ctrl+Shift+W', action: 'close_terminal' },
  { what: 'Close tab', app: 'Ctrl+Shift+W', terminal: 'Ctrl+Alt+Shift+W', action: 'close_tab' },
  { what: 'Search', app: 'Ctrl+F', terminal: 'Ctrl+Shift+F', action: 'open_terminal_search' },
  { what: 'Command palette', app: 'Ctrl+P', terminal: 'Ctrl+Shift+P', action: 'open_command_palette' },
  // Ctrl+Shift+C is the copy key of every Linux terminal; Ctrl+C stays the shell's interrupt.
  { what: 'Copy', app: 'Ctrl+C', terminal: 'Ctrl+Shift+C', action: 'copy' },
  { what: 'Paste', app: 'Ctrl+V', terminal: 'Ctrl+Shift+V', action: 'paste' },
  { what: 'New window', app: 'Ctrl+N', terminal: 'Ctrl+Shift+N', action: 'new_window' },
  { what: 'Quit', app: 'Ctrl+Q', terminal: 'Ctrl+Shift+Q', action: 'quit' },
];

const TERMINAL_STYLE_EXTRA = [
  'always:Alt+F4=close_window',
  'always:Ctrl+Alt+Shift+Q=close_all_tabs',
  'Shift+Home=select_text_to_start_of_line',
  'Shift+End=select_text_to_end_of_line',
  // The line-editing defaults on Ctrl+A, Ctrl+K, Ctrl+L and Ctrl+Y move to Ctrl+Shift, so that those keys reach
  // the shell (start of line, kill to the end, clear the screen, yank) as the choice promises.
  'Ctrl+Shift+A=select_all',
  'Ctrl+Shift+K=clear_line_to_end',
  'Ctrl+Shift+L=clear_line_to_start',
  'Ctrl+Shift+Y=clear_line',
];

export function welcomeSteps(platform: Platform): string[] {
  return ['Theme', 'Shells', ...(platform === 'macos' ? [] : ['Shortcuts']), 'Updates'];
}

// The user's login shell starts as the default when it is among the detected shells; else the best one. Looking
// for updates is preselected only where this build has an update feed to ask.
export function initialChoices(shells: readonly ShellInfo[], hasUpdateFeed = true): WelcomeChoices {
  return {
    themeId: DEFAULT_THEME_ID,
    shells: shells.map((info) => ({ info, on: true })),
    defaultShell: Math.max(
      0,
      shells.findIndex((shell) => shell.login_shell === true),
    ),
    shortcuts: 'app',
    updates: hasUpdateFeed,
  };
}

// Switches a shell on or off; the last shell that is on stays on.
export function toggleShell(choices: WelcomeChoices, index: number): WelcomeChoices {
  const shells = choices.shells.map((shell) => ({ ...shell }));
  const shell = shells[index];
  if (!shell) return choices;
  if (shell.on && shells.filter((s) => s.on).length === 1) return choices;
  shell.on = !shell.on;
  return { ...choices, shells };
}

// The default shell: the chosen one while it is on, else the first that is on.
export function effectiveDefault(choices: WelcomeChoices): number {
  if (choices.shells[choices.defaultShell]?.on) return choices.defaultShell;
  return choices.shells.findIndex((shell) => shell.on);
}

// The keybind lines that "Like a terminal" adds after the defaults.
export function terminalStyleLines(): string[] {
  return [...SHORTCUT_ROWS.map((row) => `always:${row.terminal}=${row.action}`), ...TERMINAL_STYLE_EXTRA];
}

export function applyWelcomeChoices(config: ConfigSection, choices: WelcomeChoices, configurator: Pick<ShellConfigurator, 'apply'>): void {
  const section = (key: string): ConfigSection => {
    if (!isSection(config[key])) config[key] = {};
    return config[key] as ConfigSection;
  };
  section('color')['theme'] = choices.themeId;
  const chosen = effectiveDefault(choices);
  const shells = choices.shells.filter((shell, at) => shell.on && at !== chosen).map((shell) => shell.info);
  if (chosen >= 0) shells.unshift(choices.shells[chosen].info);
  configurator.apply(config, shells);
  if (choices.shortcuts === 'terminal') {
    const lines = Array.isArray(config['keybind']) ? config['keybind'] : [];
    config['keybind'] = [...lines, ...terminalStyleLines()];
  }
  section('general')['update_check'] = choices.updates;
}
