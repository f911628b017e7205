// The configuration of the last load, kept in the page's storage beside everything it was loaded from, so that
// a window whose settings have not changed since skips building the schema, parsing both texts and validating
// them: a good part of the work a window does before its first prompt.
//
// The key holds all the result depends on: the page's build (the names of its initial scripts, which change
// with their code, so a new version never takes an old result), the platform, the features' settings and the
// notification sources, the defaults text and the file's text with the command line's overrides. Outside a
// built page (tests, a development server) the build is unknown and nothing is kept. The storage is a help,
// never a need: a storage that fails or holds something unreadable only means a full load.

import { LoadedConfiguration, Platform } from './config-load';
import { SettingNode, SettingsExtension } from './config-schema';
import { NotificationSource } from './settings-document';

export interface LoadKey {
  platform: Platform;
  // What the features and the notification sources add to the schema (see `schemaAdditions`).
  additions: string;
  defaultsText: string;
  fileText: string;
}

// A load as the configuration service keeps it: the result and the defaults text (with the theme's colours)
// that it was loaded over.
export interface KeptLoad {
  result: LoadedConfiguration;
  defaultsText: string;
}

export type TextStore = Pick<Storage, 'getItem' | 'setItem'>;

const STORAGE_KEY = 'velto.config.lastLoad';

interface Stored {
  build: string;
  key: LoadKey;
  load: KeptLoad;
}

function sameKey(a: LoadKey, b: LoadKey): boolean {
  return a.platform === b.platform && a.additions === b.additions && a.defaultsText === b.defaultsText && a.fileText === b.fileText;
}

function isKeptLoad(value: unknown): value is KeptLoad {
  const load = value as KeptLoad | undefined;
  const result = load?.result;
  return (
    typeof load?.defaultsText === 'string' &&
    typeof result === 'object' &&
    result !== null &&
    typeof result.config === 'object' &&
    result.config !== null &&
    !Array.isArray(result.config) &&
    Array.isArray(result.diagnostics) &&
    typeof result.fellBack === 'boolean'
  );
}

export class ConfigLoadCache {
  constructor(
    private readonly build: string,
    private readonly store: () => TextStore | undefined,
  ) {}

  // The kept load of exactly these inputs, as a fresh copy the caller may change; undefined when there is none.
  find(key: LoadKey): KeptLoad | undefined {
    if (!this.build) return undefined;
    try {
      const text = this.store()?.getItem(STORAGE_KEY);
      if (!text) return undefined;
      const stored = JSON.parse(text) as Partial<Stored>;
      if (stored.build !== this.build || !stored.key || !sameKey(stored.key, key) || !isKeptLoad(stored.load)) return undefined;
      return stored.load;
    } catch {
      return undefined;
    }
  }

  // Keeps the load in place of the one before. Called before anyone can change the result.
  keep(key: LoadKey, load: KeptLoad): void {
    if (!this.build) return;
    try {
      const stored: Stored = { build: this.build, key, load };
      this.store()?.setItem(STORAGE_KEY, JSON.stringify(stored));
    } catch {
      // A full or refused storage: the next window loads in full.
    }
  }
}

// The page's build as the names of its initial scripts: their names carry a hash of their content. Empty where
// the page has none (tests, a page served for development whose names stay the same while the code changes).
export function pageBuild(doc: Pick<Document, 'querySelectorAll'> | undefined = globalThis.document): string {
  if (!doc) return '';
  const names = Array.from(doc.querySelectorAll('script[src], link[rel="modulepreload"]')).map(
    (element) => element.getAttribute('src') ?? element.getAttribute('href') ?? '',
  );
  return names.some((name) => /-[A-Z0-9]{8,}\.js$/.test(name)) ? names.join(' ') : '';
}

// What a settings node declares, without its validators: two extensions that print the same validate the same
// within one build.
function describeNode(node: SettingNode): unknown {
  switch (node.kind) {
    case 'section':
      return ['section', [...node.fields].map(([key, field]) => [key, describeNode(field)])];
    case 'map':
      return ['map', describeNode(node.of)];
    case 'list':
      return ['list', node.additive, describeNode(node.of)];
    case 'leaf':
      return ['leaf', node.type, node.values ?? null, node.min ?? null, node.max ?? null];
  }
}

// The features' additions to the schema and the notification sources, as text for the key.
export function schemaAdditions(extensions: readonly SettingsExtension[], sources: readonly NotificationSource[]): string {
  const shapes = extensions.map((extension) => Object.entries(extension.schemaShape).map(([key, node]) => [key, describeNode(node)]));
  return JSON.stringify([shapes, sources]);
}
