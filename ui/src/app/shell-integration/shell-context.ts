// Shell contexts: the shell and the machine a command or a directory belongs to. C:\src typed in PowerShell and
// /mnt/c/src in a WSL bash are one directory; /home/me on a paired machine is not this machine's.

export type ShellType = 'Bash' | 'ZSH' | 'PowerShell';
export type BackendOs = 'linux' | 'macos' | 'windows';

export interface ShellContext {
  shellType: ShellType;
  // The operating system of the machine that runs the shell.
  backendOs: BackendOs;
  // Only for Bash or ZSH on a Windows machine: the WSL distribution the shell runs in.
  wslDistroName?: string;
  // The paired machine that runs the shell; absent for this machine.
  host?: string;
}

// What a profile says about the shell it starts, in the host's field names.
export interface ProfileFacts {
  shell_type: ShellType;
  path?: string;
  args?: string[];
  env?: Record<string, string>;
}

export function isPosixShell(shellType: ShellType): boolean {
  return shellType === 'Bash' || shellType === 'ZSH';
}

export function isWslContext(context: ShellContext): boolean {
  return context.backendOs === 'windows' && isPosixShell(context.shellType) && !!context.wslDistroName;
}

export function isRemoteContext(context: ShellContext): boolean {
  return context.host !== undefined;
}

// The identity of a context: (backendOs, shellType, the distro of a WSL context or "", host or "").
export type ContextKey = readonly [BackendOs, ShellType, string, string];

export function contextKey(context: ShellContext): ContextKey {
  return [
    context.backendOs,
    context.shellType,
    isWslContext(context) ? (context.wslDistroName ?? '') : '',
    context.host ?? '',
  ];
}

// The profile's program is a WSL launcher: ".../wsl.exe", "wsl.exe" or ".../wsl", in any case.
export function isWslLauncher(program: string | undefined): boolean {
  if (!program) return false;
  const path = program.replace(/\\/g, '/').toLowerCase();
  return path.endsWith('/wsl.exe') || path === 'wsl.exe' || path.endsWith('/wsl');
}

// The distribution a WSL profile names: its environment's WSL_DISTRO_NAME, else VELTO_WSL_DISTRO, else the
// argument after "-d" or "--distribution", else the value of "--distribution=..."; blank values are skipped.
export function wslDistroOfProfile(profile: ProfileFacts): string | undefined {
  const candidates: (string | undefined)[] = [profile.env?.['WSL_DISTRO_NAME'], profile.env?.['VELTO_WSL_DISTRO']];
  const args = profile.args ?? [];
  for (let i = 0; i < args.length; i++) {
    if (args[i] === '-d' || args[i] === '--distribution') candidates.push(args[i + 1]);
  }
  for (const arg of args) {
    if (arg.startsWith('--distribution=')) candidates.push(arg.slice('--distribution='.length));
  }
  for (const candidate of candidates) {
    const name = candidate?.trim();
    if (name) return name;
  }
  return undefined;
}

// The context a terminal starts in, from its profile and the machine that runs it.
export function initialShellContext(profile: ProfileFacts, backendOs: BackendOs, host?: string): ShellContext {
  const context: ShellContext = { shellType: profile.shell_type, backendOs };
  if (host !== undefined) context.host = host;
  if (backendOs === 'windows' && isPosixShell(profile.shell_type) && isWslLauncher(profile.path)) {
    const distro = wslDistroOfProfile(profile);
    if (distro) context.wslDistroName = distro;
  }
  return context;
}

// The shell named by a capabilities report; anything else leaves the context unknown.
export function shellTypeOfReport(shell: string | undefined): ShellType | undefined {
  switch (shell?.trim()) {
    case 'bash':
      return 'Bash';
    case 'zsh':
      return 'ZSH';
    case 'pwsh':
    case 'powershell':
      return 'PowerShell';
    default:
      return undefined;
  }
}

export function backendOsOfReport(os: string | undefined): BackendOs | undefined {
  const value = os?.trim();
  return value === 'linux' || value === 'macos' || value === 'windows' ? value : undefined;
}

// The fields of a capabilities report that name a context.
export interface ReportedShell {
  shell?: string;
  os?: string;
  distro?: string;
}

// The context a capabilities report announces, given the context known so far; none for an unknown shell.
export function contextFromReport(report: ReportedShell, known: ShellContext): ShellContext | undefined {
  const shellType = shellTypeOfReport(report.shell);
  if (!shellType) return undefined;
  const distro = report.distro?.trim();
  const context: ShellContext =
    distro && known.backendOs === 'windows' && isPosixShell(shellType)
      ? { shellType, backendOs: 'windows', wslDistroName: distro }
      : { shellType, backendOs: backendOsOfReport(report.os) ?? known.backendOs };
  if (known.host !== undefined) context.host = known.host;
  return context;
}
