// The order and filter of the references panel: default branches first, then by commit time or by name
// (natural, without regard to case), and the filter that keeps entries whose name holds the typed text.

export type BranchSort = 'newest' | 'oldest' | 'az' | 'za';

export const SORT_LABELS: Record<BranchSort, string> = {
  newest: 'Newest commit first',
  oldest: 'Oldest commit first',
  az: 'Name A to Z',
  za: 'Name Z to A',
};

const CYCLE: BranchSort[] = ['newest', 'oldest', 'az', 'za'];

export function nextSort(sort: BranchSort): BranchSort {
  return CYCLE[(CYCLE.indexOf(sort) + 1) % CYCLE.length];
}

export function sortTooltip(sort: BranchSort): string {
  return `${SORT_LABELS[sort]}, click for ${SORT_LABELS[nextSort(sort)].toLowerCase()}`;
}

export function compareNatural(a: string, b: string): number {
  return a.localeCompare(b, undefined, { numeric: true, sensitivity: 'base' });
}

export function sortBranches<T extends { name: string; lastCommitAt: number }>(
  branches: readonly T[],
  sort: BranchSort,
  isDefault: (branch: T) => boolean,
): T[] {
  return [...branches].sort((a, b) => {
    const defaults = Number(isDefault(b)) - Number(isDefault(a));
    if (defaults) return defaults;
    switch (sort) {
      case 'newest':
        return b.lastCommitAt - a.lastCommitAt || compareNatural(a.name, b.name);
      case 'oldest':
        return a.lastCommitAt - b.lastCommitAt || compareNatural(a.name, b.name);
      case 'az':
        return compareNatural(a.name, b.name);
      default:
        return compareNatural(b.name, a.name);
    }
  });
}

export function matchesFilter(filter: string, ...texts: (string | undefined)[]): boolean {
  const needle = filter.trim().toLowerCase();
  return !needle || texts.some((text) => text?.toLowerCase().includes(needle));
}

// Marks after a click: Shift selects the range from the anchor, Ctrl or Meta toggles, a plain click clears.
export function markAfterClick(
  names: readonly string[],
  marks: ReadonlySet<string>,
  anchor: string | undefined,
  name: string,
  modifiers: { shift: boolean; toggle: boolean },
): { marks: Set<string>; anchor: string | undefined } {
  if (modifiers.shift && anchor !== undefined && names.includes(anchor)) {
    const [from, to] = [names.indexOf(anchor), names.indexOf(name)].sort((x, y) => x - y);
    return { marks: new Set([...marks, ...names.slice(from, to + 1)]), anchor };
  }
  if (modifiers.toggle) {
    const next = new Set(marks);
    if (next.has(name)) next.delete(name);
    else next.add(name);
    return { marks: next, anchor: name };
  }
  return { marks: new Set(), anchor: name };
}
