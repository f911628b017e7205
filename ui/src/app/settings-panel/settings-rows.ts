// The settings panel's row model: one descriptor per setting of the schema (every map collapsed to one row),
// the control that edits it and the parsing of an entered text, the rows with their current value, default and
// modified mark, and the view of a section or a search (sections with counts, blocks and headings).
//
// Pure functions over the schema and two configurations; the panel and the agents' settings tools both use them.

import { ConfigSchema, SettingNode } from '../settings/config-schema';
import { ConfigSection, isSection } from '../settings/config-tree';
import { settingsDocument } from '../settings/settings-document';

export const FILE_ONLY_MESSAGE = 'Edit this in the settings file';
export const THEME_KEY = 'color.theme';
const GENERAL_SECTION = 'General';

export type SettingControl =
  | { kind: 'boolean' }
  | { kind: 'enum'; values: readonly string[] }
  | { kind: 'number'; integer: boolean; min?: number; max?: number }
  | { kind: 'limit'; min: number }
  | { kind: 'string'; hexColor: boolean }
  | { kind: 'list'; item: SettingControl }
  | { kind: 'file-only'; type: string };

export interface SettingGroup {
  key: string;
  title: string;
  description?: string;
}

export interface SettingDescriptor {
  key: string;
  section: string;
  // The section's own description; part of every row's search text.
  sectionDescription?: string;
  groups: SettingGroup[];
  description: string;
  control: SettingControl;
  // False for a map's row, which has no default.
  hasDefault: boolean;
  // The outermost map the leaf lies in.
  record?: string;
}

export interface DescriptionPart {
  text: string;
  code: boolean;
}

export interface SettingRow {
  key: string;
  section: string;
  groups: SettingGroup[];
  description: string;
  parts: DescriptionPart[];
  control: SettingControl;
  value: string;
  // Undefined for a key without default.
  default?: string;
  modified: boolean;
  // The user's settings file sets the key (whatever the value).
  inFile: boolean;
  searchText: string;
}

export type ParseResult = { ok: true; value: unknown } | { ok: false; error: string };

// ---- Descriptors ------------------------------------------------------------------------------------------

