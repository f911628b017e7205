// From the defaults text and the settings file's text to a configuration that passed the schema.
//
// The file's values are merged over the defaults, shell profiles without a program are pruned, and what still
// fails the schema is repaired in rounds: unknown keys are dropped, bad values are replaced by their defaults or
// removed. Every repair is reported as a diagnostic; nothing here ever fails the load. Pure functions.

import { Platform, withFontFallbacks } from '../core/settings';
import { ConfigSchema } from './config-schema';
import { dropRemovedKeys, parseConfigText } from './config-text';
import {
  cloneValue,
  compactRemoved,
  ConfigPath,
  ConfigSection,
  ConfigValue,
  describePath,
  hasOwn,
  isSection,
  removeAt,
  replaceAt,
  sameValue,
  setOwn,
  valueAt,
} from './config-tree';
import { settingsDocument } from './settings-document';

export interface Diagnostic {
  level: 'error' | 'warning';
  message: string;
}

export type { Platform };

export interface LoadedConfiguration {
  config: ConfigSection;
  diagnostics: Diagnostic[];
  // True when nothing could be repaired and the configuration is the defaults alone.
  fellBack: boolean;
}

const MAX_ROUNDS = 10;
export const FALLBACK_MESSAGE = 'Invalid configuration entries were ignored. Defaults were used where needed.';

function asList(value: ConfigValue | undefined): ConfigValue[] {
  if (value === undefined) return [];
  return Array.isArray(value) ? value : [value];
}

// Merges the file's values (file) over the defaults (defaults); additive keys collect both, defaults first.
export function mergeConfig(
  defaults: ConfigValue | undefined,
  file: ConfigValue | undefined,
  additiveKeys: ReadonlySet<string> = new Set(),
  prefix = '',
): ConfigValue | undefined {
  if (file === undefined) return cloneValue(defaults);
  if (defaults === undefined || Array.isArray(defaults) || Array.isArray(file) || !isSection(defaults) || !isSection(file)) {
    return cloneValue(file);
  }
  const merged: ConfigSection = {};
  const keys = [...Object.keys(defaults), ...Object.keys(file).filter((key) => !hasOwn(defaults, key))];
  for (const key of keys) {
    const dotted = prefix ? `${prefix}.${key}` : key;
    const left = hasOwn(defaults, key) ? defaults[key] : undefined;
    const right = hasOwn(file, key) ? file[key] : undefined;
    const value =
      additiveKeys.has(dotted) && right !== undefined
        ? [...asList(cloneValue(left)), ...asList(cloneValue(right))]
        : mergeConfig(left, right, additiveKeys, dotted);
    if (value !== undefined) setOwn(merged, key, value);
  }
  return merged;
}

// Removes shell profiles that have no program, and the whole shell section when none is left.
export function pruneShellProfiles(tree: ConfigSection, diagnostics: Diagnostic[]): void {
  const shell = tree['shell'];
  if (!isSection(shell)) return;
  const profiles = shell['profiles'];
  // A file that names its shell but lists no profiles (written by hand) would fail the schema, and with it every
  // other setting of the file: its shells are looked for again instead. A broken map is the schema's to report.
  if (profiles === undefined) {
    delete tree['shell'];
    diagnostics.push({ level: 'warning', message: 'The settings file lists no shell profile. Velto looks for your shells again.' });
    return;
  }
  if (!isSection(profiles)) return;
  const removed: string[] = [];
  for (const name of Object.keys(profiles)) {
    const profile = profiles[name];
    const path = isSection(profile) ? profile['path'] : undefined;
    if (typeof path === 'string' && path.trim() !== '') continue;
    delete profiles[name];
    removed.push(name);
    diagnostics.push({ level: 'warning', message: `The shell profile '${name}' has no path and was left out.` });
  }
  if (removed.length === 0 && Object.keys(profiles).length > 0) return;
  if (Array.isArray(shell['order'])) {
    setOwn(
      shell,
      'order',
      shell['order'].filter((name) => !removed.includes(String(name))),
    );
  }
  const left = Object.keys(profiles);
  if (left.length === 0) {
    delete tree['shell'];
    diagnostics.push({ level: 'warning', message: 'No shell profile is left. Velto looks for your shells again.' });
    return;
  }
  const chosen = shell['default'];
  if (typeof chosen === 'string' && removed.includes(chosen)) {
    const order = Array.isArray(shell['order']) ? shell['order'].map(String) : [];
    const next = order.find((name) => left.includes(name)) ?? left[0];
    setOwn(shell, 'default', next);
    diagnostics.push({ level: 'warning', message: `New terminals start with the shell profile '${next}'.` });
  }
}

