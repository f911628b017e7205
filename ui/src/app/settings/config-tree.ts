// Plain trees of setting values as the settings file gives them, and the few operations on them.
//
// Keys come from the user's file, so every write goes through setOwn: a key such as "__proto__" then becomes an
// ordinary own property (which the closed schema refuses) instead of changing an object's prototype.

export type ConfigValue = string | number | boolean | ConfigValue[] | ConfigSection;
export interface ConfigSection {
  [key: string]: ConfigValue;
}

export type ConfigPath = readonly (string | number)[];

export function isSection(value: unknown): value is ConfigSection {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function setOwn(target: object, key: string | number, value: unknown): void {
  Object.defineProperty(target, key, { value, enumerable: true, writable: true, configurable: true });
}

export function hasOwn(target: object, key: string | number): boolean {
  return Object.prototype.hasOwnProperty.call(target, key);
}

export function emptySection(): ConfigSection {
  return {};
}

export function cloneValue<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}

// The value at a path, or undefined when a step is missing.
export function valueAt(root: unknown, path: ConfigPath): unknown {
  let node: unknown = root;
  for (const step of path) {
    if (typeof step === 'number') {
      if (!Array.isArray(node) || step >= node.length) return undefined;
      node = node[step];
    } else {
      if (!isSection(node) || !hasOwn(node, step)) return undefined;
      node = node[step];
    }
  }
  return node;
}

// Replaces the value at a path whose parent exists; a missing parent leaves the tree as it is.
export function replaceAt(root: ConfigSection, path: ConfigPath, value: unknown): boolean {
  if (path.length === 0) return false;
  const parent = valueAt(root, path.slice(0, -1));
  const last = path[path.length - 1];
  if (typeof last === 'number' && Array.isArray(parent) && last < parent.length) {
    parent[last] = value as ConfigValue;
    return true;
  }
  if (typeof last === 'string' && isSection(parent)) {
    setOwn(parent, last, value);
    return true;
  }
  return false;
}

// Marks list elements for removal: removing them at once would shift the indices that later issues of the same
// validation round still name.
export const REMOVED = Symbol('removed');

export function removeAt(root: ConfigSection, path: ConfigPath): boolean {
  if (path.length === 0) return false;
  const parent = valueAt(root, path.slice(0, -1));
  const last = path[path.length - 1];
  if (typeof last === 'number' && Array.isArray(parent) && last < parent.length) {
    (parent as unknown[])[last] = REMOVED;
    return true;
  }
  if (typeof last === 'string' && isSection(parent) && hasOwn(parent, last)) {
    delete parent[last];
    return true;
  }
  return false;
}

// Drops the list elements that removeAt marked.
export function compactRemoved(node: unknown): void {
  if (Array.isArray(node)) {
    for (let at = node.length - 1; at >= 0; at--) {
      if (node[at] === REMOVED) node.splice(at, 1);
      else compactRemoved(node[at]);
    }
  } else if (isSection(node)) {
    for (const key of Object.keys(node)) compactRemoved(node[key]);
  }
}

// "the config file" for the root, else the path in single quotes with list indices written "[n]".
export function describePath(path: ConfigPath): string {
  if (path.length === 0) return 'the config file';
  return `'${path.map((step) => (typeof step === 'number' ? `[${step}]` : step)).join('.')}'`;
}

export function sameValue(a: unknown, b: unknown): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}
