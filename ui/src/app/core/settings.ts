// The settings the terminals of a window are drawn with, read by dotted key ("font.size"), and the defaults
// that the settings schema declares for every key, which hold until the settings file is loaded. The window's
// live settings come from the settings feature (`SettingsSource`); what is here reads a tree and needs none.

import schema from '../../../schema/settings.json';

export type Platform = 'linux' | 'macos' | 'windows';

export type SettingsTree = { [key: string]: unknown };

interface SchemaField {
  key: string;
  default?: unknown;
  fields?: SchemaField[];
}

// The value at a dotted key, or undefined.
export function settingAt(settings: SettingsTree, key: string): unknown {
  let node: unknown = settings;
  for (const part of key.split('.')) {
    if (typeof node !== 'object' || node === null) return undefined;
    node = (node as SettingsTree)[part];
  }
  return node;
}

function defaultsOf(fields: SchemaField[]): SettingsTree {
  const tree: SettingsTree = {};
  for (const field of fields) {
    if (field.fields) tree[field.key] = defaultsOf(field.fields);
    else if (field.default !== undefined && field.default !== null) tree[field.key] = structuredClone(field.default);
  }
  return tree;
}

const FONT_FALLBACKS: Record<Platform, string> = {
  linux: 'Liberation Mono, DejaVu Sans Mono, ui-monospace, Consolas, monospace',
  macos: 'ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, Liberation Mono, Courier New, monospace',
  windows: 'Consolas, Courier New, ui-monospace, SFMono-Regular, Menlo, Monaco, monospace',
};
const GENERIC_FAMILIES = new Set(['monospace', 'sans-serif', 'serif', 'cursive', 'fantasy']);

// The terminal font followed by the platform's fallbacks (a generic family alone becomes the fallbacks).
export function withFontFallbacks(family: string, platform: Platform): string {
  let name = family.trim();
  const quote = name[0];
  if (name.length >= 2 && (quote === '"' || quote === "'") && name.endsWith(quote)) name = name.slice(1, -1);
  const fallbacks = FONT_FALLBACKS[platform];
  return GENERIC_FAMILIES.has(name.toLowerCase()) ? fallbacks : `${name}, ${fallbacks}`;
}

// Every key that the schema gives a default, as a loaded configuration has them.
export function defaultSettings(platform: Platform = 'linux'): SettingsTree {
  const tree: SettingsTree = {};
  for (const section of schema.sections as SchemaField[]) tree[section.key] = defaultsOf(section.fields ?? []);
  const font = tree['font'] as SettingsTree;
  font['family'] = withFontFallbacks(String(font['family'] ?? 'monospace'), platform);
  return tree;
}
