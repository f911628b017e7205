import { branch, leaf, SplitTree, treeToConfig } from '../panes/split-tree';
import { barPlacement, BarSpot, dropSideAt, Dragged, landingFor, layoutRectangles, paneBarTarget, planDrop, shareOf } from './drag-model';

const tab: Dragged = { kind: 'tab', tabId: 'a' };
const stack: Dragged = { kind: 'stack', stackId: 'S' };
const slot = (id: string, isExpandedStack = false): BarSpot => ({ kind: 'slot', id, isExpandedStack });
const segment = (id: string, stackId = 'T'): BarSpot => ({ kind: 'segment', id, stackId });

describe('drop placement in the tab bar', () => {
  it.each([
    { name: 'tab, left quarter', dragged: tab, spot: slot('b'), share: 0.2, want: { kind: 'place', id: 'a', targetId: 'b', side: 'before' } },
    { name: 'tab, exactly a quarter joins', dragged: tab, spot: slot('b'), share: 0.25, want: { kind: 'join', tabId: 'a', slotId: 'b' } },
    { name: 'tab, middle joins', dragged: tab, spot: slot('b'), share: 0.5, want: { kind: 'join', tabId: 'a', slotId: 'b' } },
    { name: 'tab, right quarter', dragged: tab, spot: slot('b'), share: 0.8, want: { kind: 'place', id: 'a', targetId: 'b', side: 'after' } },
    { name: 'tab, middle of its own stack', dragged: tab, spot: slot('T'), share: 0.5, want: undefined },
    {
      name: 'tab, on a member: before',
      dragged: tab,
      spot: segment('c'),
      share: 0.49,
      want: { kind: 'placeInStack', tabId: 'a', stackId: 'T', memberId: 'c', side: 'before' },
    },
    {
      name: 'tab, on a member: after',
      dragged: tab,
      spot: segment('c'),
      share: 0.5,
      want: { kind: 'placeInStack', tabId: 'a', stackId: 'T', memberId: 'c', side: 'after' },
    },
    { name: 'stack, on a member', dragged: stack, spot: segment('c'), share: 0.1, want: undefined },
    { name: 'stack, left half', dragged: stack, spot: slot('b'), share: 0.4, want: { kind: 'place', id: 'S', targetId: 'b', side: 'before' } },
    { name: 'stack, right half', dragged: stack, spot: slot('b'), share: 0.6, want: { kind: 'place', id: 'S', targetId: 'b', side: 'after' } },
  ])('$name', ({ dragged, spot, share, want }) => {
    expect(barPlacement(dragged, spot, share, (id) => (id === 'a' ? 'T' : undefined))).toEqual(want);
  });

  const next = (id: string) => ({ a: 'b', b: 'c' })[id as 'a' | 'b'];
  it.each([
    { name: 'left quarter opens a gap before', spot: slot('b'), share: 0.1, want: { kind: 'gap', place: { kind: 'slot', id: 'b', side: 'before' } } },
    {
      name: 'right quarter opens a gap before the next slot',
      spot: slot('b'),
      share: 0.9,
      want: { kind: 'gap', place: { kind: 'slot', id: 'c', side: 'before' } },
    },
    { name: 'right quarter of the last slot opens the end gap', spot: slot('c'), share: 0.9, want: { kind: 'gap' } },
    { name: 'right quarter of an expanded stack aims at the stack', spot: slot('b', true), share: 0.9, want: { kind: 'slot', id: 'b' } },
    { name: 'middle aims at the slot', spot: slot('b'), share: 0.5, want: { kind: 'slot', id: 'b' } },
    {
      name: 'a member takes a gap inside its stack',
      spot: segment('m'),
      share: 0.7,
      want: { kind: 'gap', place: { kind: 'segment', id: 'm', stackId: 'T', side: 'after' } },
    },
    { name: 'empty bar space', spot: undefined, share: 0.5, want: { kind: 'gap' } },
  ])('pane: $name', ({ spot, share, want }) => {
    expect(paneBarTarget(spot, share, next)).toEqual(want);
  });

  it('measures the share from the left edge, 0.5 without width', () => {
    expect(shareOf(130, 100, 40)).toBe(0.75);
    expect(shareOf(130, 100, 0)).toBe(0.5);
  });
});

