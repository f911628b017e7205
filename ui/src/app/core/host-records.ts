// The records that terminal, host and process commands and their events carry, as the core writes them.
//
// Payloads of events arrive from the core unasked, so the ones that drive a terminal's state are checked before
// use, by hand (a validator library's schemas would be built with this module, before the window's first
// prompt); results of commands are trusted to have the shape their command promises.

// The environment variable that carries a terminal's session token into its shell.
export const VELTO_SESSION_TOKEN = 'VELTO_SESSION_TOKEN';

export interface TerminalSize {
  cols: number;
  rows: number;
}

export type ShellType = 'PowerShell' | 'ZSH' | 'Bash';

// A shell to start, in the host's snake_case form. Absent switches count as on at the host.
export interface ShellProfile {
  shell_type: ShellType;
  path?: string;
  args?: string[];
  env?: Record<string, string>;
  working_dir?: string;
  enable_shell_integration?: boolean;
  inject_velto_cli?: boolean;
  load_user_rc?: boolean;
}

// Another client that shows or reads a terminal: its name and the paired machine it connects from.
export interface OtherVelto {
  name?: string | null;
  machine?: string | null;
}

// Why a terminal ended.
export type TerminalExit =
  { kind: 'exited'; code: number } | { kind: 'killedByAnotherClient' } | { kind: 'ptyFailed' } | { kind: 'connectionLost' } | { kind: 'hungUp' };

export type Shown = { kind: 'you' } | { kind: 'other'; by: OtherVelto; owner?: boolean } | { kind: 'nobody'; yours: boolean };

// A checked value, or why there is none.
export type Checked<T> = { success: true; data: T } | { success: false };

const MALFORMED = { success: false } as const;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

// The record's own keys that the check knows, so that what the core adds later does not travel further.
function otherVelto(value: unknown): OtherVelto | undefined {
  if (!isRecord(value)) return undefined;
  const out: OtherVelto = {};
  for (const key of ['name', 'machine'] as const) {
    const text = value[key];
    if (text === undefined) continue;
    if (text !== null && typeof text !== 'string') return undefined;
    out[key] = text;
  }
  return out;
}

// A reason the interface does not know yet is kept with its kind alone, and so is an "exited" without a code.
function terminalExit(value: unknown): TerminalExit | undefined {
  if (!isRecord(value) || typeof value['kind'] !== 'string') return undefined;
  if (value['kind'] === 'exited' && isNumber(value['code'])) return { kind: 'exited', code: value['code'] };
  return { kind: value['kind'] } as TerminalExit;
}

function shown(value: unknown): Shown | undefined {
  if (!isRecord(value)) return undefined;
  switch (value['kind']) {
    case 'you':
      return { kind: 'you' };
    case 'other': {
      const by = otherVelto(value['by']);
      const owner = value['owner'];
      if (!by || (owner !== undefined && typeof owner !== 'boolean')) return undefined;
      return owner === undefined ? { kind: 'other', by } : { kind: 'other', by, owner };
    }
    case 'nobody':
      return typeof value['yours'] === 'boolean' ? { kind: 'nobody', yours: value['yours'] } : undefined;
    default:
      return undefined;
  }
}

// A "pty-session-state" event's payload.
export function sessionState(value: unknown): Checked<SessionState> {
  if (!isRecord(value) || !isNumber(value['version']) || typeof value['stopped'] !== 'boolean' || !Array.isArray(value['readers'])) return MALFORMED;
  const seen = shown(value['shown']);
  const readers = value['readers'].map(otherVelto);
  const ended = value['ended'] === null ? null : terminalExit(value['ended']);
  if (!seen || ended === undefined || readers.some((reader) => reader === undefined)) return MALFORMED;
  return { success: true, data: { version: value['version'], shown: seen, readers: readers as OtherVelto[], stopped: value['stopped'], ended } };
}

// A "pty-exit" event's payload.
export function exitPayload(value: unknown): Checked<{ reason: TerminalExit }> {
  const reason = isRecord(value) ? terminalExit(value['reason']) : undefined;
  return reason ? { success: true, data: { reason } } : MALFORMED;
}

// Who shows a terminal, who reads along and whether it ended, as one window sees it.
export interface SessionState {
  version: number;
  shown: Shown;
  readers: OtherVelto[];
  stopped: boolean;
  ended: TerminalExit | null;
}

export type Attached = { to: 'nowhere' } | { to: 'thisClient' } | { to: 'otherClient'; by: OtherVelto; owner?: boolean } | { to: 'unknown' };

export interface SessionPlacement {
  workspace?: { id: string; name: string; position: number; color?: string | null };
  tab?: { id: string; title: string; position: number };
  splits?: { direction: 'horizontal' | 'vertical'; ratio: number; second: boolean }[];
  title?: string | null;
  directory?: string | null;
}

// A terminal that runs on a host, seen from the asking client.
export interface SessionInfo {
  terminalId: string;
  placement: SessionPlacement;
  profile: ShellProfile;
  size: TerminalSize;
  attached: Attached;
  openedBy?: { machine: string; byYou: boolean } | null;
  version: number;
}

export interface SessionEntry extends SessionInfo {
  shownInThisWindow: boolean;
}

export interface Spawned {
  shellProcessId: number | null;
}

export interface ShellInfo {
  name: string;
  path: string;
  shell_type: ShellType;
}

// Two references to a client are the same when their name and machine are; a missing value equals a missing one.
export function sameReader(a: OtherVelto | undefined, b: OtherVelto | undefined): boolean {
  if (!a || !b) return a === b;
  return (a.name ?? undefined) === (b.name ?? undefined) && (a.machine ?? undefined) === (b.machine ?? undefined);
}
