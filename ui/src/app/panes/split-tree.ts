// The layout of one tab: a binary tree whose leaves are panes (one terminal each) and whose inner nodes split
// their box in two, side by side ("vertical") or stacked ("horizontal"). Plain data with no framework in it,
// so a store can keep it and a test can build it; every operation returns a new tree and leaves the old one
// as it was. A node is addressed by its key, the path from the root: "l" for a first child, "r" for a second.
//
// The thrown errors are programming errors: the callers reach these operations only through guarded paths.

export type SplitDirection = 'vertical' | 'horizontal';
export type Side = 'l' | 'r';

// What a pane shows. All fields are optional: {} is a pane that has nothing chosen yet.
export interface LeafData {
  readonly shellName?: string;
  readonly workingDir?: string;
  readonly terminalId?: string;
  // The paired machine whose host runs the shell; absent for this machine.
  readonly host?: string;
  readonly isFocused?: boolean;
}

export interface SplitData {
  readonly splitDirection: SplitDirection;
  // The first child's share of the box.
  readonly ratio: number;
}

export interface LeafNode {
  readonly kind: 'leaf';
  readonly data: LeafData;
}

export interface BranchNode {
  readonly kind: 'split';
  readonly data: SplitData;
  readonly left: SplitNode;
  readonly right: SplitNode;
}

export type SplitNode = LeafNode | BranchNode;

export interface KeyedNode<N extends SplitNode = SplitNode> {
  readonly key: string;
  readonly node: N;
}

// One step of the path to a node: the split passed and whether the step went to its second child.
export interface Branch {
  readonly data: SplitData;
  readonly second: boolean;
}

export const MIN_RATIO = 0.05;
export const MAX_RATIO = 0.95;
export const DEFAULT_RATIO = 0.5;

// Splits are drawn and dragged within these bounds, so no pane shrinks below a twentieth of its split.
export function clampRatio(ratio: number | undefined): number {
  if (ratio === undefined || !Number.isFinite(ratio)) return DEFAULT_RATIO;
  return Math.min(MAX_RATIO, Math.max(MIN_RATIO, ratio));
}

export function leaf(data: LeafData = {}): LeafNode {
  return { kind: 'leaf', data };
}

export function branch(splitDirection: SplitDirection, left: SplitNode, right: SplitNode, ratio: number = DEFAULT_RATIO): BranchNode {
  return { kind: 'split', data: { splitDirection, ratio }, left, right };
}

export function isLeaf(node: SplitNode): node is LeafNode {
  return node.kind === 'leaf';
}

// The two children of a split; a node built from broken data may lack one.
export function childrenOf(node: BranchNode): readonly [SplitNode, SplitNode] {
  if (!node.left || !node.right) throw new Error('Branch node must have both children.');
  return [node.left, node.right];
}

export class SplitTree {
  constructor(readonly root: SplitNode = leaf()) {}

  static single(data: LeafData = {}): SplitTree {
    return new SplitTree(leaf(data));
  }

  getNode(key: string): SplitNode | undefined {
    let node: SplitNode | undefined = this.root;
    for (const step of key) {
      if (!node || isLeaf(node)) return undefined;
      node = step === 'l' ? node.left : node.right;
    }
    return node;
  }

  // The node at `key` makes room for a new leaf beside it: both become the children of a new split, the new
  // one first for side "l" and second for "r".
  add(key: string, side: Side, splitData: SplitData, leafData: LeafData): SplitTree {
    return this.insert(key, side, leaf(leafData), splitData);
  }

  insert(key: string, side: Side, node: SplitNode, splitData: SplitData): SplitTree {
    const old = this.getNode(key);
    if (!old) throw new Error(`No pane at "${key}".`);
    const data = { splitDirection: splitData.splitDirection, ratio: clampRatio(splitData.ratio) };
    const split: BranchNode = side === 'l' ? { kind: 'split', data, left: node, right: old } : { kind: 'split', data, left: old, right: node };
    return new SplitTree(replaceAt(this.root, key, split));
  }