describe('landing on a pane', () => {
  const tabOf = (id: string) => ({ p1: 'A', p2: 'A', p3: 'B' })[id as 'p1'];
  it.each([
    {
      name: 'a pane on another pane of its tab may swap',
      dragged: { kind: 'pane', terminalId: 'p1', title: '' },
      pane: { terminalId: 'p2', tabId: 'A' },
      want: { maySwap: true },
    },
    {
      name: 'a pane on a pane of another tab may not swap',
      dragged: { kind: 'pane', terminalId: 'p1', title: '' },
      pane: { terminalId: 'p3', tabId: 'B' },
      want: { maySwap: false },
    },
    { name: 'a pane never lands on itself', dragged: { kind: 'pane', terminalId: 'p1', title: '' }, pane: { terminalId: 'p1', tabId: 'A' }, want: undefined },
    { name: 'a tab lands on a pane of another tab', dragged: { kind: 'tab', tabId: 'A' }, pane: { terminalId: 'p3', tabId: 'B' }, want: { maySwap: false } },
    { name: 'a tab never lands on its own panes', dragged: { kind: 'tab', tabId: 'A' }, pane: { terminalId: 'p1', tabId: 'A' }, want: undefined },
    { name: 'a stack never lands on a pane', dragged: { kind: 'stack', stackId: 'S' }, pane: { terminalId: 'p1', tabId: 'A' }, want: undefined },
    { name: 'a panel never lands on a pane', dragged: { kind: 'panel', label: 'Git' }, pane: { terminalId: 'p1', tabId: 'A' }, want: undefined },
  ] as { name: string; dragged: Dragged; pane: { terminalId: string; tabId: string }; want: unknown }[])('$name', ({ dragged, pane, want }) => {
    expect(landingFor(dragged, pane, tabOf)).toEqual(want);
  });

  it.each([
    { x: 0.5, y: 0.5, swap: true, side: 'swap' },
    { x: 0.25, y: 0.75, swap: true, side: 'swap' },
    { x: 0.5, y: 0.5, swap: false, side: 'right' },
    { x: 0.2, y: 0.5, swap: true, side: 'left' },
    { x: 0.9, y: 0.4, swap: true, side: 'right' },
    { x: 0.5, y: 0.1, swap: true, side: 'top' },
    { x: 0.6, y: 0.95, swap: false, side: 'bottom' },
    { x: 0.1, y: 0.1, swap: false, side: 'left' },
  ])('($x, $y) swap=$swap aims at $side', ({ x, y, swap, side }) => {
    expect(dropSideAt(x, y, swap)).toBe(side);
  });
});

describe('the layout of a drop', () => {
  const tree = new SplitTree(
    branch('vertical', leaf({ terminalId: 'a' }), branch('horizontal', leaf({ terminalId: 'b' }), leaf({ terminalId: 'c' }), 0.25), 0.6),
  );

  it('moves a pane of the tab beside the target, its sibling taking its place', () => {
    const planned = planDrop(tree, leaf({ terminalId: 'b' }), 'b', { terminalId: 'a', side: 'top' });
    expect(treeToConfig(planned)).toEqual({
      splitDirection: 'vertical',
      ratio: 0.6,
      leftChild: { splitDirection: 'horizontal', ratio: 0.5, leftChild: { terminalId: 'b' }, rightChild: { terminalId: 'a' } },
      rightChild: { terminalId: 'c' },
    });
  });

  it('swaps two terminals and puts a dragged tab tree beside a pane', () => {
    expect(planDrop(tree, leaf({ terminalId: 'c' }), 'c', { terminalId: 'a', side: 'swap' }).terminalIds()).toEqual(['c', 'b', 'a']);
    const other = branch('vertical', leaf({ terminalId: 'x' }), leaf({ terminalId: 'y' }));
    const planned = planDrop(tree, other, undefined, { terminalId: 'c', side: 'right' });
    expect(planned.terminalIds()).toEqual(['a', 'b', 'c', 'x', 'y']);
  });

  it('lays out boxes with the gap between the children', () => {
    const boxes = layoutRectangles(tree.root, { x: 0, y: 0, width: 104, height: 54 }, 4);
    expect(boxes.get('a')).toEqual({ x: 0, y: 0, width: 60, height: 54 });
    expect(boxes.get('b')).toEqual({ x: 64, y: 0, width: 40, height: 12.5 });
    expect(boxes.get('c')).toEqual({ x: 64, y: 16.5, width: 40, height: 37.5 });
  });
});
