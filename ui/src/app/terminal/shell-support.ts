// The shells the interface supports, and how the shells that the host finds become profiles: ranked by the
// platform's preference, started with each shell's default arguments.

import { ShellInfo, ShellProfile, ShellType } from '../core/host-records';
import { Platform } from '../core/settings';

export interface ShellSupport {
  shellType: ShellType;
  profileName: string;
  defaultArgumentsByOs: Record<Platform, string[]>;
  // Lower first; a shell without support ranks 99.
  sortWeightByOs: Record<Platform, number>;
}

export const SHELL_SUPPORT: ShellSupport[] = [
  {
    shellType: 'Bash',
    profileName: 'bash',
    defaultArgumentsByOs: { windows: [], linux: [], macos: [] },
    sortWeightByOs: { windows: 3, linux: 3, macos: 3 },
  },
  {
    shellType: 'ZSH',
    profileName: 'zsh',
    defaultArgumentsByOs: { windows: ['-l', '-i'], linux: ['-l', '-i'], macos: ['-l', '-i'] },
    sortWeightByOs: { windows: 4, linux: 2, macos: 2 },
  },
  {
    shellType: 'PowerShell',
    profileName: 'powershell',
    defaultArgumentsByOs: { windows: ['-NoLogo'], linux: ['-NoLogo'], macos: ['-NoLogo'] },
    sortWeightByOs: { windows: 1, linux: 4, macos: 4 },
  },
];

function supportOf(type: ShellType): ShellSupport | undefined {
  return SHELL_SUPPORT.find((support) => support.shellType === type);
}

// The supported shells among those found, best first.
export function rankShells(shells: ShellInfo[], platform: Platform): ShellInfo[] {
  const weight = (shell: ShellInfo) => supportOf(shell.shell_type)?.sortWeightByOs[platform] ?? 99;
  return shells.filter((shell) => supportOf(shell.shell_type)).sort((a, b) => weight(a) - weight(b));
}

// The profile a found shell starts with. The shell-integration scripts are not installed by this interface
// yet, so the shell starts with the user's own start-up files and without the integration.
export function profileFor(shell: ShellInfo, platform: Platform): ShellProfile {
  return {
    shell_type: shell.shell_type,
    path: shell.path,
    args: [...(supportOf(shell.shell_type)?.defaultArgumentsByOs[platform] ?? [])],
    env: {},
    working_dir: '~',
    load_user_rc: true,
    enable_shell_integration: false,
    inject_velto_cli: true,
  };
}
