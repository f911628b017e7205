import {
  closeStack,
  joinSlot,
  newTab,
  placeLast,
  placeSlot,
  placeTabInStack,
  removeAllTabs,
  removeTab,
  restoreSlots,
  selectTab,
  stackTabs,
  TabSlot,
  TabStack,
  toConfigs,
  unstack,
} from './tab-slots';

// A compact text of a bar: plain tabs by id, stacks as name[members] with the current member marked by "^" and
// the active tab by "*".
function shape(slots: readonly TabSlot[]): string {
  const tab = (t: { id: string; isActive: boolean }) => `${t.id}${t.isActive ? '*' : ''}`;
  return slots
    .map((slot) => (slot.kind === 'tab' ? tab(slot) : `${slot.name}[${slot.tabs.map((t) => `${tab(t)}${t.id === slot.currentTabId ? '^' : ''}`).join(' ')}]`))
    .join(' ');
}

// Builds a bar from the same text: "a b* S[c d^]"; an underscore in a stack's name stands for a space.
function bar(text: string): TabSlot[] {
  const slots: TabSlot[] = [];
  const parts = text.match(/[^\s[]+\[[^\]]*\]|\S+/g) ?? [];
  for (const part of parts) {
    const stack = /^(.*)\[(.*)\]$/.exec(part);
    const makeTab = (t: string) => newTab(t.replace(/[*^]/g, ''), { isActive: t.includes('*') });
    if (!stack) {
      slots.push(makeTab(part));
      continue;
    }
    const members = stack[2].split(' ');
    const current = members.find((m) => m.includes('^')) ?? members[0];
    slots.push({
      kind: 'stack',
      id: stack[1],
      name: stack[1].replace(/_/g, ' '),
      isExpanded: false,
      currentTabId: current.replace(/[*^]/g, ''),
      tabs: members.map(makeTab),
    } satisfies TabStack);
  }
  return slots;
}