// "background_image" reads "Background image"; a placeholder segment such as "<name>" stays as it is.
export function titleOfSegment(segment: string): string {
  if (segment.startsWith('<')) return segment;
  const spaced = segment.replace(/_/g, ' ');
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

const LEAF_KIND_NAMES: Record<string, string> = { colorReference: 'enum | hexColor', relayUrl: 'literal | string', keybind: 'keybind' };

export function controlOf(node: SettingNode, key: string): SettingControl {
  if (key === 'keybind') return { kind: 'file-only', type: 'lines' };
  switch (node.kind) {
    case 'map':
      return { kind: 'file-only', type: 'map' };
    case 'section':
      return { kind: 'file-only', type: 'group' };
    case 'list': {
      const item = controlOf(node.of, '');
      return item.kind === 'file-only' || item.kind === 'list' ? { kind: 'file-only', type: 'list' } : { kind: 'list', item };
    }
    case 'leaf':
      switch (node.type) {
        case 'boolean':
          return { kind: 'boolean' };
        case 'integer':
        case 'number':
          return {
            kind: 'number',
            integer: node.type === 'integer',
            ...(node.min !== undefined ? { min: node.min } : {}),
            ...(node.max !== undefined ? { max: node.max } : {}),
          };
        case 'text':
          return { kind: 'string', hexColor: false };
        case 'hexColor':
          return { kind: 'string', hexColor: true };
        case 'limit':
          return { kind: 'limit', min: 0 };
        case 'featureMode':
          return { kind: 'enum', values: settingsDocument.kinds['featureMode']['values'] as string[] };
        default:
          if (node.values) return { kind: 'enum', values: node.values };
          return { kind: 'file-only', type: LEAF_KIND_NAMES[node.type] ?? node.type };
      }
  }
}

// Every setting of the schema in schema order; the leaves of a map are one row with the map's key.
export function describeSettings(schema: ConfigSchema): SettingDescriptor[] {
  const out: SettingDescriptor[] = [];
  const leaf = (key: string, node: SettingNode, section: string, sectionDescription: string | undefined, groups: SettingGroup[]) => {
    const isMap = node.kind === 'map';
    out.push({
      key,
      section,
      ...(sectionDescription ? { sectionDescription } : {}),
      groups,
      description: node.description ?? '',
      control: controlOf(node, key),
      hasDefault: !isMap,
      ...(isMap ? { record: key } : {}),
    });
  };
  const walk = (prefix: string, node: SettingNode & { kind: 'section' }, section: string, sectionDescription: string | undefined, groups: SettingGroup[]) => {
    for (const [segment, child] of node.fields) {
      const key = `${prefix}.${segment}`;
      if (child.kind === 'section') {
        const group: SettingGroup = { key, title: child.title ?? titleOfSegment(segment), ...(child.description ? { description: child.description } : {}) };
        walk(key, child, section, sectionDescription, [...groups, group]);
      } else {
        leaf(key, child, section, sectionDescription, groups);
      }
    }
  };
  for (const [key, node] of schema.root.fields) {
    if (node.kind === 'section') walk(key, node, node.title ?? titleOfSegment(key), node.description, []);
    else if (node.kind === 'map' || node.kind === 'list') leaf(key, node, titleOfSegment(key), node.description, []);
    else leaf(key, node, GENERAL_SECTION, undefined, []);
  }
  return out;
}

// ---- Parsing an entered text --------------------------------------------------------------------------------

// The number shapes of the settings file: an optional minus, digits, and for a decimal a point and digits.
const NUMBER = /^-?\d+(?:\.\d+)?$/;
const INTEGER = /^-?\d+$/;

export function parseEntry(control: SettingControl, entered: string): ParseResult {
  const text = entered.trim();
  switch (control.kind) {
    case 'boolean':
      if (text === 'true' || text === 'false') return { ok: true, value: text === 'true' };
      return { ok: false, error: 'true or false' };
    case 'enum':
      if (control.values.includes(text)) return { ok: true, value: text };
      return { ok: false, error: `One of ${control.values.join(', ')}` };
    case 'number': {
      // Only what the settings file reads as a number: "0x10", "1e3" or "Infinity" would be written as text.
      if (!NUMBER.test(text)) return { ok: false, error: 'A number' };
      const value = Number(text);
      if (control.integer && !Number.isInteger(value)) return { ok: false, error: 'A whole number' };
      return { ok: true, value };
    }
    case 'limit':
      if (text === 'unlimited') return { ok: true, value: text };
      if (INTEGER.test(text)) return { ok: true, value: Number(text) };
      return { ok: false, error: 'A whole number or unlimited' };
    case 'string':
      return { ok: true, value: text };
    case 'list': {
      const values: unknown[] = [];
      for (const piece of text
        .split(',')
        .map((part) => part.trim())
        .filter((part) => part !== '')) {
        const parsed = parseEntry(control.item, piece);
        if (!parsed.ok) return { ok: false, error: `Each entry: ${parsed.error}` };
        values.push(parsed.value);
      }
      return { ok: true, value: values };
    }
    case 'file-only':
      return { ok: false, error: FILE_ONLY_MESSAGE };
  }
}

// ---- Rows -----------------------------------------------------------------------------------------------------

function valueAtKey(root: ConfigSection, key: string): unknown {
  let node: unknown = root;
  for (const step of key.split('.')) {
    if (!isSection(node) || !Object.prototype.hasOwnProperty.call(node, step)) return undefined;
    node = node[step];
  }
  return node;
}

// A value as the panel shows it: a list's elements joined by ",", nothing for no value or a group.
export function valueText(value: unknown): string {
  if (value === undefined || value === null || isSection(value)) return '';
  if (Array.isArray(value)) return value.map(valueText).join(',');
  return String(value);
}

function comparable(text: string): string {
  let value = text.trim();
  if (value.startsWith('[') && value.endsWith(']')) value = value.slice(1, -1);
  return value.replace(/, /g, ',');
}

// The description cut at backquoted spans, which are drawn as code.
export function descriptionParts(description: string): DescriptionPart[] {
  const parts: DescriptionPart[] = [];
  const pattern = /`([^`]*)`/g;
  let at = 0;
  for (let match = pattern.exec(description); match; match = pattern.exec(description)) {
    if (match.index > at) parts.push({ text: description.slice(at, match.index), code: false });
    parts.push({ text: match[1], code: true });
    at = match.index + match[0].length;
  }
  if (at < description.length) parts.push({ text: description.slice(at), code: false });
  return parts;
}

export interface RowSources {
  config: ConfigSection;
  // The defaults alone, with the chosen theme's colours.
  defaults: ConfigSection;
  // The dotted keys that stand in the settings file.
  userKeys: ReadonlySet<string>;
}

export function settingRows(descriptors: readonly SettingDescriptor[], sources: RowSources): SettingRow[] {
  const userKeys = [...sources.userKeys];
  return descriptors.map((descriptor) => {
    const value = valueText(valueAtKey(sources.config, descriptor.key));
    const defaultValue = descriptor.hasDefault ? valueAtKey(sources.defaults, descriptor.key) : undefined;
    const defaultText = defaultValue === undefined ? undefined : valueText(defaultValue);
    const inFile = userKeys.some((key) => key === descriptor.key || key.startsWith(`${descriptor.key}.`));
    const modified = inFile && comparable(value) !== comparable(defaultText ?? '');
    const searchText = [
      descriptor.key,
      descriptor.description,
      descriptor.section,
      descriptor.sectionDescription ?? '',
      ...descriptor.groups.map((group) => group.description ?? ''),
    ]
      .join(' ')
      .toLowerCase();
    return {
      key: descriptor.key,
      section: descriptor.section,
      groups: descriptor.groups,
      description: descriptor.description,
      parts: descriptionParts(descriptor.description),
      control: descriptor.control,
      value,
      ...(defaultText !== undefined ? { default: defaultText } : {}),
      modified,
      inFile,
      searchText,
    };
  });
}

// ---- Searching and the view -------------------------------------------------------------------------------------

export function searchTerms(query: string): string[] {
  return query
    .toLowerCase()
    .split(/\s+/)
    .filter((term) => term !== '');
}

export function matchingRows<T extends { searchText: string }>(rows: readonly T[], query: string): T[] {
  const terms = searchTerms(query);
  return rows.filter((row) => terms.every((term) => row.searchText.includes(term)));
}

export interface SectionEntry {
  title: string;
  count: number;
}

export type ViewItem =
  { kind: 'heading'; title: string; description?: string; level: number } | { kind: 'block'; title?: string; description?: string; rows: SettingRow[] };

export interface SettingsView {
  searching: boolean;
  terms: string[];
  sections: SectionEntry[];
  activeSection?: string;
  items: ViewItem[];
}

export function buildView(rows: readonly SettingRow[], section: string | undefined, query: string): SettingsView {
  const terms = searchTerms(query);
  const searching = terms.length > 0;
  const matching = matchingRows(rows, query);
  const counts = new Map<string, number>();
  for (const row of matching) counts.set(row.section, (counts.get(row.section) ?? 0) + 1);
  const sections = [...counts].map(([title, count]) => ({ title, count }));
  const activeSection = section !== undefined && counts.has(section) ? section : sections[0]?.title;
  const shown = (searching ? matching : matching.filter((row) => row.section === activeSection)).filter((row) => row.key !== THEME_KEY);

  // A group counts as shared when at least two shown rows lie in it; a row's shared groups start at the first one.
  const groupUse = new Map<string, number>();
  for (const row of shown) for (const group of row.groups) groupUse.set(group.key, (groupUse.get(group.key) ?? 0) + 1);
  const sharedOf = (row: SettingRow) => {
    const first = row.groups.findIndex((group) => (groupUse.get(group.key) ?? 0) >= 2);
    return first < 0 ? [] : row.groups.slice(first).filter((group) => (groupUse.get(group.key) ?? 0) >= 2);
  };

  const items: ViewItem[] = [];
  let currentSection: string | undefined;
  let headings: string[] = [];
  let block: (ViewItem & { kind: 'block' }) | undefined;
  let blockGroup: string | undefined;
  for (const row of shown) {
    if (row.section !== currentSection) {
      currentSection = row.section;
      headings = [];
      block = undefined;
      if (searching) items.push({ kind: 'heading', title: row.section, level: 0 });
    }
    const shared = sharedOf(row);
    const deepest = shared[shared.length - 1];
    const above = shared.slice(0, -1);
    above.forEach((group, level) => {
      if (headings[level] === group.key) return;
      headings = [...headings.slice(0, level), group.key];
      block = undefined;
      items.push({ kind: 'heading', title: group.title, ...(group.description ? { description: group.description } : {}), level: level + 1 });
    });
    headings = headings.slice(0, above.length);
    if (deepest && block && blockGroup === deepest.key) {
      block.rows.push(row);
      continue;
    }
    block = { kind: 'block', rows: [row], ...(deepest ? { title: deepest.title, ...(deepest.description ? { description: deepest.description } : {}) } : {}) };
    blockGroup = deepest?.key;
    items.push(block);
    if (!deepest) block = undefined;
  }
  return { searching, terms, sections, activeSection, items };
}

export interface MarkedPiece {
  text: string;
  marked: boolean;
}

// The text cut where any term occurs (case-insensitive, every occurrence).
export function markTerms(text: string, terms: readonly string[]): MarkedPiece[] {
  if (terms.length === 0 || text === '') return text ? [{ text, marked: false }] : [];
  const lower = text.toLowerCase();
  const marked = new Array<boolean>(text.length).fill(false);
  for (const term of terms) {
    for (let at = lower.indexOf(term); at >= 0; at = lower.indexOf(term, at + 1)) marked.fill(true, at, at + term.length);
  }
  const pieces: MarkedPiece[] = [];
  for (let i = 0; i < text.length; i++) {
    const last = pieces[pieces.length - 1];
    if (last && last.marked === marked[i]) last.text += text[i];
    else pieces.push({ text: text[i], marked: marked[i] });
  }
  return pieces;
}

// The section of the first setting whose key is the given key or lies below it.
export function sectionOfKey(rows: readonly { key: string; section: string }[], key: string): string | undefined {
  return rows.find((row) => row.key === key || row.key.startsWith(`${key}.`))?.section;
}