function extendFont(config: ConfigSection, platform: Platform): ConfigSection {
  const font = config['font'];
  if (isSection(font) && typeof font['family'] === 'string') {
    setOwn(font, 'family', withFontFallbacks(font['family'], platform));
  }
  return config;
}

interface Issue {
  code: string;
  path: PropertyKey[];
  message: string;
  keys?: string[];
}

function issuePath(issue: Issue): ConfigPath {
  return issue.path.filter((step): step is string | number => typeof step !== 'symbol');
}

function parse(schema: ConfigSchema, tree: unknown): { ok: true; config: ConfigSection } | { ok: false; issues: Issue[] } {
  const result = schema.root.zod.safeParse(tree);
  if (result.success) return { ok: true, config: result.data as ConfigSection };
  return { ok: false, issues: result.error.issues as unknown as Issue[] };
}

// Validates the merged tree, repairing it in rounds; falls back to the defaults alone when rounds do not help.
// The tree is the caller's own copy, which the repairs change in place: the merge made it from copies of both
// texts' values, and copying the whole configuration once more would only slow every full load.
export function validateAndStrip(
  schema: ConfigSchema,
  tree: ConfigSection,
  defaults: ConfigSection,
  platform: Platform,
  diagnostics: Diagnostic[],
): LoadedConfiguration {
  for (let round = 0; round < MAX_ROUNDS; round++) {
    const result = parse(schema, tree);
    if (result.ok) return { config: extendFont(result.config, platform), diagnostics, fellBack: false };
    const before = JSON.stringify(tree);
    for (const issue of result.issues) {
      const path = issuePath(issue);
      const where = describePath(path);
      if (issue.code === 'unrecognized_keys') {
        const keys = issue.keys ?? [];
        diagnostics.push({
          level: 'warning',
          message: `Unrecognized setting(s) in ${where}: ${keys.map((key) => `'${key}'`).join(', ')} — these will be ignored`,
        });
        const section = valueAt(tree, path);
        if (isSection(section)) for (const key of keys) delete section[key];
        continue;
      }
      diagnostics.push({ level: 'error', message: `${where}: ${issue.message}` });
      if (path.length === 0) continue;
      const fallback = valueAt(defaults, path);
      if (fallback !== undefined) {
        replaceAt(tree, path, cloneValue(fallback));
      } else {
        removeAt(tree, path);
        diagnostics.push({ level: 'warning', message: `${where}: Removed setting (no default available).` });
      }
    }
    compactRemoved(tree);
    if (JSON.stringify(tree) === before) break;
  }
  diagnostics.push({ level: 'error', message: FALLBACK_MESSAGE });
  return { config: extendFont(defaultsAlone(schema, defaults), platform), diagnostics, fellBack: true };
}

function defaultsAlone(schema: ConfigSchema, defaults: ConfigSection): ConfigSection {
  for (const candidate of [defaults, {}]) {
    const result = parse(schema, cloneValue(candidate));
    if (result.ok) return result.config;
  }
  return {};
}

export interface LoadInput {
  schema: ConfigSchema;
  defaultsText: string;
  fileText: string;
  platform: Platform;
}

