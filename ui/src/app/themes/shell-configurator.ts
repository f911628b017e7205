// Finds the shells of this machine and fills the `shell` settings from them when no profile is defined: at the
// first start (the welcome page's choice) and whenever a load leaves no profile.

import { inject, Injectable, InjectionToken } from '@angular/core';
import { invoke } from '../bridge/ipc';
import { Platform } from '../settings/config-load';
import { ConfigSection, isSection } from '../settings/config-tree';
import { PLATFORM } from '../settings/environment-service';
import { SHELL_SUPPORT_LIST } from '../shell-integration/shell-support';

export interface ShellInfo {
  name: string;
  path: string;
  shell_type: string;
  // Set on the user's own login shell.
  login_shell?: boolean;
}

// What the settings need of a supported shell.
export interface ShellSupportDefinition {
  shellType: string;
  profileName: string;
  sortWeight: Partial<Record<Platform, number>>;
  defaultArgs: Partial<Record<Platform, string[]>>;
}

export const SHELL_SUPPORT: readonly ShellSupportDefinition[] = SHELL_SUPPORT_LIST.map(({ support }) => ({
  shellType: support.shellType,
  profileName: support.profileName,
  sortWeight: support.sortWeightByOs,
  defaultArgs: support.defaultArgumentsByOs,
}));

export const LIST_SHELLS = new InjectionToken<() => Promise<ShellInfo[]>>('ListShells', {
  providedIn: 'root',
  factory: () => () => invoke<ShellInfo[]>('list_shells'),
});

@Injectable({
  providedIn: 'root',
  useFactory: () => new ShellConfigurator(inject(LIST_SHELLS), SHELL_SUPPORT, inject(PLATFORM)),
})
export class ShellConfigurator {
  constructor(
    private readonly listShells: () => Promise<ShellInfo[]>,
    private readonly supports: readonly ShellSupportDefinition[],
    private readonly platform: Platform,
  ) {}

  // The supported shells the core lists, in the platform's order of preference.
  async detect(): Promise<ShellInfo[]> {
    const weight = (shell: ShellInfo) => this.support(shell.shell_type)?.sortWeight[this.platform] ?? 99;
    return (await this.listShells()).filter((shell) => this.support(shell.shell_type)).sort((a, b) => weight(a) - weight(b));
  }

  // Fills `shell` from the shells (detected when not given; given may be a detection asked for earlier) unless a
  // profile exists; reports a change.
  async complete(config: ConfigSection, shells?: readonly ShellInfo[] | Promise<readonly ShellInfo[]>): Promise<boolean> {
    if (hasProfile(config)) return false;
    return this.apply(config, await (shells ?? this.detect()));
  }

  apply(config: ConfigSection, shells: readonly ShellInfo[]): boolean {
    if (hasProfile(config)) return false;
    const existing = config['shell'];
    const shell: ConfigSection = isSection(existing) ? existing : {};
    const profiles: ConfigSection = isSection(shell['profiles']) ? shell['profiles'] : {};
    const created: string[] = [];
    for (const info of shells) {
      const support = this.support(info.shell_type);
      if (!support) continue;
      let name = support.profileName;
      for (let n = 2; Object.prototype.hasOwnProperty.call(profiles, name); n++) name = `${support.profileName}${n}`;
      const profile: ConfigSection = { shell_type: support.shellType, path: info.path };
      const args = support.defaultArgs[this.platform];
      if (args) profile['args'] = [...args];
      Object.assign(profile, { env: {}, working_dir: '~', load_user_rc: true, enable_shell_integration: true, inject_velto_cli: true });
      profiles[name] = profile;
      created.push(name);
    }
    // Without a shell nothing is filled: an empty section would only fail the schema at the next load.
    if (created.length === 0) return false;
    const chosen = shell['default'];
    shell['default'] = typeof chosen === 'string' && created.includes(chosen) ? chosen : created[0];
    shell['order'] = created;
    shell['profiles'] = profiles;
    config['shell'] = shell;
    return true;
  }

  private support(shellType: string): ShellSupportDefinition | undefined {
    return this.supports.find((support) => support.shellType === shellType);
  }
}

function hasProfile(config: ConfigSection): boolean {
  const shell = config['shell'];
  return isSection(shell) && isSection(shell['profiles']) && Object.keys(shell['profiles']).length > 0;
}
