// The places of one workspace's tab bar as pure operations. A slot is a plain tab or a tab stack (two or more
// tabs grouped into one place). Every operation returns a new list, normalised: a stack's current member is its
// active member, else its current member while it still is one, else its first; a stack left with fewer than
// two members dissolves into plain tabs in its place. Free of any framework.

import { WorkspaceStackConfig, WorkspaceTabConfig } from '../workspaces/workspace-config';

export interface Tab {
  readonly kind: 'tab';
  readonly id: string;
  readonly systemTitle: string;
  readonly userTitle?: string;
  readonly color?: string;
  readonly isActive: boolean;
  readonly activeShellType: string;
}

export interface TabStack {
  readonly kind: 'stack';
  readonly id: string;
  readonly name: string;
  readonly color?: string;
  readonly currentTabId: string;
  readonly isExpanded: boolean;
  readonly tabs: readonly Tab[];
}

export type TabSlot = Tab | TabStack;
export type PlaceSide = 'before' | 'after';

export const DEFAULT_TAB_TITLE = 'Shell';

export function newTab(id: string, init: Partial<Omit<Tab, 'kind' | 'id'>> = {}): Tab {
  return { kind: 'tab', id, systemTitle: DEFAULT_TAB_TITLE, isActive: false, activeShellType: 'unknown', ...init };
}

export function displayTitle(tab: Tab): string {
  return tab.userTitle ?? tab.systemTitle;
}

export function allTabs(slots: readonly TabSlot[]): Tab[] {
  return slots.flatMap((slot) => (slot.kind === 'tab' ? [slot] : [...slot.tabs]));
}

export function findTab(slots: readonly TabSlot[], tabId: string): Tab | undefined {
  return allTabs(slots).find((tab) => tab.id === tabId);
}

export function stackOfTab(slots: readonly TabSlot[], tabId: string): TabStack | undefined {
  return slots.find((slot): slot is TabStack => slot.kind === 'stack' && slot.tabs.some((tab) => tab.id === tabId));
}

// The tab a slot stands for: itself, or a stack's current member.
export function currentTabOfSlot(slot: TabSlot): Tab {
  if (slot.kind === 'tab') return slot;
  return slot.tabs.find((tab) => tab.id === slot.currentTabId) ?? slot.tabs[0];
}

export function activeTab(slots: readonly TabSlot[]): Tab | undefined {
  return allTabs(slots).find((tab) => tab.isActive);
}

export function normalize(slots: readonly TabSlot[]): TabSlot[] {
  return slots.flatMap((slot): TabSlot[] => {
    if (slot.kind === 'tab') return [slot];
    if (slot.tabs.length < 2) return [...slot.tabs];
    const active = slot.tabs.find((tab) => tab.isActive);
    const current = active ?? slot.tabs.find((tab) => tab.id === slot.currentTabId) ?? slot.tabs[0];
    return [current.id === slot.currentTabId ? slot : { ...slot, currentTabId: current.id }];
  });
}

// "Stack " and the smallest number from 1 up that no stack of the list uses.
export function nextStackName(slots: readonly TabSlot[]): string {
  const used = new Set(slots.filter((slot) => slot.kind === 'stack').map((slot) => (slot as TabStack).name));
  let n = 1;
  while (used.has(`Stack ${n}`)) n++;
  return `Stack ${n}`;
}

