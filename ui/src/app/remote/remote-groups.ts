// How the remote machines panel groups a machine's shells: by workspace, inside by tab (a tab of several shells
// is one row), then the shells opened from a machine under their own headings; and what a row says about where
// its shells are shown.

import { displayName, ShellRow } from './remote-model';

export interface RowGroup {
  key: string;
  // A tab of several shells is named by its title or by its shells' names.
  name: string;
  shells: ShellRow[];
}

export interface Section {
  key: string;
  heading: string;
  color?: string;
  rows: RowGroup[];
}

const single = (shell: ShellRow): RowGroup => ({ key: shell.terminalId, name: displayName(shell), shells: [shell] });

function byTab(shells: readonly ShellRow[]): RowGroup[] {
  const rows: RowGroup[] = [];
  const tabs = new Map<string, RowGroup>();
  for (const shell of shells) {
    if (!shell.tab) {
      rows.push(single(shell));
      continue;
    }
    const group = tabs.get(shell.tab.id);
    if (group) group.shells.push(shell);
    else {
      const created = { key: `tab:${shell.tab.id}`, name: '', shells: [shell] };
      tabs.set(shell.tab.id, created);
      rows.push(created);
    }
  }
  for (const row of rows) {
    if (row.shells.length === 1) Object.assign(row, single(row.shells[0]));
    else row.name = row.shells[0].tab?.title || row.shells.map(displayName).join(', ');
  }
  return rows;
}

// The shells arrive sorted (workspace, tab, split side, id), so groups keep that order.
export function sectionsOf(shells: readonly ShellRow[]): Section[] {
  const sections: Section[] = [];
  const workspaces = new Map<string, ShellRow[]>();
  const placed = shells.filter((shell) => !shell.openedFrom);
  for (const shell of placed) {
    const key = shell.workspace?.id ?? '';
    const list = workspaces.get(key);
    if (list) list.push(shell);
    else workspaces.set(key, [shell]);
  }
  for (const [key, list] of workspaces) {
    const workspace = list[0].workspace;
    sections.push({ key: `ws:${key}`, heading: workspace?.name ?? 'No workspace', color: workspace?.color, rows: byTab(list) });
  }
  const here = shells.filter((shell) => shell.openedFrom === 'here');
  if (here.length) sections.push({ key: 'here', heading: 'Opened from here', rows: here.map(single) });
  const elsewhere = shells.filter((shell) => shell.openedFrom === 'elsewhere');
  if (elsewhere.length) sections.push({ key: 'elsewhere', heading: 'Opened from another machine', rows: elsewhere.map(single) });
  return sections;
}

// This machine's shells that paired machines opened, one heading per machine.
export function openedHereSections(shells: readonly ShellRow[], labelOf: (machine: string) => string): Section[] {
  const machines = new Map<string, ShellRow[]>();
  for (const shell of shells) {
    const key = shell.openedByMachine ?? '';
    const list = machines.get(key);
    if (list) list.push(shell);
    else machines.set(key, [shell]);
  }
  return [...machines].map(([machine, list]) => ({ key: `by:${machine}`, heading: `Opened by ${labelOf(machine)}`, rows: list.map(single) }));
}

export interface RowFacts {
  // Where it is shown: "on <machine>", "another Velto" or "other window"; nothing when nowhere or here.
  where?: string;
  // The name of the application that shows it elsewhere, when a click takes it over from there.
  takeOverFrom?: string;
  canEnd: boolean;
  canBringHere: boolean;
  bringTooltip?: string;
  tooltip: string;
}

export function rowFacts(row: RowGroup): RowFacts {
  const shells = row.shells;
  const other = shells.find((shell) => shell.shown === 'itsVelto' || shell.shown === 'otherVelto');
  const otherName = other ? (other.shownBy ?? 'another Velto') : undefined;
  let where: string | undefined;
  if (other) where = other.shownBy ? `on ${other.shownBy}` : 'another Velto';
  else if (shells.some((shell) => shell.shown === 'otherWindow')) where = 'other window';
  const one = shells.length === 1 ? shells[0] : undefined;
  const canEnd = !!one && (one.shown === 'nowhere' || one.openedFrom === 'here');
  const canBringHere = shells.some((shell) => shell.shown !== 'thisWindow');
  const places = shells.map((shell) => shell.directory || displayName(shell));
  return {
    where,
    takeOverFrom: otherName,
    canEnd,
    canBringHere,
    bringTooltip: canBringHere ? (otherName ? `Take it over from ${otherName}` : 'Show it here') : undefined,
    tooltip: [...places, ...(otherName ? [`A click takes it over from ${otherName}`] : [])].join('\n'),
  };
}
