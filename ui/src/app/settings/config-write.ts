// Writing settings back into the text of velto.config, keeping everything else of the file as it stands.
//
// Single keys are edited in place: their lines are replaced or removed, a new key goes after the line that
// shares the longest dotted prefix with it, and comments, blank lines and the order of other lines stay. A whole
// configuration is written only for a first settings file, and then only what differs from the defaults.
// Pure functions; ConfigService does the file I/O.

import { ConfigSchema, schemaAt } from './config-schema';
import { ConfigSection, ConfigValue, isSection, sameValue } from './config-tree';
import { splitLines } from './config-text';

const LINE_KEY = /^\s*([A-Za-z0-9_.-]+)\s*=/;
const CONTROL = /[\u0000-\u001f\u007f]/;

// A map of dotted keys to new values; undefined removes the key's lines.
export type ConfigChanges = Record<string, unknown>;

function renderText(text: string): string {
  // A text that the line syntax would change on reading (empty, spaces at an end, enclosed in quotes) is
  // written in double quotes, which the reader takes literally.
  const quoted = text.length >= 2 && (text[0] === '"' || text[0] === "'") && text.endsWith(text[0]);
  return text === '' || text.trim() !== text || quoted ? `"${text}"` : text;
}

export function renderValue(value: unknown): string {
  if (typeof value === 'string') return renderText(value);
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  if (Array.isArray(value)) return `[${value.map(renderValue).join(',')}]`;
  return JSON.stringify(value) ?? String(value);
}

function hasEntryWithComma(value: unknown): boolean {
  return Array.isArray(value) && value.some((entry) => (typeof entry === 'string' && entry.includes(',')) || hasEntryWithComma(entry));
}

export interface CheckedEdit {
  key: string;
  // The rendered value, or none for a removal.
  rendered?: string;
}

// Checks every change against the schema and renders it; throws the first failure's message.
export function checkChanges(schema: ConfigSchema, changes: ConfigChanges): CheckedEdit[] {
  const edits: CheckedEdit[] = [];
  for (const [key, value] of Object.entries(changes)) {
    const node = schemaAt(schema, key);
    if (!node) throw new Error(`Unknown config key: ${key}`);
    if (value === undefined) {
      edits.push({ key });
      continue;
    }
    const result = node.zod.safeParse(value);
    if (!result.success) throw new Error(`Invalid value for ${key}: ${result.error.issues[0]?.message || 'rejected'}`);
    // A list is written "[a,b]" and read back split at every comma, so an entry with a comma would come back
    // as two.
    if (hasEntryWithComma(value)) throw new Error(`Invalid value for ${key}: a list entry cannot contain a comma`);
    const rendered = renderValue(value);
    if (CONTROL.test(rendered)) throw new Error(`Invalid value for ${key}: no line breaks or control characters`);
    edits.push({ key, rendered });
  }
  return edits;
}

function lineKey(line: string): string | undefined {
  if (line.trim().startsWith('#')) return undefined;
  return LINE_KEY.exec(line)?.[1];
}

function sharedSegments(a: string, b: string): number {
  const left = a.split('.');
  const right = b.split('.');
  let count = 0;
  while (count < left.length && count < right.length && left[count] === right[count]) count++;
  return count;
}

// Applies edits to a settings text; the result ends with a line break unless no line is left.
export function editConfigText(text: string, edits: readonly CheckedEdit[]): string {
  let lines = text === '' ? [] : splitLines(text);
  if (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
  for (const edit of edits) {
    if (edit.rendered === undefined) {
      lines = lines.filter((line) => lineKey(line) !== edit.key);
      continue;
    }
    const line = `${edit.key} = ${edit.rendered}`;
    const first = lines.findIndex((l) => lineKey(l) === edit.key);
    if (first >= 0) {
      lines = lines.filter((l, at) => at === first || lineKey(l) !== edit.key);
      lines[first] = line;
      continue;
    }
    let best = -1;
    let bestShared = 0;
    lines.forEach((l, at) => {
      const key = lineKey(l);
      if (key === undefined) return;
      const shared = sharedSegments(key, edit.key);
      if (shared >= 1 && shared >= bestShared) {
        best = at;
        bestShared = shared;
      }
    });
    if (best >= 0) lines.splice(best + 1, 0, line);
    else lines.push(line);
  }
  return lines.length === 0 ? '' : `${lines.join('\n')}\n`;
}

function flattenDiff(config: ConfigValue | undefined, defaults: ConfigValue | undefined, prefix: string, out: string[]): void {
  if (config === undefined) return;
  if (isSection(config)) {
    const base = isSection(defaults) ? defaults : undefined;
    for (const key of Object.keys(config).sort()) {
      flattenDiff(config[key], base?.[key], prefix ? `${prefix}.${key}` : key, out);
    }
    return;
  }
  if (prefix === 'keybind' && Array.isArray(config)) {
    const lines = config.map(String);
    const defaultLines = Array.isArray(defaults) ? defaults.map(String) : [];
    const prefixed = defaultLines.length <= lines.length && defaultLines.every((line, at) => lines[at] === line);
    for (const line of prefixed ? lines.slice(defaultLines.length) : lines) out.push(`keybind = ${line}`);
    return;
  }
  if (sameValue(config, defaults)) return;
  out.push(`${prefix} = ${renderValue(config)}`);
}

// The text of a first settings file: only what differs from the defaults, keys sorted within each section.
export function renderWholeConfig(config: ConfigSection, defaults: ConfigSection): string {
  const out: string[] = [];
  flattenDiff(config, defaults, '', out);
  return out.map((line) => `${line}\n`).join('');
}

// The settings lines of the keys that the shell detection filled, as edits for the file.
export function shellEdits(config: ConfigSection): CheckedEdit[] {
  const shell = config['shell'];
  if (!isSection(shell)) return [];
  const lines: string[] = [];
  const section: ConfigSection = {};
  for (const key of ['default', 'order', 'profiles']) if (shell[key] !== undefined) section[key] = shell[key];
  flattenDiff({ shell: section }, {}, '', lines);
  return lines.map((line) => {
    const at = line.indexOf(' = ');
    return { key: line.slice(0, at), rendered: line.slice(at + 3) };
  });
}
