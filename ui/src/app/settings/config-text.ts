// The line syntax of velto.config: setting lines to a tree of typed values, guided by the schema.
//
// "key = value" lines set dotted keys; lines that are empty, start with "#" or do not match are skipped without
// a message (the schema judges values, not the parser). A value is typed by what its key's schema accepts:
// the raw text, then a boolean, then a number, then a list, then a one-element list; without a schema, or when
// nothing is accepted, by its look alone.

import { accepts, ConfigSchema, LeafNode, schemaAt, SettingNode } from './config-schema';
import { ConfigSection, ConfigValue, hasOwn, isSection, setOwn } from './config-tree';

export const KEY_PATTERN = /^[A-Za-z0-9_.-]+$/;
const SETTING_LINE = /^([A-Za-z0-9_.-]+)\s*=\s*(.*)$/;
const INTEGER = /^-?\d+$/;
const DECIMAL = /^-?\d+\.\d+$/;

export interface ParsedConfigText {
  tree: ConfigSection;
  // The dotted keys that stand on setting lines, in the order of their first line.
  keys: string[];
}

export function splitLines(text: string): string[] {
  return text.split(/\r?\n/);
}

export function settingLine(line: string): { key: string; value: string } | undefined {
  const trimmed = line.trim();
  if (trimmed === '' || trimmed.startsWith('#')) return undefined;
  const match = SETTING_LINE.exec(trimmed);
  if (!match) return undefined;
  const value = match[2].trim();
  if (value === '') return undefined;
  return { key: match[1], value };
}

function unquoted(value: string): string | undefined {
  if (value.length >= 2) {
    const first = value[0];
    if ((first === '"' || first === "'") && value[value.length - 1] === first) return value.slice(1, -1);
  }
  return undefined;
}

function looksTyped(text: string): ConfigValue {
  if (text === 'true') return true;
  if (text === 'false') return false;
  if (INTEGER.test(text) || DECIMAL.test(text)) return Number(text);
  return text;
}

function isBracketed(text: string): boolean {
  return text.startsWith('[') && text.endsWith(']');
}

function listPieces(text: string): string[] {
  const inner = text.slice(1, -1);
  return inner.trim() === '' ? [] : inner.split(',').map((piece) => piece.trim());
}

// Types a value without a schema: booleans, numbers, lists of such, else the text.
export function typeLoosely(text: string): ConfigValue {
  const literal = unquoted(text);
  if (literal !== undefined) return literal;
  if (isBracketed(text)) return listPieces(text).map(typeLoosely);
  return looksTyped(text);
}

// A leaf takes the text as it stands, or else what a loose reading makes of it: the boolean or number that
// the reading gives is the only other value tried, and where the leaf refuses it the loose reading gives it all
// the same. Most leaves tell whether they take a text without running their validator; a start types some
// hundred values of the defaults this way.
function typeLeaf(text: string, node: LeafNode): ConfigValue {
  const takes = node.takesText ? node.takesText(text) : accepts(node, text);
  return takes ? text : typeLoosely(text);
}

// Types a value for a key of the given schema (none: loosely).
export function typeValue(text: string, node: SettingNode | undefined): ConfigValue {
  const literal = unquoted(text);
  if (literal !== undefined) return literal;
  if (!node) return typeLoosely(text);
  if (node.kind === 'leaf') return typeLeaf(text, node);
  // Lists, maps and sections take no text, boolean or number.
  if (node.kind === 'list') {
    if (isBracketed(text)) {
      const list = listPieces(text).map((piece) => typeValue(piece, node.of));
      if (accepts(node, list)) return list;
    }
    const one = [typeValue(text, node.of)];
    if (accepts(node, one)) return one;
  }
  return typeLoosely(text);
}

function setKey(tree: ConfigSection, key: string, value: string, schema: ConfigSchema | undefined): void {
  const steps = key.split('.');
  if (steps.some((step) => step === '')) return;
  let section = tree;
  for (const step of steps.slice(0, -1)) {
    const next = hasOwn(section, step) ? section[step] : undefined;
    if (!isSection(next)) {
      const created: ConfigSection = {};
      setOwn(section, step, created);
      section = created;
    } else {
      section = next;
    }
  }
  const last = steps[steps.length - 1];
  const node = schema ? schemaAt(schema, steps) : undefined;
  if (node?.kind === 'list' && !isBracketed(value)) {
    // One element: it adds to what earlier lines gave.
    const element = typeValue(value, node.of);
    const earlier = hasOwn(section, last) ? section[last] : undefined;
    if (earlier === undefined) setOwn(section, last, [element]);
    else if (Array.isArray(earlier)) earlier.push(element);
    else setOwn(section, last, [earlier, element]);
    return;
  }
  setOwn(section, last, typeValue(value, node));
}

// Parses a settings text; with a schema, values are typed by their keys' schemas and list keys collect lines.
export function parseConfigText(text: string, schema?: ConfigSchema): ParsedConfigText {
  const tree: ConfigSection = {};
  const keys: string[] = [];
  const seen = new Set<string>();
  for (const line of splitLines(text)) {
    const setting = settingLine(line);
    if (!setting) continue;
    setKey(tree, setting.key, setting.value, schema);
    if (!seen.has(setting.key)) {
      seen.add(setting.key);
      keys.push(setting.key);
    }
  }
  return { tree, keys };
}

// Drops keys that are no longer settings; a pattern's "*" stands for any one segment.
export function dropRemovedKeys(tree: ConfigSection, patterns: readonly string[]): void {
  for (const pattern of patterns) dropPattern(tree, pattern.split('.'));
}

function dropPattern(node: unknown, steps: string[]): void {
  if (!isSection(node) || steps.length === 0) return;
  const [step, ...rest] = steps;
  const names = step === '*' ? Object.keys(node) : hasOwn(node, step) ? [step] : [];
  for (const name of names) {
    if (rest.length === 0) delete node[name];
    else dropPattern(node[name], rest);
  }
}
