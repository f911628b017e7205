// The records that terminal, host and process commands and their events carry, as the core writes them.
//
// Payloads of events arrive from the core unasked, so the ones that drive a terminal's state are checked with
// zod before use; results of commands are trusted to have the shape their command promises.

import * as z from 'zod/mini';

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

const otherVelto = z.object({
  name: z.optional(z.nullable(z.string())),
  machine: z.optional(z.nullable(z.string())),
});

// Another client that shows or reads a terminal: its name and the paired machine it connects from.
export type OtherVelto = z.infer<typeof otherVelto>;

export const terminalExit = z.union([
  z.object({ kind: z.literal('exited'), code: z.number() }),
  z.object({ kind: z.literal('killedByAnotherClient') }),
  z.object({ kind: z.literal('ptyFailed') }),
  z.object({ kind: z.literal('connectionLost') }),
  z.object({ kind: z.literal('hungUp') }),
  // A host may name a reason this interface does not know yet.
  z.object({ kind: z.string() }),
]);

// Why a terminal ended.
export type TerminalExit =
  { kind: 'exited'; code: number } | { kind: 'killedByAnotherClient' } | { kind: 'ptyFailed' } | { kind: 'connectionLost' } | { kind: 'hungUp' };

const shown = z.union([
  z.object({ kind: z.literal('you') }),
  z.object({ kind: z.literal('other'), by: otherVelto, owner: z.optional(z.boolean()) }),
  z.object({ kind: z.literal('nobody'), yours: z.boolean() }),
]);

export type Shown = z.infer<typeof shown>;

export const sessionState = z.object({
  version: z.number(),
  shown,
  readers: z.array(otherVelto),
  stopped: z.boolean(),
  ended: z.nullable(terminalExit),
});

// Who shows a terminal, who reads along and whether it ended, as one window sees it.
export interface SessionState {
  version: number;
  shown: Shown;
  readers: OtherVelto[];
  stopped: boolean;
  ended: TerminalExit | null;
}

export const exitPayload = z.object({ reason: terminalExit });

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
