import { describe, expect, it } from 'vitest';
import {
  GridChange,
  WorkspaceGrids,
  addTab,
  applyPaneFocus,
  emptyGrids,
  focusAdjacentPane,
  movePane,
  movePaneToNewTab,
  moveTab,
  removePane,
  removeTabGrid,
  selectTab,
  splitPane,
  swapPanes,
  togglePaneMaximize,
} from './grid-state';
import { PaneConfig, SplitNode, SplitTree, branch, clampRatio, isLeaf, leaf, parsePaneConfig, treeFromConfig, treeToConfig } from './split-tree';

// A compact picture of a tree: leaves by terminal id (a "*" marks focus), splits as "V(a,b)" or "H(a,b)".
function shape(node: SplitNode): string {
  if (isLeaf(node)) return (node.data.terminalId ?? '?') + (node.data.isFocused ? '*' : '');
  const tag = node.data.splitDirection === 'vertical' ? 'V' : 'H';
  return `${tag}(${shape(node.left)},${shape(node.right)})`;
}

const t = (id: string, focused = false) => leaf(focused ? { terminalId: id, isFocused: true } : { terminalId: id });
// V(a, H(b, c)): a on the left, b above c on the right.
const threePanes = () => new SplitTree(branch('vertical', t('a', true), branch('horizontal', t('b'), t('c'))));

function grids(...tabs: [string, SplitTree][]): WorkspaceGrids {
  return tabs.reduce((state, [tabId, tree], index) => addTab(state, tabId, tree, index === 0), emptyGrids());
}
const shapes = (change: GridChange | WorkspaceGrids) => {
  const state = 'state' in change ? change.state : change;
  return Object.fromEntries(Object.values(state.grids).map((grid) => [grid.tabId, shape(grid.tree.root)]));
};

describe('SplitTree', () => {
  it('finds nodes by their path and steps round the leaves', () => {
    const tree = threePanes();
    const cases: [string, string | undefined][] = [
      ['', 'V(a*,H(b,c))'],
      ['l', 'a*'],
      ['rr', 'c'],
      ['ll', undefined],
      ['rrl', undefined],
    ];
    for (const [key, expected] of cases) {
      const node = tree.getNode(key);
      expect(node && shape(node), key).toBe(expected);
    }
    expect(tree.getNextLeaf('rr')?.key).toBe('l');
    expect(tree.getPreviousLeaf('l')?.key).toBe('rr');
    expect(tree.getNextLeaf('rl')?.key).toBe('rr');
    expect(tree.branchesTo('rl')).toEqual([
      { data: { splitDirection: 'vertical', ratio: 0.5 }, second: true },
      { data: { splitDirection: 'horizontal', ratio: 0.5 }, second: false },
    ]);
  });

  it('adds beside a node on either side and removes by letting the sibling take the parent place', () => {
    const cases: [string, (tree: SplitTree) => SplitTree, string][] = [
      [
        'add left of the root leaf',
        () => SplitTree.single({ terminalId: 'a' }).add('', 'l', { splitDirection: 'vertical', ratio: 0.5 }, { terminalId: 'n' }),
        'V(n,a)',
      ],
      ['add below a nested leaf', (tree) => tree.add('rl', 'r', { splitDirection: 'horizontal', ratio: 0.5 }, { terminalId: 'n' }), 'V(a*,H(H(b,n),c))'],
      ['remove a nested leaf', (tree) => tree.remove('rl'), 'V(a*,c)'],
      ['remove a child of the root', (tree) => tree.remove('l'), 'H(b,c)'],
      ['remove a whole branch', (tree) => tree.remove('r'), 'a*'],
    ];
    for (const [name, operation, expected] of cases) expect(shape(operation(threePanes()).root), name).toBe(expected);
  });

  it('leaves the tree it started from untouched', () => {
    const tree = threePanes();
    tree.remove('rl').add('l', 'r', { splitDirection: 'horizontal', ratio: 0.3 }, { terminalId: 'n' }).setRatio('', 0.9);
    expect(shape(tree.root)).toBe('V(a*,H(b,c))');
    expect(tree.root.data).toEqual({ splitDirection: 'vertical', ratio: 0.5 });
  });

  it('raises the programming errors', () => {
    expect(() => threePanes().remove('')).toThrow('Could not remove root');
    const broken = new SplitTree({ kind: 'split', data: { splitDirection: 'vertical', ratio: 0.5 }, left: t('a') } as SplitNode);
    expect(() => broken.remove('l')).toThrow('Parent node has no sibling child.');
    expect(() => broken.leaves()).toThrow('Branch node must have both children.');
  });

  it('finds below the root, and the root only when it is the only pane', () => {
    const all = () => true;
    expect(
      threePanes()
        .find(all)
        .map((entry) => entry.key),
    ).toEqual(['l', 'r', 'rl', 'rr']);
    expect(
      SplitTree.single({ terminalId: 'a' })
        .find(all)
        .map((entry) => entry.key),
    ).toEqual(['']);
    expect(threePanes().first(all)?.key).toBe('');
  });

  it('clamps ratios to a twentieth of the split either way', () => {
    const cases: [number | undefined, number][] = [
      [0.5, 0.5],
      [0.05, 0.05],
      [0.01, 0.05],
      [-3, 0.05],
      [0.97, 0.95],
      [1, 0.95],
      [Number.NaN, 0.5],
      [undefined, 0.5],
    ];
    for (const [ratio, expected] of cases) expect(clampRatio(ratio), String(ratio)).toBe(expected);
    expect(threePanes().setRatio('r', 0.999).getNode('r')?.data).toEqual({ splitDirection: 'horizontal', ratio: 0.95 });
    expect(() => threePanes().setRatio('l', 0.3)).toThrow('not a split');
  });
});