describe('tab-stack operations', () => {
  it.each([
    { name: 'closing the active tab selects the one before', start: 'a b c*', op: (s: TabSlot[]) => removeTab(s, 'c'), end: 'a b', next: 'b' },
    { name: 'closing the first active tab selects the one after', start: 'a* b c', op: (s: TabSlot[]) => removeTab(s, 'a'), end: 'b c', next: 'b' },
    { name: 'closing an active member stays within its stack', start: 'a S[b c* d^]', op: (s: TabSlot[]) => removeTab(s, 'c'), end: 'a S[b d^]', next: 'b' },
    {
      name: 'closing the second-to-last member dissolves the stack',
      start: 'a* S[b c^]',
      op: (s: TabSlot[]) => removeTab(s, 'c'),
      end: 'a* b',
      next: undefined,
    },
    {
      name: 'closing the current member hands its place to the neighbour',
      start: 'a* S[b c^ d]',
      op: (s: TabSlot[]) => removeTab(s, 'c'),
      end: 'a* S[b^ d]',
      next: undefined,
    },
  ])('$name', ({ start, op, end, next }) => {
    const result = op(bar(start));
    expect(shape(result.slots)).toBe(end);
    expect(result.neighbour?.id).toBe(next);
  });

  it.each([
    { name: 'select inside a collapsed stack makes it current', start: 'a* S[b c^]', op: (s: TabSlot[]) => selectTab(s, 'b'), end: 'a S[b*^ c]' },
    { name: 'a slot moves before another', start: 'a b c', op: (s: TabSlot[]) => placeSlot(s, 'c', 'a', 'before'), end: 'c a b' },
    { name: 'a slot moves after another', start: 'a b c', op: (s: TabSlot[]) => placeSlot(s, 'a', 'b', 'after'), end: 'b a c' },
    { name: 'a place equal to the present one changes nothing', start: 'a b c', op: (s: TabSlot[]) => placeSlot(s, 'b', 'a', 'after'), end: 'a b c' },
    { name: 'a member taken out of a stack dissolves it', start: 'a S[b c^] d', op: (s: TabSlot[]) => placeSlot(s, 'c', 'a', 'before'), end: 'c a b d' },
    { name: 'a stack moves as a whole', start: 'a S[b c^] d', op: (s: TabSlot[]) => placeSlot(s, 'S', 'd', 'after'), end: 'a d S[b c^]' },
    { name: 'placing last', start: 'a b c', op: (s: TabSlot[]) => placeLast(s, 'a'), end: 'b c a' },
    { name: 'a member placed last leaves its stack', start: 'S[a b c^] d', op: (s: TabSlot[]) => placeLast(s, 'a'), end: 'S[b c^] d a' },
    {
      name: 'a plain tab placed into a stack before a member',
      start: 'a S[b c^]',
      op: (s: TabSlot[]) => placeTabInStack(s, 'a', 'S', 'c', 'before'),
      end: 'S[b a c^]',
    },
    { name: 'a member moved within its stack', start: 'S[a b c^]', op: (s: TabSlot[]) => placeTabInStack(s, 'a', 'S', 'c', 'after'), end: 'S[b c^ a]' },
    {
      name: 'stacking two tabs names the stack and keeps the active dragged tab current',
      start: 'a b c*',
      op: (s: TabSlot[]) => stackTabs(s, 'c', 'a', 'T'),
      end: 'Stack 1[a c*^] b',
    },
    {
      name: 'stacking takes the next free number',
      start: 'Stack_1[x y^] a b',
      op: (s: TabSlot[]) => stackTabs(s, 'b', 'a', 'T'),
      end: 'Stack 1[x y^] Stack 2[a^ b]',
    },
    { name: 'joining a stack appends after its last member', start: 'a S[b c^]', op: (s: TabSlot[]) => joinSlot(s, 'a', 'S', 'T'), end: 'S[b c^ a]' },
    { name: 'joining a plain tab forms a stack', start: 'a b', op: (s: TabSlot[]) => joinSlot(s, 'b', 'a', 'T'), end: 'Stack 1[a^ b]' },
    { name: 'unstacking leaves the members in place', start: 'a S[b c^] d', op: (s: TabSlot[]) => unstack(s, 'S'), end: 'a b c d' },
  ])('$name', ({ start, op, end }) => {
    expect(shape(op(bar(start)))).toBe(end);
  });

  it('"Close Other Tabs" on a stack member keeps it as a plain tab', () => {
    const result = removeAllTabs(bar('a S[b c^] d*'), 'c');
    expect(shape(result.slots)).toBe('c');
    expect(result.removed).toEqual(['a', 'b', 'd']);
  });

  it('closing a stack that holds the active tab selects the slot before it', () => {
    const result = closeStack(bar('a S[b* c] d'), 'S');
    expect(shape(result.slots)).toBe('a d');
    expect(result.removed).toEqual(['b', 'c']);
    expect(result.select?.id).toBe('a');
    expect(closeStack(bar('S[b* c] X[d e^]'), 'S').select?.id).toBe('e');
  });

  it('restores stored tabs and stacks, dissolving stacks of one and naming nameless ones', () => {
    const slots = restoreSlots(
      [
        { tabId: 'a', isActive: false, stackId: 'S1' },
        { tabId: 'b', isActive: true, stackId: 'S1', userTitle: 'logs' },
        { tabId: 'c', isActive: false, stackId: 'S2' },
        { tabId: 'd', isActive: false, stackId: 'S3' },
        { tabId: 'e', isActive: false, stackId: 'S3' },
      ],
      [
        { stackId: 'S1', currentTabId: 'a', isExpanded: true },
        { stackId: 'S2', name: 'lonely', isExpanded: false },
        { stackId: 'S3', name: 'Stack 1', isExpanded: false },
      ],
    );
    expect(shape(slots)).toBe('Stack 2[a b*^] c Stack 1[d^ e]');
    expect(toConfigs(slots).tabs.map((t) => [t.tabId, t.stackId, t.userTitle])).toEqual([
      ['a', 'S1', undefined],
      ['b', 'S1', 'logs'],
      ['c', undefined, undefined],
      ['d', 'S3', undefined],
      ['e', 'S3', undefined],
    ]);
    expect(toConfigs(slots).stacks).toEqual([
      { stackId: 'S1', name: 'Stack 2', currentTabId: 'b', isExpanded: true },
      { stackId: 'S3', name: 'Stack 1', currentTabId: 'd', isExpanded: false },
    ]);
  });
});