  // The removed node's sibling takes its parent's place.
  remove(key: string): SplitTree {
    if (key === '') throw new Error('Could not remove root');
    const parentKey = key.slice(0, -1);
    const parent = this.getNode(parentKey);
    if (!parent || isLeaf(parent)) throw new Error(`No pane at "${key}".`);
    const sibling = key.endsWith('l') ? parent.right : parent.left;
    if (!sibling) throw new Error('Parent node has no sibling child.');
    return new SplitTree(replaceAt(this.root, parentKey, sibling));
  }

  // The data of the node at `key` replaced (a leaf's by leaf data, a split's by split data).
  update(key: string, change: (node: SplitNode) => SplitNode): SplitTree {
    const old = this.getNode(key);
    if (!old) throw new Error(`No pane at "${key}".`);
    return new SplitTree(replaceAt(this.root, key, change(old)));
  }

  updateLeaves(change: (data: LeafData, key: string) => LeafData): SplitTree {
    const walk = (node: SplitNode, key: string): SplitNode => {
      if (isLeaf(node)) {
        const data = change(node.data, key);
        return data === node.data ? node : leaf(data);
      }
      const [left, right] = childrenOf(node);
      const l = walk(left, key + 'l');
      const r = walk(right, key + 'r');
      return l === left && r === right ? node : { ...node, left: l, right: r };
    };
    const root = walk(this.root, '');
    return root === this.root ? this : new SplitTree(root);
  }

  setRatio(key: string, ratio: number): SplitTree {
    return this.update(key, (node) => {
      if (isLeaf(node)) throw new Error(`The pane at "${key}" is not a split.`);
      return { ...node, data: { ...node.data, ratio: clampRatio(ratio) } };
    });
  }

  // The matches below the root in pre-order; the root is one of them only when it is the tree's only pane.
  find(predicate: (node: SplitNode, key: string) => boolean): KeyedNode[] {
    if (isLeaf(this.root)) return predicate(this.root, '') ? [{ key: '', node: this.root }] : [];
    return this.preorder().filter((entry) => entry.key !== '' && predicate(entry.node, entry.key));
  }

  first(predicate: (node: SplitNode, key: string) => boolean): KeyedNode | undefined {
    return this.preorder().find((entry) => predicate(entry.node, entry.key));
  }

  leaves(): KeyedNode<LeafNode>[] {
    return this.preorder().filter((entry): entry is KeyedNode<LeafNode> => isLeaf(entry.node));
  }

  terminalIds(): string[] {
    return this.leaves().flatMap((entry) => (entry.node.data.terminalId ? [entry.node.data.terminalId] : []));
  }

  leafOf(terminalId: string): KeyedNode<LeafNode> | undefined {
    return this.leaves().find((entry) => entry.node.data.terminalId === terminalId);
  }

  focusedLeaf(): KeyedNode<LeafNode> | undefined {
    return this.leaves().find((entry) => entry.node.data.isFocused === true);
  }

  getNextLeaf(key: string): KeyedNode<LeafNode> | undefined {
    return this.stepLeaf(key, 1);
  }

  getPreviousLeaf(key: string): KeyedNode<LeafNode> | undefined {
    return this.stepLeaf(key, -1);
  }

  branchesTo(key: string): Branch[] {
    const branches: Branch[] = [];
    let node: SplitNode | undefined = this.root;
    for (const step of key) {
      if (!node || isLeaf(node)) break;
      branches.push({ data: node.data, second: step === 'r' });
      node = step === 'l' ? node.left : node.right;
    }
    return branches;
  }

  isSplit(): boolean {
    return !isLeaf(this.root);
  }

  private stepLeaf(key: string, by: 1 | -1): KeyedNode<LeafNode> | undefined {
    const leaves = this.leaves();
    const index = leaves.findIndex((entry) => entry.key === key);
    if (index < 0) return undefined;
    return leaves[(index + by + leaves.length) % leaves.length];
  }

