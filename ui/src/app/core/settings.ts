// The settings the terminals of a window are drawn with, read by dotted key ("font.size"), and the defaults
// that the settings schema declares for every key, which hold until the settings file is loaded.

import { Injectable, inject } from '@angular/core';
import { Observable, startWith } from 'rxjs';
import schema from '../../../schema/settings.json';
import { Platform, withFontFallbacks } from '../settings/config-load';
import { ConfigService } from '../settings/config-service';

export type { Platform };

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

// Every key that the schema gives a default, as a loaded configuration has them.
export function defaultSettings(platform: Platform = 'linux'): SettingsTree {
  const tree: SettingsTree = {};
  for (const section of schema.sections as SchemaField[]) tree[section.key] = defaultsOf(section.fields ?? []);
  const font = tree['font'] as SettingsTree;
  font['family'] = withFontFallbacks(String(font['family'] ?? 'monospace'), platform);
  return tree;
}

// The window's current settings and their changes: the loaded configuration, and the schema's defaults until
// one is loaded.
@Injectable({ providedIn: 'root' })
export class SettingsSource {
  private readonly config = inject(ConfigService);
  private readonly defaults = defaultSettings();

  get current(): SettingsTree {
    try {
      return this.config.config;
    } catch {
      return this.defaults;
    }
  }

  readonly changes$: Observable<SettingsTree> = this.config.config$.pipe(startWith(this.current));
}
