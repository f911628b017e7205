// The shell's own history file, read once into the command history: where each shell keeps it below the home
// directory and how its lines read. The path is made of fixed segments below the home directory and rendered
// for the machine's file system by the context's path adapter.
//
// Pure functions; page thread.

import { ImportedCommand } from '../history/command-history-repository';
import { PathAdapter } from '../shell-integration/path-adapter';
import { BackendOs, ShellType } from '../shell-integration/shell-context';

// The file's segments below the home directory.
export function historyFileSegments(shellType: ShellType, backendOs: BackendOs): readonly string[] {
  switch (shellType) {
    case 'Bash':
      return ['.bash_history'];
    case 'ZSH':
      return ['.zsh_history'];
    case 'PowerShell':
      return backendOs === 'windows'
        ? ['AppData', 'Roaming', 'Microsoft', 'Windows', 'PowerShell', 'PSReadLine', 'ConsoleHost_history.txt']
        : ['.local', 'share', 'powershell', 'PSReadLine', 'ConsoleHost_history.txt'];
  }
}

// The history file for the machine's file system, or nothing when the home directory has no such form.
export function historyFilePath(home: string, shellType: ShellType, backendOs: BackendOs, adapter: PathAdapter): string | undefined {
  try {
    const base = adapter.normalize(home);
    const path = [base.replace(/\/+$/, ''), ...historyFileSegments(shellType, backendOs)].join('/');
    return adapter.render(path, { purpose: 'backend_fs' });
  } catch {
    return undefined;
  }
}

// ": <seconds>:<elapsed>;<command>", the form zsh writes with EXTENDED_HISTORY.
const ZSH_EXTENDED = /^:\s*(\d+):\d+;(.*)$/s;

// One entry per distinct command with its newest time, oldest first, at most `limit` of the newest. Lines
// without a time of their own are 1 ms apart and end just before `now`.
export function parseShellHistory(text: string, shellType: ShellType, now: number, limit?: number): ImportedCommand[] {
  const lines = text
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '');
  const newest = new Map<string, number>();
  lines.forEach((line, index) => {
    let command = line;
    let timestamp = now - (lines.length - index);
    if (shellType === 'ZSH') {
      const extended = ZSH_EXTENDED.exec(line);
      if (extended) {
        command = extended[2].trim();
        timestamp = Number(extended[1]) * 1000;
      }
    }
    if (command === '') return;
    const known = newest.get(command);
    if (known === undefined || timestamp > known) newest.set(command, timestamp);
  });
  const entries = [...newest].map(([command, timestamp]) => ({ command, timestamp })).sort((a, b) => a.timestamp - b.timestamp);
  return limit === undefined ? entries : entries.slice(Math.max(0, entries.length - limit));
}