export function restoreSlots(tabs: readonly WorkspaceTabConfig[], stacks: readonly WorkspaceStackConfig[]): TabSlot[] {
  const stackRows = new Map(stacks.map((stack) => [stack.stackId, stack]));
  let slots: TabSlot[] = [];
  const built = new Map<string, number>();
  for (const config of tabs) {
    const tab = newTab(config.tabId, {
      isActive: config.isActive ?? false,
      ...(config.color !== undefined ? { color: config.color } : {}),
      ...(config.userTitle !== undefined ? { userTitle: config.userTitle } : {}),
    });
    const stackId = config.stackId;
    if (stackId === undefined) {
      slots.push(tab);
      continue;
    }
    const at = built.get(stackId);
    if (at !== undefined) {
      const stack = slots[at] as TabStack;
      slots[at] = { ...stack, tabs: [...stack.tabs, tab] };
      continue;
    }
    const row = stackRows.get(stackId);
    built.set(stackId, slots.length);
    slots.push({
      kind: 'stack',
      id: stackId,
      name: row?.name ?? '',
      ...(row?.color !== undefined ? { color: row.color } : {}),
      currentTabId: row?.currentTabId ?? tab.id,
      isExpanded: row?.isExpanded ?? false,
      tabs: [tab],
    });
  }
  slots = normalize(slots);
  // Names are handed out after the dissolving, so that a dissolved stack leaves no gap in the numbers.
  for (let i = 0; i < slots.length; i++) {
    const slot = slots[i];
    if (slot.kind === 'stack' && !slot.name) slots[i] = { ...slot, name: nextStackName(slots) };
  }
  return slots;
}

export function toConfigs(slots: readonly TabSlot[]): { tabs: WorkspaceTabConfig[]; stacks: WorkspaceStackConfig[] } {
  const tabs: WorkspaceTabConfig[] = [];
  const stacks: WorkspaceStackConfig[] = [];
  const tabConfig = (tab: Tab, stackId?: string): WorkspaceTabConfig => ({
    tabId: tab.id,
    isActive: tab.isActive,
    ...(tab.color !== undefined ? { color: tab.color } : {}),
    ...(tab.userTitle !== undefined ? { userTitle: tab.userTitle } : {}),
    ...(stackId !== undefined ? { stackId } : {}),
  });
  for (const slot of slots) {
    if (slot.kind === 'tab') {
      tabs.push(tabConfig(slot));
      continue;
    }
    stacks.push({
      stackId: slot.id,
      name: slot.name,
      ...(slot.color !== undefined ? { color: slot.color } : {}),
      currentTabId: slot.currentTabId,
      isExpanded: slot.isExpanded,
    });
    for (const tab of slot.tabs) tabs.push(tabConfig(tab, slot.id));
  }
  return { tabs, stacks };
}

function mapTabs(slots: readonly TabSlot[], change: (tab: Tab) => Tab): TabSlot[] {
  return slots.map((slot) => (slot.kind === 'tab' ? change(slot) : { ...slot, tabs: slot.tabs.map(change) }));
}

export function updateTab(slots: readonly TabSlot[], tabId: string, change: (tab: Tab) => Tab): TabSlot[] {
  return mapTabs(slots, (tab) => (tab.id === tabId ? change(tab) : tab));
}

export function updateStack(slots: readonly TabSlot[], stackId: string, change: (stack: TabStack) => TabStack): TabSlot[] {
  return slots.map((slot) => (slot.kind === 'stack' && slot.id === stackId ? change(slot) : slot));
}

// Appends the tab as the last slot; an active new tab takes the activity from every other.
export function addTab(slots: readonly TabSlot[], tab: Tab): TabSlot[] {
  if (findTab(slots, tab.id)) return [...slots];
  const base = tab.isActive ? mapTabs(slots, (other) => (other.isActive ? { ...other, isActive: false } : other)) : [...slots];
  return normalize([...base, tab]);
}

// Exactly that tab becomes active; a stack holding it makes it its current member.
export function selectTab(slots: readonly TabSlot[], tabId: string): TabSlot[] {
  if (!findTab(slots, tabId)) return [...slots];
  const next = mapTabs(slots, (tab) => (tab.isActive === (tab.id === tabId) ? tab : { ...tab, isActive: tab.id === tabId }));
  return normalize(next.map((slot) => (slot.kind === 'stack' && slot.tabs.some((tab) => tab.id === tabId) ? { ...slot, currentTabId: tabId } : slot)));
}

// The tab the activity moves to when `tabId` goes: within its stack when it is a member, else among all tabs;
// the one before it, or the one after it when it was first.
export function neighbourOf(slots: readonly TabSlot[], tabId: string): Tab | undefined {
  const stack = stackOfTab(slots, tabId);
  const pool = stack ? [...stack.tabs] : allTabs(slots);
  const index = pool.findIndex((tab) => tab.id === tabId);
  if (index < 0) return undefined;
  return index > 0 ? pool[index - 1] : pool[index + 1];
}