describe('stored panes', () => {
  const ids = (taken: string[] = []) => {
    let next = 0;
    const duplicates: string[] = [];
    return { taken: new Set(taken), newTerminalId: () => `new${++next}`, onDuplicate: (id: string) => duplicates.push(id), duplicates };
  };

  it('round-trips splits and leaves, clamping stored ratios', () => {
    const config: PaneConfig = {
      splitDirection: 'vertical',
      ratio: 0.99,
      leftChild: { terminalId: 'a', shellName: 'bash', workingDir: '/tmp' },
      rightChild: { splitDirection: 'horizontal', leftChild: { terminalId: 'b', host: 'M1' }, rightChild: {} },
    };
    const restored = treeFromConfig(config, ids());
    expect(treeToConfig(restored)).toEqual({
      splitDirection: 'vertical',
      ratio: 0.95,
      leftChild: { terminalId: 'a', shellName: 'bash', workingDir: '/tmp' },
      rightChild: {
        splitDirection: 'horizontal',
        ratio: 0.5,
        leftChild: { terminalId: 'b', host: 'M1' },
        rightChild: { terminalId: 'new1' },
      },
    });
  });

  it('gives a terminal laid out twice a new id; the copy keeps its shell, and its folder only on this machine', () => {
    const cases: [PaneConfig, PaneConfig][] = [
      [
        { terminalId: 'x', shellName: 'zsh', workingDir: '/w' },
        { terminalId: 'new1', shellName: 'zsh', workingDir: '/w' },
      ],
      [
        { terminalId: 'x', shellName: 'zsh', workingDir: '/w', host: 'M1' },
        { terminalId: 'new1', shellName: 'zsh' },
      ],
    ];
    for (const [pane, expected] of cases) {
      const restore = ids(['x']);
      expect(treeToConfig(treeFromConfig(pane, restore))).toEqual(expected);
      expect(restore.duplicates).toEqual(['x']);
      expect(restore.taken.has('new1')).toBe(true);
    }
    const twice = ids();
    const tree = treeFromConfig({ splitDirection: 'vertical', leftChild: { terminalId: 'x' }, rightChild: { terminalId: 'x' } }, twice);
    expect(tree.terminalIds()).toEqual(['x', 'new1']);
  });

  it('rejects incomplete splits and reads unparsable text as an empty pane', () => {
    expect(() => treeFromConfig({ splitDirection: 'vertical', leftChild: {} } as PaneConfig, ids())).toThrow('Invalid split pane configuration');
    for (const text of ['', '{', 'null', '[1]', '"x"']) expect(parsePaneConfig(text), text).toEqual({});
    expect(parsePaneConfig('{"terminalId":"a"}')).toEqual({ terminalId: 'a' });
  });
});

