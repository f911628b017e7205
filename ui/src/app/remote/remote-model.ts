// The remote machines panel's view of paired machines and their shells, as pure functions: connection rows from
// the core's connection list, shell rows from a host's sessions with their order and their display names, the
// pane layout that brings another machine's shells into this window as they are laid out there, and the texts
// that depend on time or on a relay address.

import type { RemoteState } from '../core/services/hosts-service';
import type { SessionEntry, ShellProfile } from '../core/host-records';
import type { PaneConfig } from '../panes/split-tree';

export type Connection = 'connected' | 'connecting' | 'disconnected';

export interface HostRow {
  id: string;
  name: string;
  connection: Connection;
  way?: 'direct' | 'relay';
  profiles: string[];
}

export type Shown = 'nowhere' | 'thisWindow' | 'otherWindow' | 'itsVelto' | 'otherVelto';

export interface ShellRow {
  terminalId: string;
  workspace?: { id: string; name: string; color?: string; position: number };
  tab?: { id: string; title: string; position: number };
  splits: { direction: 'horizontal' | 'vertical'; ratio: number; second: boolean }[];
  title?: string;
  directory?: string;
  openedFrom?: 'here' | 'elsewhere';
  // The paired machine that opened the shell, for this machine's shells that one opened.
  openedByMachine?: string;
  shown: Shown;
  shownBy?: string;
}

export function hostRows(machines: readonly { endpointId: string; name: string }[], connections: Record<string, RemoteState>): HostRow[] {
  return machines.map(({ endpointId, name }) => {
    const state = connections[endpointId];
    if (!state) return { id: endpointId, name, connection: 'disconnected', profiles: [] };
    if (state.status !== 'connected') return { id: endpointId, name, connection: 'connecting', profiles: [] };
    return { id: endpointId, name, connection: 'connected', way: state.way ?? undefined, profiles: state.profiles };
  });
}

// Who shows a session, seen from this window; `nameOf` gives a paired machine's name for its id.
export function shownOf(entry: SessionEntry, nameOf: (machineId: string) => string | undefined): { shown: Shown; shownBy?: string } {
  const attached = entry.attached;
  if (attached.to === 'thisClient') return { shown: entry.shownInThisWindow ? 'thisWindow' : 'otherWindow' };
  if (attached.to !== 'otherClient') return { shown: 'nowhere' };
  const by = attached.by;
  const shownBy = (by.machine ? nameOf(by.machine) : undefined) ?? by.name ?? undefined;
  return { shown: attached.owner ? 'itsVelto' : 'otherVelto', shownBy };
}

export function shellRow(entry: SessionEntry, nameOf: (machineId: string) => string | undefined): ShellRow {
  const placement = entry.placement ?? {};
  const workspace = placement.workspace
    ? { id: placement.workspace.id, name: placement.workspace.name, position: placement.workspace.position, color: placement.workspace.color ?? undefined }
    : undefined;
  return {
    terminalId: entry.terminalId,
    workspace,
    tab: placement.tab ? { ...placement.tab } : undefined,
    splits: placement.splits ?? [],
    title: placement.title ?? undefined,
    directory: placement.directory ?? undefined,
    openedFrom: entry.openedBy ? (entry.openedBy.byYou ? 'here' : 'elsewhere') : undefined,
    openedByMachine: entry.openedBy?.machine,
    ...shownOf(entry, nameOf),
  };
}

// A shell's name: its title, else its folder, else its tab's title, else its terminal id.
export function displayName(row: Pick<ShellRow, 'title' | 'directory' | 'tab' | 'terminalId'>): string {
  return row.title || row.directory || row.tab?.title || row.terminalId;
}

function compareSplits(a: ShellRow['splits'], b: ShellRow['splits']): number {
  for (let level = 0; level < Math.min(a.length, b.length); level++) {
    if (a[level].second !== b[level].second) return a[level].second ? 1 : -1;
  }
  return a.length - b.length;
}

