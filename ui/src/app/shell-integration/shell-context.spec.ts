import {
  contextFromReport,
  contextKey,
  initialShellContext,
  isRemoteContext,
  isWslContext,
  ProfileFacts,
  ShellContext,
} from './shell-context';

describe('initialShellContext', () => {
  const cases: { name: string; profile: ProfileFacts; os: 'linux' | 'windows'; host?: string; context: ShellContext }[] = [
    {
      name: 'bash on linux',
      profile: { shell_type: 'Bash', path: '/bin/bash', env: { WSL_DISTRO_NAME: 'Ubuntu' } },
      os: 'linux',
      context: { shellType: 'Bash', backendOs: 'linux' },
    },
    {
      name: 'wsl.exe with the distro in the environment',
      profile: { shell_type: 'Bash', path: 'C:\\Windows\\System32\\WSL.EXE', env: { WSL_DISTRO_NAME: ' Ubuntu ' } },
      os: 'windows',
      context: { shellType: 'Bash', backendOs: 'windows', wslDistroName: 'Ubuntu' },
    },
    {
      name: 'the fallback variable before the arguments',
      profile: { shell_type: 'ZSH', path: 'wsl.exe', env: { WSL_DISTRO_NAME: ' ', VELTO_WSL_DISTRO: 'Arch' }, args: ['-d', 'Debian'] },
      os: 'windows',
      context: { shellType: 'ZSH', backendOs: 'windows', wslDistroName: 'Arch' },
    },
    {
      name: 'the distribution argument',
      profile: { shell_type: 'Bash', path: '/mnt/c/tools/wsl', args: ['--distribution', 'Debian'] },
      os: 'windows',
      context: { shellType: 'Bash', backendOs: 'windows', wslDistroName: 'Debian' },
    },
    {
      name: 'the distribution= argument',
      profile: { shell_type: 'Bash', path: 'wsl.exe', args: ['-d', '', '--distribution=Kali'] },
      os: 'windows',
      context: { shellType: 'Bash', backendOs: 'windows', wslDistroName: 'Kali' },
    },
    {
      name: 'git bash is no WSL launcher',
      profile: { shell_type: 'Bash', path: 'C:\\Git\\bin\\bash.exe', args: ['-d', 'Debian'] },
      os: 'windows',
      context: { shellType: 'Bash', backendOs: 'windows' },
    },
    {
      name: 'PowerShell never has a distro',
      profile: { shell_type: 'PowerShell', path: 'wsl.exe', args: ['-d', 'Debian'] },
      os: 'windows',
      host: 'machine-1',
      context: { shellType: 'PowerShell', backendOs: 'windows', host: 'machine-1' },
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      expect(initialShellContext(c.profile, c.os, c.host)).toEqual(c.context);
    });
  }
});

describe('contextFromReport', () => {
  const windowsHost: ShellContext = { shellType: 'PowerShell', backendOs: 'windows', host: 'm1' };
  const linux: ShellContext = { shellType: 'Bash', backendOs: 'linux' };
  const cases: {
    name: string;
    report: { shell?: string; os?: string; distro?: string };
    known: ShellContext;
    context: ShellContext | undefined;
  }[] = [
    { name: 'bash on linux', report: { shell: 'bash', os: 'linux' }, known: linux, context: linux },
    { name: 'zsh on macos', report: { shell: ' zsh ', os: 'macos' }, known: linux, context: { shellType: 'ZSH', backendOs: 'macos' } },
    { name: 'pwsh', report: { shell: 'pwsh', os: 'windows' }, known: linux, context: { shellType: 'PowerShell', backendOs: 'windows' } },
    { name: 'powershell', report: { shell: 'powershell', os: 'windows' }, known: linux, context: { shellType: 'PowerShell', backendOs: 'windows' } },
    { name: 'unknown os keeps the known one', report: { shell: 'bash', os: 'plan9' }, known: windowsHost, context: { shellType: 'Bash', backendOs: 'windows', host: 'm1' } },
    {
      name: 'a distro under a Windows backend',
      report: { shell: 'bash', os: 'linux', distro: 'Ubuntu' },
      known: windowsHost,
      context: { shellType: 'Bash', backendOs: 'windows', wslDistroName: 'Ubuntu', host: 'm1' },
    },
    { name: 'a distro under a Linux backend', report: { shell: 'zsh', os: 'linux', distro: 'Ubuntu' }, known: linux, context: { shellType: 'ZSH', backendOs: 'linux' } },
    { name: 'an unknown shell', report: { shell: 'fish', os: 'linux' }, known: linux, context: undefined },
  ];
  for (const c of cases) {
    it(c.name, () => {
      expect(contextFromReport(c.report, c.known)).toEqual(c.context);
    });
  }
});

describe('context kinds and keys', () => {
  it('tells WSL and remote contexts and keys them', () => {
    const wsl: ShellContext = { shellType: 'ZSH', backendOs: 'windows', wslDistroName: 'Ubuntu', host: 'm1' };
    const notWsl: ShellContext = { shellType: 'ZSH', backendOs: 'linux', wslDistroName: 'Ubuntu' };
    expect([isWslContext(wsl), isRemoteContext(wsl)]).toEqual([true, true]);
    expect([isWslContext(notWsl), isRemoteContext(notWsl)]).toEqual([false, false]);
    expect(contextKey(wsl)).toEqual(['windows', 'ZSH', 'Ubuntu', 'm1']);
    expect(contextKey(notWsl)).toEqual(['linux', 'ZSH', '', '']);
  });
});