describe('workspace grids', () => {
  it('splits the pane on the asked side and hands focus to the new one', () => {
    const cases: [string, 'vertical' | 'horizontal', 'l' | 'r', string][] = [
      ['split_right', 'vertical', 'r', 'V(a*,n)'],
      ['split_left', 'vertical', 'l', 'V(n,a*)'],
      ['split_down', 'horizontal', 'r', 'H(a*,n)'],
      ['split_up', 'horizontal', 'l', 'H(n,a*)'],
    ];
    for (const [name, direction, side, expected] of cases) {
      const change = splitPane(grids(['T1', SplitTree.single({ terminalId: 'a', isFocused: true })]), 'a', direction, side, { terminalId: 'n' });
      expect(shapes(change)['T1'], name).toBe(expected);
      expect(change.effects, name).toEqual([
        { kind: 'blur', terminalId: 'a' },
        { kind: 'focus', terminalId: 'n' },
      ]);
    }
  });

  it('refuses to split without an active tab or a pane to split', () => {
    expect(() => splitPane(emptyGrids(), 'a', 'vertical', 'r', { terminalId: 'n' })).toThrow('No active tab id found.');
    const state = grids(['T1', threePanes()], ['T2', SplitTree.single({ terminalId: 'z' })]);
    expect(() => splitPane(state, 'z', 'vertical', 'r', { terminalId: 'n' })).toThrow('No focused pane found.');
    const blank = grids(['T1', SplitTree.single({ isFocused: true })]);
    expect(() => splitPane(blank, undefined, 'vertical', 'r', { terminalId: 'n' })).toThrow('Focused pane does not contain a terminal id.');
  });

  it('closes panes: the pane taking the place gets the focus, the only pane closes its tab', () => {
    const state = { ...grids(['T1', threePanes()], ['T2', SplitTree.single({ terminalId: 'z' })]), maximizedTerminalId: 'a' };
    const focused = removePane(state, 'a');
    expect(shapes(focused)['T1']).toBe('H(b*,c)');
    expect(focused.state.maximizedTerminalId).toBeUndefined();
    expect(focused.effects).toEqual([
      { kind: 'focus', terminalId: 'b' },
      { kind: 'endSession', terminalId: 'a' },
    ]);
    const other = removePane(state, 'c');
    expect(shapes(other)['T1']).toBe('V(a*,b)');
    expect(other.effects).toEqual([{ kind: 'endSession', terminalId: 'c' }]);
    expect(other.state.maximizedTerminalId).toBe('a');
    const only = removePane(state, 'z');
    expect(shapes(only)['T2']).toBe('z');
    expect(only.effects).toEqual([{ kind: 'removeTab', tabId: 'T2' }]);
  });

  it('ends the terminals of a removed tab that no other workspace lays out', () => {
    const change = removeTabGrid(grids(['T1', threePanes()]), 'T1', (id) => id === 'b');
    expect(change.state.grids).toEqual({});
    expect(change.state.activeTabId).toBeUndefined();
    expect(change.effects.map((effect) => 'terminalId' in effect && effect.terminalId)).toEqual(['a', 'c']);
  });

  it('moves panes beside others, within a tab and across tabs', () => {
    const state = grids(['T1', threePanes()], ['T2', SplitTree.single({ terminalId: 'z' })]);
    const cases: [string, string, Parameters<typeof movePane>[2], Record<string, string>][] = [
      ['c left of a', 'c', { terminalId: 'a', side: 'left' }, { T1: 'V(V(c*,a),b)', T2: 'z' }],
      ['a below c keeps the focus', 'a', { terminalId: 'c', side: 'bottom' }, { T1: 'H(b,H(c,a*))', T2: 'z' }],
      ['b onto tab T2', 'b', { tabId: 'T2' }, { T1: 'V(a*,c)', T2: 'V(z,b*)' }],
      ['c on top of z', 'c', { terminalId: 'z', side: 'top' }, { T1: 'V(a*,b)', T2: 'H(c*,z)' }],
    ];
    for (const [name, id, target, expected] of cases) expect(shapes(movePane(state, id, target)), name).toEqual(expected);
    expect(movePane(state, 'c', { terminalId: 'c', side: 'left' }).state).toBe(state);
    expect(movePane(state, 'c', { terminalId: 'nowhere', side: 'left' }).state).toBe(state);
  });

  it('moves a single-pane tab as a whole and closes the emptied tab without ending its terminal', () => {
    const state = grids(['T1', threePanes()], ['T2', SplitTree.single({ terminalId: 'z' })]);
    const change = movePane(state, 'z', { terminalId: 'b', side: 'right' });
    expect(shapes(change)).toEqual({ T1: 'V(a,H(V(b,z*),c))' });
    expect(change.effects).toContainEqual({ kind: 'removeTab', tabId: 'T2' });
    expect(change.effects.some((effect) => effect.kind === 'endSession')).toBe(false);
    expect(moveTab(state, 'T1', { terminalId: 'b', side: 'left' }).state).toBe(state);
  });

  it('takes a pane out into a new tab and keeps a lone pane in its own tab', () => {
    const state = grids(['T1', threePanes()], ['T2', SplitTree.single({ terminalId: 'z' })]);
    const change = movePaneToNewTab(state, 'a', 'T3');
    expect(change.tabId).toBe('T3');
    expect(shapes(change)).toEqual({ T1: 'H(b*,c)', T2: 'z', T3: 'a*' });
    expect(change.effects).toContainEqual({ kind: 'createTab', tabId: 'T3', terminalId: 'a', isActive: true });
    expect(movePaneToNewTab(state, 'z', 'T3')).toMatchObject({ tabId: 'T2', state });
  });

  it('swaps what two panes show, keeps focus in place, and focuses round the tab', () => {
    const state = grids(['T1', threePanes()]);
    expect(shapes(swapPanes(state, 'a', 'c'))['T1']).toBe('V(c*,H(b,a))');
    expect(focusAdjacentPane(state, 'c', 1).effects).toEqual([{ kind: 'focus', terminalId: 'a' }]);
    expect(focusAdjacentPane(state, 'a', -1).effects).toEqual([{ kind: 'focus', terminalId: 'c' }]);
    const lone = grids(['T1', SplitTree.single({ terminalId: 'a' })]);
    expect(focusAdjacentPane(lone, 'a', 1).effects).toEqual([]);
  });

  it('moves the focus mark only within the active tab', () => {
    const state = grids(['T1', threePanes()], ['T2', SplitTree.single({ terminalId: 'z' })]);
    const change = applyPaneFocus(state, 'b');
    expect(shapes(change)['T1']).toBe('V(a,H(b*,c))');
    expect(change.effects).toEqual([{ kind: 'titleTab', tabId: 'T1', terminalId: 'b' }]);
    expect(applyPaneFocus(state, 'a').state).toBe(state);
    expect(applyPaneFocus(state, 'z').state).toBe(state);
    expect(() => applyPaneFocus(emptyGrids(), 'a')).toThrow('No active tab id found.');
  });

  it('toggles the maximised pane, and selecting a tab restores it', () => {
    const state = grids(['T1', threePanes()], ['T2', SplitTree.single({ terminalId: 'z' })]);
    const maximised = togglePaneMaximize(state, 'b');
    expect(maximised.state.maximizedTerminalId).toBe('b');
    expect(shapes(maximised)['T1']).toBe('V(a,H(b*,c))');
    expect(togglePaneMaximize(maximised.state, 'b').state.maximizedTerminalId).toBeUndefined();
    const selected = selectTab(maximised.state, 'T2');
    expect(selected.state).toMatchObject({ activeTabId: 'T2' });
    expect(selected.state.maximizedTerminalId).toBeUndefined();
    expect(selected.effects).toEqual([{ kind: 'focus', terminalId: 'z' }]);
    expect(() => selectTab(grids(['T1', SplitTree.single()]), 'T1')).toThrow('Leaf pane does not contain a terminal id.');
  });
});
