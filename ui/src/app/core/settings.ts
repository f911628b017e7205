// The settings a window runs with, read by dotted key ("font.size"), and the defaults that the settings schema
// declares for every key.

import { Injectable } from '@angular/core';
import { BehaviorSubject, Observable } from 'rxjs';
import schema from '../../../schema/settings.json';

export type SettingsTree = { [key: string]: unknown };

export type Platform = 'linux' | 'macos' | 'windows';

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

const GENERIC_FAMILIES = new Set(['monospace', 'sans-serif', 'serif', 'cursive', 'fantasy']);

const PLATFORM_FONTS: Record<Platform, string> = {
  linux: 'Liberation Mono, DejaVu Sans Mono, ui-monospace, Consolas, monospace',
  macos: 'ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, Liberation Mono, Courier New, monospace',
  windows: 'Consolas, Courier New, ui-monospace, SFMono-Regular, Menlo, Monaco, monospace',
};

// The terminal font family with the platform's fallbacks after it; a generic family gives the fallbacks alone.
export function withFontFallbacks(family: string, platform: Platform): string {
  let name = family.trim();
  if (name.length >= 2 && (name[0] === '"' || name[0] === "'") && name[name.length - 1] === name[0]) {
    name = name.slice(1, -1);
  }
  if (GENERIC_FAMILIES.has(name.toLowerCase())) return PLATFORM_FONTS[platform];
  return `${name}, ${PLATFORM_FONTS[platform]}`;
}

// Every key that the schema gives a default, as a loaded configuration has them.
export function defaultSettings(platform: Platform = 'linux'): SettingsTree {
  const tree: SettingsTree = {};
  for (const section of schema.sections as SchemaField[]) tree[section.key] = defaultsOf(section.fields ?? []);
  const font = tree['font'] as SettingsTree;
  font['family'] = withFontFallbacks(String(font['family'] ?? 'monospace'), platform);
  return tree;
}

// The window's current settings and their changes: the schema's defaults until a settings file is read.
@Injectable({ providedIn: 'root' })
export class SettingsSource {
  private readonly subject = new BehaviorSubject<SettingsTree>(defaultSettings());

  get current(): SettingsTree {
    return this.subject.value;
  }

  readonly changes$: Observable<SettingsTree> = this.subject.asObservable();
}