// Workspaces by position with the shells of no workspace last, tabs by position with the shells of no tab first,
// then the side they take in the splits, then the terminal id.
export function compareShells(a: ShellRow, b: ShellRow): number {
  const workspace = (row: ShellRow) => row.workspace?.position ?? Number.POSITIVE_INFINITY;
  const tab = (row: ShellRow) => row.tab?.position ?? Number.NEGATIVE_INFINITY;
  return (
    Math.sign(workspace(a) - workspace(b)) ||
    Math.sign(tab(a) - tab(b)) ||
    compareSplits(a.splits, b.splits) ||
    (a.terminalId < b.terminalId ? -1 : a.terminalId > b.terminalId ? 1 : 0)
  );
}

export function sortedShells(entries: readonly SessionEntry[], nameOf: (machineId: string) => string | undefined): ShellRow[] {
  return entries.map((entry) => shellRow(entry, nameOf)).sort(compareShells);
}

const clampRatio = (ratio: number | undefined) => Math.min(0.95, Math.max(0.05, ratio ?? 0.5));

// The panes that show these shells here as they are split there. Where the shells' split paths do not agree on
// one split of one direction, they are stacked as a chain of vertical splits of equal shares.
export function layoutShells(shells: readonly Pick<ShellRow, 'terminalId' | 'splits'>[], host: string): PaneConfig {
  const leafOf = (shell: Pick<ShellRow, 'terminalId'>): PaneConfig => ({ terminalId: shell.terminalId, host });
  const chain = (rest: readonly Pick<ShellRow, 'terminalId'>[]): PaneConfig =>
    rest.length === 1 ? leafOf(rest[0]) : { splitDirection: 'vertical', ratio: 1 / rest.length, leftChild: leafOf(rest[0]), rightChild: chain(rest.slice(1)) };
  const lay = (group: readonly Pick<ShellRow, 'terminalId' | 'splits'>[], level: number): PaneConfig => {
    if (group.length === 1) return leafOf(group[0]);
    const depth = Math.max(...group.map((shell) => shell.splits.length));
    let at = level;
    while (at < depth && new Set(group.map((shell) => shell.splits[at]?.second ?? 'none')).size === 1) at++;
    if (at >= depth) return chain(group);
    const first = group.filter((shell) => shell.splits[at]?.second === false);
    const second = group.filter((shell) => shell.splits[at]?.second === true);
    const directions = new Set(group.map((shell) => shell.splits[at]?.direction));
    if (!first.length || !second.length || first.length + second.length !== group.length || directions.size !== 1) return chain(group);
    return {
      splitDirection: group[0].splits[at].direction,
      ratio: clampRatio(group[0].splits[at].ratio),
      leftChild: lay(first, at + 1),
      rightChild: lay(second, at + 1),
    };
  };
  if (!shells.length) throw new Error('No shells to lay out.');
  return lay(shells, 0);
}

// "m:ss" of the time left, rounded up to whole seconds.
export function openTimeText(remainingMs: number): string {
  const seconds = Math.max(0, Math.ceil(remainingMs / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

// The relay that the setting names; none while it is empty (no relay set yet) or off.
export function relayOf(setting: unknown): string | undefined {
  return typeof setting === 'string' && setting !== '' && setting !== 'off' ? setting : undefined;
}

// The host part of a relay address, or the value as it is when it is no URL.
export function relayHost(relay: string): string {
  try {
    return new URL(relay).hostname || relay;
  } catch {
    return relay;
  }
}

export const OFFERED_INTEGRATION_VERSION = '1.3.1';

export interface ProfileOffer {
  profiles: { name: string; profile: ShellProfile; integrationVersion: string }[];
  default?: string;
}

// What this machine offers paired machines to start: with new shells on, every profile in the settings' order,
// then the others.
export function profileOffer(shell: unknown, newShells: boolean): ProfileOffer {
  const section = (shell ?? {}) as { order?: unknown; default?: unknown; profiles?: Record<string, ShellProfile> };
  const profiles = section.profiles ?? {};
  const names = Object.keys(profiles);
  if (!newShells || !names.length) return { profiles: [] };
  const ordered = Array.isArray(section.order) ? section.order.filter((name): name is string => typeof name === 'string' && name in profiles) : [];
  const all = [...new Set([...ordered, ...names])];
  return {
    profiles: all.map((name) => ({ name, profile: profiles[name], integrationVersion: OFFERED_INTEGRATION_VERSION })),
    default: typeof section.default === 'string' ? section.default : undefined,
  };
}