function withoutTab(slots: readonly TabSlot[], tabId: string): TabSlot[] {
  return slots.flatMap((slot): TabSlot[] => {
    if (slot.kind === 'tab') return slot.id === tabId ? [] : [slot];
    if (!slot.tabs.some((tab) => tab.id === tabId)) return [slot];
    const tabs = slot.tabs.filter((tab) => tab.id !== tabId);
    let currentTabId = slot.currentTabId;
    if (currentTabId === tabId) {
      const index = slot.tabs.findIndex((tab) => tab.id === tabId);
      currentTabId = (index > 0 ? slot.tabs[index - 1] : slot.tabs[index + 1])?.id ?? '';
    }
    return [{ ...slot, tabs, currentTabId }];
  });
}

export function removeTab(slots: readonly TabSlot[], tabId: string): { slots: TabSlot[]; neighbour?: Tab } {
  const tab = findTab(slots, tabId);
  if (!tab) return { slots: [...slots] };
  const neighbour = tab.isActive ? neighbourOf(slots, tabId) : undefined;
  return { slots: normalize(withoutTab(slots, tabId)), neighbour };
}

export function removeAllTabs(slots: readonly TabSlot[], keepId?: string): { slots: TabSlot[]; removed: string[] } {
  const kept = keepId === undefined ? undefined : findTab(slots, keepId);
  const removed = allTabs(slots)
    .filter((tab) => tab.id !== kept?.id)
    .map((tab) => tab.id);
  return { slots: kept ? [kept] : [], removed };
}

// The slot before the stack, or after it when it is first.
function neighbourSlot(slots: readonly TabSlot[], index: number): TabSlot | undefined {
  return index > 0 ? slots[index - 1] : slots[index + 1];
}

export function closeStack(slots: readonly TabSlot[], stackId: string): { slots: TabSlot[]; removed: string[]; select?: Tab } {
  const index = slots.findIndex((slot) => slot.kind === 'stack' && slot.id === stackId);
  if (index < 0) return { slots: [...slots], removed: [] };
  const stack = slots[index] as TabStack;
  const heldActive = stack.tabs.some((tab) => tab.isActive);
  const heir = heldActive ? neighbourSlot(slots, index) : undefined;
  return {
    slots: slots.filter((_, i) => i !== index),
    removed: stack.tabs.map((tab) => tab.id),
    select: heir ? currentTabOfSlot(heir) : undefined,
  };
}

export function unstack(slots: readonly TabSlot[], stackId: string): TabSlot[] {
  return slots.flatMap((slot) => (slot.kind === 'stack' && slot.id === stackId ? [...slot.tabs] : [slot]));
}

export function toggleStack(slots: readonly TabSlot[], stackId: string): TabSlot[] {
  return updateStack(slots, stackId, (stack) => ({ ...stack, isExpanded: !stack.isExpanded }));
}

function shapeOf(slots: readonly TabSlot[]): string {
  return JSON.stringify(slots.map((slot) => (slot.kind === 'tab' ? slot.id : [slot.id, slot.tabs.map((tab) => tab.id)])));
}

// Takes the slot (or a member tab) out of the list; a stack it leaves is normalised.
function takeOut(slots: readonly TabSlot[], id: string): { rest: TabSlot[]; taken?: TabSlot; origin: number[] } {
  const index = slots.findIndex((slot) => slot.id === id);
  if (index >= 0) {
    const rest = slots.filter((_, i) => i !== index);
    return { rest, taken: slots[index], origin: slots.map((_, i) => i).filter((i) => i !== index) };
  }
  const tab = findTab(slots, id);
  if (!tab) return { rest: [...slots], origin: slots.map((_, i) => i) };
  const rest = withoutTab(slots, id);
  // Stacks keep their place while being normalised, so the original indices still line up.
  const normalised: TabSlot[] = [];
  const origin: number[] = [];
  rest.forEach((slot, i) => {
    for (const part of normalize([slot])) {
      normalised.push(part);
      origin.push(i);
    }
  });
  return { rest: normalised, taken: tab, origin };
}

