// The defaults text as the core serves it, rendered from the same declarations for tests that run without a core.
// It follows scripts/generate-actions line for line; a test checks it against the size the core's text has.

import { defaultKeybindLines } from '../../actions/action-catalogue';
import { FieldDeclaration, settingsDocument } from '../settings-document';

function format(value: unknown, quoted = false): string {
  if (typeof value === 'boolean') return value ? 'true' : 'false';
  if (typeof value === 'number') return String(value);
  if (Array.isArray(value)) return `[${value.map((v) => format(v)).join(',')}]`;
  if (typeof value === 'string') return quoted ? `"${value}"` : value;
  throw new Error(`cannot write ${JSON.stringify(value)}`);
}

function line(key: string, value: unknown, quoted = false): string {
  const text = format(value, quoted);
  return text === '' ? `${key} =` : `${key} = ${text}`;
}

export function renderDefaultsText(): string {
  const doc = settingsDocument;
  const lines: string[] = [];
  const walk = (prefix: string, fields: readonly FieldDeclaration[]) => {
    for (const field of fields) {
      const key = `${prefix}.${field.key}`;
      if (field.generatedFrom) generated(key, field.generatedFrom);
      else if (field.fields) walk(key, field.fields);
      else if (field.type === 'map') {
        for (const [name, record] of Object.entries((field.default ?? {}) as Record<string, Record<string, unknown>>)) {
          for (const [member, value] of Object.entries(record)) lines.push(line(`${key}.${name}.${member}`, value));
        }
      } else if (field.default !== undefined) lines.push(line(key, field.default, field.quoted));
    }
  };
  const generated = (key: string, source: string) => {
    if (source === 'features') {
      for (const feature of doc.features) {
        lines.push(line(`${key}.${feature.id}.mode`, doc.featureSettings['mode'].default));
        lines.push(line(`${key}.${feature.id}.order`, feature.order));
        walk(`${key}.${feature.id}`, feature.settings ?? []);
      }
    } else {
      for (const src of doc.notificationSources) {
        for (const event of src.events) {
          lines.push(line(`${key}.${src.id}.${event.id}.enabled`, false));
          walk(`${key}.${src.id}.${event.id}`, event.settings ?? []);
        }
      }
    }
  };
  for (const name of doc.defaultsOrder) {
    const section = doc.sections.find((s) => s.key === name)!;
    if (section.generatedFrom) generated(section.key, section.generatedFrom);
    else walk(section.key, section.fields ?? []);
  }
  const all = [doc.defaultsHeader, '', ...lines, '', doc.keybindHeader, ...defaultKeybindLines().map((bind) => `keybind = ${bind}`)];
  return all.map((text) => `${text}\n`).join('');
}