// The trees of the last defaults texts of each schema. A window loads over the same defaults again and again (the
// file before and after its shells are filled in, the display defaults, every reload), and the defaults are
// most of what is parsed. The loader only reads these trees: every value it takes from them is copied.
const DEFAULTS_KEPT = 2;
const parsedDefaults = new WeakMap<ConfigSchema, Map<string, ConfigSection>>();

function defaultsTree(schema: ConfigSchema, text: string): ConfigSection {
  let trees = parsedDefaults.get(schema);
  if (!trees) parsedDefaults.set(schema, (trees = new Map()));
  let tree = trees.get(text);
  if (tree) return tree;
  tree = parseConfigText(text, schema).tree;
  if (trees.size >= DEFAULTS_KEPT) trees.delete(trees.keys().next().value!);
  trees.set(text, tree);
  return tree;
}

function fileTree(schema: ConfigSchema, fileText: string): ConfigSection {
  const file = parseConfigText(fileText, schema).tree;
  dropRemovedKeys(file, settingsDocument.removedKeys);
  return file;
}

// Parses both texts, merges the file over the defaults, prunes shell profiles and validates.
export function loadConfiguration({ schema, defaultsText, fileText, platform }: LoadInput): LoadedConfiguration {
  const file = fileTree(schema, fileText);
  const defaults = defaultsTree(schema, defaultsText);
  const merged = (mergeConfig(defaults, file, schema.additiveKeys) ?? {}) as ConfigSection;
  const diagnostics: Diagnostic[] = [];
  pruneShellProfiles(merged, diagnostics);
  return validateAndStrip(schema, merged, defaults, platform, diagnostics);
}

// The load of a file text that differs from the one `earlier` was loaded from only in lines of keys under the
// top-level `section` (the shells that a first start writes into the file), over the same defaults: the other
// sections of the earlier configuration stand as they are, and only this section is merged and validated again.
// Undefined where that cannot give what a full load gives: the earlier load repaired something, or the
// section needs a repair now. The earlier configuration may have been changed in this section only.
export function loadSection(input: LoadInput, earlier: LoadedConfiguration, section: string): LoadedConfiguration | undefined {
  const { schema, defaultsText, fileText } = input;
  if (earlier.fellBack || earlier.diagnostics.length > 0) return undefined;
  const node = schema.root.fields.get(section);
  if (!node) return undefined;
  const file = fileTree(schema, fileText);
  const defaults = defaultsTree(schema, defaultsText);
  const merged = mergeConfig(
    hasOwn(defaults, section) ? defaults[section] : undefined,
    hasOwn(file, section) ? file[section] : undefined,
    schema.additiveKeys,
    section,
  );
  const diagnostics: Diagnostic[] = [];
  const alone: ConfigSection = {};
  if (merged !== undefined) setOwn(alone, section, merged);
  pruneShellProfiles(alone, diagnostics);
  if (diagnostics.length > 0) return undefined;
  let value: ConfigValue | undefined;
  if (hasOwn(alone, section)) {
    const result = node.zod.safeParse(alone[section]);
    if (!result.success) return undefined;
    value = result.data as ConfigValue;
  }
  // In the order of the schema's sections, as the validation of a whole tree gives them.
  const config: ConfigSection = {};
  for (const key of schema.root.fields.keys()) {
    const taken = key === section ? value : hasOwn(earlier.config, key) ? earlier.config[key] : undefined;
    if (taken !== undefined) setOwn(config, key, taken);
  }
  return { config, diagnostics, fellBack: false };
}

// The file text with the command line's --set overrides after it, so that they win over the file.
export function withOverrides(fileText: string, overrides: string | null | undefined): string {
  const extra = (overrides ?? '').trim();
  if (extra === '') return fileText;
  if (fileText.trim() === '') return extra;
  return `${fileText.trimEnd()}\n${extra}`;
}

export { sameValue };