// Moves a slot before or after another slot; the list changes only when its shape does.
export function placeSlot(slots: readonly TabSlot[], draggedId: string, targetId: string, side: PlaceSide): TabSlot[] {
  if (draggedId === targetId) return [...slots];
  const targetIndex = slots.findIndex((slot) => slot.id === targetId);
  if (targetIndex < 0) return [...slots];
  const { rest, taken, origin } = takeOut(slots, draggedId);
  if (!taken) return [...slots];
  const at = origin.filter((i) => (side === 'before' ? i < targetIndex : i <= targetIndex)).length;
  const next = [...rest.slice(0, at), taken, ...rest.slice(at)];
  return shapeOf(next) === shapeOf(slots) ? [...slots] : normalize(next);
}

export function placeLast(slots: readonly TabSlot[], draggedId: string): TabSlot[] {
  const { rest, taken } = takeOut(slots, draggedId);
  if (!taken) return [...slots];
  const next = [...rest, taken];
  return shapeOf(next) === shapeOf(slots) ? [...slots] : normalize(next);
}

export function placeTabInStack(slots: readonly TabSlot[], tabId: string, stackId: string, targetMemberId: string, side: PlaceSide): TabSlot[] {
  const stack = slots.find((slot): slot is TabStack => slot.kind === 'stack' && slot.id === stackId);
  if (!stack || !stack.tabs.some((tab) => tab.id === targetMemberId) || tabId === targetMemberId) return [...slots];
  const tab = findTab(slots, tabId);
  if (!tab) return [...slots];
  const inserted = (members: readonly Tab[]) => {
    const without = members.filter((member) => member.id !== tabId);
    const at = without.findIndex((member) => member.id === targetMemberId) + (side === 'after' ? 1 : 0);
    return [...without.slice(0, at), tab, ...without.slice(at)];
  };
  if (stack.tabs.some((member) => member.id === tabId)) {
    const next = updateStack(slots, stackId, (s) => ({ ...s, tabs: inserted(s.tabs) }));
    return shapeOf(next) === shapeOf(slots) ? [...slots] : normalize(next);
  }
  const rest = withoutTab(slots, tabId);
  return normalize(updateStack(rest, stackId, (s) => ({ ...s, tabs: inserted(s.tabs) })));
}

// Both tabs become a new stack in the target's place: [target, dragged], standing for the dragged tab when it
// was active, collapsed.
export function stackTabs(slots: readonly TabSlot[], draggedTabId: string, targetTabId: string, stackId: string): TabSlot[] {
  const target = slots.find((slot): slot is Tab => slot.kind === 'tab' && slot.id === targetTabId);
  const dragged = findTab(slots, draggedTabId);
  if (!target || !dragged || draggedTabId === targetTabId) return [...slots];
  const name = nextStackName(slots);
  const rest = withoutTab(slots, draggedTabId);
  const stack: TabStack = {
    kind: 'stack',
    id: stackId,
    name,
    currentTabId: dragged.isActive ? dragged.id : target.id,
    isExpanded: false,
    tabs: [target, dragged],
  };
  return normalize(rest.map((slot) => (slot.kind === 'tab' && slot.id === targetTabId ? stack : slot)));
}

// A tab dropped onto a slot: after the last member of a stack, or into a new stack with a plain tab.
export function joinSlot(slots: readonly TabSlot[], tabId: string, slotId: string, newStackId: string): TabSlot[] {
  const slot = slots.find((s) => s.id === slotId);
  if (!slot || slotId === tabId) return [...slots];
  if (slot.kind === 'tab') return stackTabs(slots, tabId, slotId, newStackId);
  if (slot.tabs.some((tab) => tab.id === tabId)) return [...slots];
  return placeTabInStack(slots, tabId, slot.id, slot.tabs[slot.tabs.length - 1].id, 'after');
}

export function slotIndexOf(slots: readonly TabSlot[], id: string): number {
  return slots.findIndex((slot) => slot.id === id || (slot.kind === 'stack' && slot.tabs.some((tab) => tab.id === id)));
}