  private preorder(): KeyedNode[] {
    const out: KeyedNode[] = [];
    const walk = (node: SplitNode, key: string) => {
      out.push({ key, node });
      if (isLeaf(node)) return;
      const [left, right] = childrenOf(node);
      walk(left, key + 'l');
      walk(right, key + 'r');
    };
    walk(this.root, '');
    return out;
  }
}

function replaceAt(node: SplitNode, key: string, replacement: SplitNode): SplitNode {
  if (key === '') return replacement;
  if (isLeaf(node)) throw new Error(`No pane at "${key}".`);
  const [left, right] = childrenOf(node);
  return key[0] === 'l' ? { ...node, left: replaceAt(left, key.slice(1), replacement) } : { ...node, right: replaceAt(right, key.slice(1), replacement) };
}

// ---- The stored form ----

// A pane as stored with its tab and carried in tab messages.
export interface LeafConfig {
  shellName?: string;
  workingDir?: string;
  terminalId?: string;
  host?: string;
}

export interface SplitConfig {
  splitDirection: SplitDirection;
  ratio?: number;
  leftChild: PaneConfig;
  rightChild: PaneConfig;
}

export type PaneConfig = LeafConfig | SplitConfig;

export function isSplitConfig(config: PaneConfig): config is SplitConfig {
  return 'splitDirection' in config || 'leftChild' in config || 'rightChild' in config;
}

// How restoring hands out terminal ids: `taken` holds the ids already laid out in the window (and gains
// every id this tree lays out), `newTerminalId` makes a fresh one, `onDuplicate` hears of a repeated id.
export interface RestoreIds {
  readonly taken: Set<string>;
  newTerminalId(): string;
  onDuplicate?(terminalId: string): void;
}

export function treeFromConfig(config: PaneConfig, ids: RestoreIds): SplitTree {
  const build = (pane: PaneConfig): SplitNode => {
    if (isSplitConfig(pane)) {
      const split = pane as Partial<SplitConfig>;
      if (!split.leftChild || !split.rightChild || !split.splitDirection) throw new Error('Invalid split pane configuration');
      return branch(split.splitDirection, build(split.leftChild), build(split.rightChild), clampRatio(split.ratio));
    }
    return leaf(restoredLeaf(pane, ids));
  };
  return new SplitTree(build(config));
}

function restoredLeaf(pane: LeafConfig, ids: RestoreIds): LeafData {
  const { shellName, workingDir, terminalId, host } = pane;
  if (terminalId && !ids.taken.has(terminalId)) {
    ids.taken.add(terminalId);
    return withoutUndefined({ shellName, workingDir, terminalId, host });
  }
  if (terminalId) ids.onDuplicate?.(terminalId);
  // A copy of a laid-out pane keeps its shell; the folder only when it is on this machine, since the other
  // machine's folder means nothing without that machine.
  const fresh = ids.newTerminalId();
  ids.taken.add(fresh);
  if (terminalId) return withoutUndefined({ shellName, workingDir: host ? undefined : workingDir, terminalId: fresh });
  return withoutUndefined({ shellName, workingDir, terminalId: fresh, host });
}

export function treeToConfig(tree: SplitTree): PaneConfig {
  const write = (node: SplitNode): PaneConfig => {
    if (node.kind === 'leaf') {
      const { shellName, workingDir, terminalId, host } = node.data;
      return withoutUndefined({ shellName, workingDir, terminalId, host });
    }
    if (!node.data || !node.left || !node.right) throw new Error('Invalid split pane node.');
    return {
      splitDirection: node.data.splitDirection,
      ratio: node.data.ratio,
      leftChild: write(node.left),
      rightChild: write(node.right),
    };
  };
  return write(tree.root);
}

// A stored pane text that does not parse, or is not an object, is an empty pane.
export function parsePaneConfig(text: string): PaneConfig {
  try {
    const value: unknown = JSON.parse(text);
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as PaneConfig) : {};
  } catch {
    return {};
  }
}

function withoutUndefined<T extends object>(value: T): T {
  return Object.fromEntries(Object.entries(value).filter(([, v]) => v !== undefined)) as T;
}
