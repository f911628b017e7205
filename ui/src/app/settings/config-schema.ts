// The schema of velto.config, assembled from the settings declarations of ui/schema/settings.json.
//
// Each declared key becomes a node of a tree that carries its description and its zod/mini schema; the root's
// zod schema validates a whole configuration (every section and record closed, so an unknown key is an
// "unrecognized key" issue), and each node's own schema lets the line parser and the writer judge one value.
// The `feature` section and the `notification.source` section are built at load time from the features'
// settings extensions and the notification sources, as the features declare them.

import * as z from 'zod/mini';
import {
  FieldDeclaration,
  NotificationSource,
  RecordDeclaration,
  SectionDeclaration,
  settingsDocument,
  SettingsDocument,
  TypeDeclaration,
} from './settings-document';

type Schema = z.ZodMiniType<unknown, unknown>;

interface NodeBase {
  description?: string;
  title?: string;
  zod: Schema;
}

export interface SectionNode extends NodeBase {
  kind: 'section';
  fields: Map<string, SettingNode>;
}

export interface MapNode extends NodeBase {
  kind: 'map';
  of: SettingNode;
}

export interface ListNode extends NodeBase {
  kind: 'list';
  of: SettingNode;
  // Values of the defaults and of the file are concatenated instead of the file replacing the defaults.
  additive: boolean;
}

export interface LeafNode extends NodeBase {
  kind: 'leaf';
  type: string;
  values?: readonly string[];
  min?: number;
  max?: number;
  // Whether the validator takes this text as it stands, told without running it; none: run it.
  takesText?: (text: string) => boolean;
}

export type SettingNode = SectionNode | MapNode | ListNode | LeafNode;

// What a feature adds to the schema: top-level keys and their nodes.
export interface SettingsExtension {
  schemaShape: Record<string, SettingNode>;
}

export interface ConfigSchema {
  root: SectionNode;
  // Keys whose list values add to the defaults' instead of replacing them.
  additiveKeys: ReadonlySet<string>;
}

export interface SchemaOptions {
  extensions?: readonly SettingsExtension[];
  notificationSources?: readonly NotificationSource[];
}

const doc: SettingsDocument = settingsDocument;

function fill(template: string, ...values: string[]): string {
  let at = 0;
  return template.replace(/\{\}/g, () => values[at++] ?? '');
}

// A type error's message; a value that is missing altogether is "Required".
function typeError(message: string) {
  return { error: (issue: { input?: unknown }) => (issue.input === undefined ? 'Required' : message) };
}

// ---- Value kinds shared by many keys --------------------------------------------------------------------

const HEX_COLOR = /^#?(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{4}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/;

function hexColor(): Schema {
  const message = String(doc.kinds['hexColor']['message']);
  return z.pipe(
    z.string(typeError(message)).check(z.regex(HEX_COLOR, message)),
    z.transform((text: string) => text.replace(/^#/, '')),
  );
}

function colorReference(): Schema {
  const names = doc.kinds['colorReference']['names'] as string[];
  return z.union([z.enum(names as [string, ...string[]]), hexColor()], {
    ...typeError('Must be background, a terminal color name or a hex color'),
  });
}

function limit(): Schema {
  const unlimited = String(doc.kinds['limit']['unlimited']);
  return z.union([z.literal(unlimited), z.int().check(z.gte(0))], {
    ...typeError(`Must be ${unlimited} or a whole number of at least 0`),
  });
}

function featureMode(): Schema {
  const values = doc.kinds['featureMode']['values'] as string[];
  const readAsOn = doc.kinds['featureMode']['readAsOn'] as string[];
  return z.pipe(
    z.enum([...values, ...readAsOn] as [string, ...string[]], typeError(`Must be one of: ${values.join(', ')}`)),
    z.transform((mode: string) => (readAsOn.includes(mode) ? 'on' : mode)),
  );
}

function relayUrl(): Schema {
  const off = String(doc.kinds['relayUrl']['off']);
  const schemes = doc.kinds['relayUrl']['schemes'] as string[];
  const schemeOf = (text: string) => {
    try {
      return new URL(text).protocol.replace(/:$/, '');
    } catch {
      return undefined;
    }
  };
  const isUrl = (text: string) => schemes.includes(schemeOf(text) ?? '');
  // Velto speaks TLS to every relay: an address that says otherwise is refused, not quietly read as https.
  const general = `Must be empty, ${off} or an ${schemes.join(' or ')} address`;
  const error = (issue: { input?: unknown }) => {
    if (issue.input === undefined) return 'Required';
    if (typeof issue.input === 'string' && schemeOf(issue.input) === 'http') return `${general}: a relay is reached over TLS only, so write https://`;
    return general;
  };
  return z.union([z.literal(''), z.literal(off), z.string().check(z.refine(isUrl, { error }))], { error });
}

const TRIGGERS = doc.kinds['keybind']['triggers'] as string[];
export const KEYBIND_PATTERN = new RegExp(`^(?:(?:${TRIGGERS.join('|')}):)*[^\\s=>:]+(?:>[^\\s=>:]+)*=[A-Za-z0-9_]+(?::.*)?$`);

function keybind(): Schema {
  const message = String(doc.kinds['keybind']['message']);
  return z.string(typeError(message)).check(z.regex(KEYBIND_PATTERN, message));
}

const KINDS: Record<string, () => Schema> = { hexColor, colorReference, limit, featureMode, relayUrl, keybind };

// The texts each kind takes, as its validator judges them; a kind whose judgement needs its validator (a relay's
// address) has none.
const KIND_TEXTS: Record<string, (text: string) => boolean> = {
  hexColor: (text) => HEX_COLOR.test(text),
  colorReference: (text) => (doc.kinds['colorReference']['names'] as string[]).includes(text) || HEX_COLOR.test(text),
  limit: (text) => text === String(doc.kinds['limit']['unlimited']),
  featureMode: (text) => [...(doc.kinds['featureMode']['values'] as string[]), ...(doc.kinds['featureMode']['readAsOn'] as string[])].includes(text),
  keybind: (text) => KEYBIND_PATTERN.test(text),
};
const NO_TEXT = () => false;

// ---- Nodes from declarations ----------------------------------------------------------------------------

// Validators hold no key of their own, so keys declared alike share one: a settings document declares some
// hundred booleans, colours and numbers of few kinds, and building each validator again is most of the
// schema's assembly at a window's start.
const sharedValidators = new Map<string, Schema>();

function shared(key: string, build: () => Schema): Schema {
  let validator = sharedValidators.get(key);
  if (!validator) sharedValidators.set(key, (validator = build()));
  return validator;
}

const optionals = new WeakMap<Schema, Schema>();

function optionalOf(validator: Schema): Schema {
  let optional = optionals.get(validator);
  if (!optional) optionals.set(validator, (optional = z.optional(validator)));
  return optional;
}

// A node whose validator is built when first asked for. A window that starts with the settings it loaded last
// time validates nothing, and the settings panel and the line parser ask for a few keys' validators only.
function withValidator<T extends SettingNode>(node: Omit<T, 'zod'>, build: () => Schema): T {
  Object.defineProperty(node, 'zod', {
    configurable: true,
    enumerable: true,
    get() {
      const zod = build();
      Object.defineProperty(node, 'zod', { value: zod, enumerable: true, writable: true, configurable: true });
      return zod;
    },
  });
  return node as T;
}

// A leaf (or list, map or record) node. The key's description stays on the node: a copy in the validator's
// metadata would cost a second validator per key, and nothing reads it there.
function leafNode(decl: FieldDeclaration | TypeDeclaration): SettingNode {
  const field = decl as FieldDeclaration;
  const messages = field.messages ?? {};
  const base = { description: decl.description, title: field.title };
  switch (decl.type) {
    case 'boolean':
      return withValidator<LeafNode>({ kind: 'leaf', type: 'boolean', ...base, takesText: NO_TEXT }, () =>
        shared('boolean', () => z.boolean(typeError('Must be true or false'))),
      );
    case 'integer':
    case 'number': {
      const integer = decl.type === 'integer';
      const min = field.min === undefined ? undefined : (messages['min'] ?? `Must be at least ${field.min}`);
      const max = field.max === undefined ? undefined : (messages['max'] ?? `Must be at most ${field.max}`);
      const zod = () =>
        shared(JSON.stringify([decl.type, field.min, min, field.max, max]), () => {
          const checks = [];
          if (min !== undefined) checks.push(z.gte(field.min!, min));
          if (max !== undefined) checks.push(z.lte(field.max!, max));
          const number = integer ? z.int(typeError('Must be a whole number')) : z.number(typeError('Must be a number'));
          return checks.length ? number.check(...checks) : number;
        });
      return withValidator<LeafNode>({ kind: 'leaf', type: decl.type, ...base, min: field.min, max: field.max, takesText: NO_TEXT }, zod);
    }
    case 'text': {
      const zod = () =>
        shared(`text ${field.minLength ?? 0}`, () => {
          const text = z.string(typeError('Must be a text'));
          return field.minLength ? text.check(z.minLength(field.minLength, 'Must not be empty')) : text;
        });
      const minLength = field.minLength ?? 0;
      return withValidator<LeafNode>({ kind: 'leaf', type: 'text', ...base, takesText: (text) => text.length >= minLength }, zod);
    }
    case 'enum': {
      const values = decl.values ?? [];
      return withValidator<LeafNode>({ kind: 'leaf', type: 'enum', ...base, values, takesText: (text) => values.includes(text) }, () =>
        shared(JSON.stringify(['enum', values]), () => z.enum(values as [string, ...string[]], typeError(`Must be one of: ${values.join(', ')}`))),
      );
    }
    case 'list': {
      const of = typeNode(decl.of!);
      return withValidator<ListNode>({ kind: 'list', ...base, of, additive: (decl as TypeDeclaration).additive === true }, () => {
        const list = z.array(of.zod, typeError('Must be a list'));
        return field.minItems ? list.check(z.minLength(field.minItems, 'Must not be empty')) : list;
      });
    }
    case 'map': {
      const of = typeNode(decl.of!);
      return withValidator<MapNode>({ kind: 'map', ...base, of }, () => z.record(z.string(), of.zod, typeError('Must be a group of settings')));
    }
    case 'record':
      return Object.assign(recordNode(decl.ref!), base);
    default: {
      const kind = KINDS[decl.type ?? ''];
      if (!kind && decl.type !== 'fontWeight') throw new Error(`The setting ${field.key ?? ''} has the unknown type ${decl.type ?? '(none)'}`);
      const values = decl.type === 'fontWeight' ? (doc.kinds['fontWeight']['values'] as string[]) : undefined;
      const takesText = values ? (text: string) => values.includes(text) : KIND_TEXTS[decl.type!];
      return withValidator<LeafNode>({ kind: 'leaf', type: decl.type!, ...base, values, takesText }, () =>
        shared(`kind ${decl.type}`, () => (values ? z.enum(values as [string, ...string[]], typeError(`Must be one of: ${values.join(', ')}`)) : kind!())),
      );
    }
  }
}

function typeNode(decl: TypeDeclaration): SettingNode {
  return leafNode(decl);
}

function fieldNode(field: FieldDeclaration): SettingNode {
  if (field.fields) return sectionNode(field.fields, { description: field.description, title: field.title });
  return leafNode(field);
}

interface SectionRules {
  description?: string;
  title?: string;
  rule?: (value: Record<string, unknown>, issue: (message: string, path: (string | number)[]) => void) => void;
}

function sectionOf(fields: Map<string, SettingNode>, required: Set<string>, fills: Map<string, unknown>, rules: SectionRules): SectionNode {
  return withValidator<SectionNode>({ kind: 'section', fields, description: rules.description, title: rules.title }, () => {
    const shape: Record<string, Schema> = {};
    for (const [key, node] of fields) {
      if (required.has(key)) shape[key] = node.zod;
      else if (fills.has(key)) shape[key] = z._default(node.zod, fills.get(key) as never) as Schema;
      else shape[key] = optionalOf(node.zod);
    }
    const zod: Schema = z.strictObject(shape, typeError('Must be a group of settings'));
    const rule = rules.rule;
    if (!rule) return zod;
    return zod.check(
      z.superRefine((value, ctx) => rule(value as Record<string, unknown>, (message, path) => ctx.addIssue({ code: 'custom', message, path, input: value }))),
    );
  });
}

function sectionNode(decls: readonly FieldDeclaration[], rules: SectionRules): SectionNode {
  const fields = new Map<string, SettingNode>();
  const required = new Set<string>();
  const fills = new Map<string, unknown>();
  for (const decl of decls) {
    fields.set(decl.key, fieldNode(decl));
    if (decl.required) required.add(decl.key);
    if (decl.fill !== undefined) fills.set(decl.key, decl.fill);
  }
  return sectionOf(fields, required, fills, rules);
}

function recordNode(ref: string): SectionNode {
  const record: RecordDeclaration | undefined = doc.records[ref];
  if (!record) throw new Error(`Unknown settings record ${ref}`);
  const [first, second] = record.exactlyOneOf ?? [];
  const rule: SectionRules['rule'] = first
    ? (value, issue) => {
        const has = (key: string) => value[key] !== undefined;
        if (has(first) && has(second!)) issue(record.messages!['both'], []);
        else if (!has(first) && !has(second!)) issue(record.messages!['neither'], []);
      }
    : undefined;
  return sectionNode(record.fields, { rule });
}

function shellRule(decl: SectionDeclaration): SectionRules['rule'] {
  const messages = decl.messages!;
  return (value, issue) => {
    const profiles = (value['profiles'] ?? {}) as Record<string, unknown>;
    const names = Object.keys(profiles);
    if (names.length > (decl.maxProfiles ?? 9)) issue(messages['tooManyProfiles'], ['profiles']);
    const chosen = value['default'];
    if (typeof chosen === 'string' && !names.includes(chosen)) issue(fill(messages['defaultMissing'], chosen), ['default']);
    const order = value['order'];
    if (Array.isArray(order)) {
      order.forEach((name, at) => {
        if (!names.includes(String(name))) issue(fill(messages['orderMissing'], String(name)), ['order', at]);
      });
    }
  };
}

function promptRule(decl: SectionDeclaration): SectionRules['rule'] {
  const messages = decl.messages!;
  return (value, issue) => {
    const profiles = (value['profile'] ?? {}) as Record<string, { order?: unknown[] }>;
    const segments = (value['segment'] ?? {}) as Record<string, unknown>;
    const active = String(value['active']);
    if (!Object.prototype.hasOwnProperty.call(profiles, active)) {
      issue(fill(messages['activeMissing'], active), ['active']);
      return;
    }
    for (const [name, profile] of Object.entries(profiles)) {
      for (const segment of profile.order ?? []) {
        if (!Object.prototype.hasOwnProperty.call(segments, String(segment))) {
          issue(fill(messages['segmentMissing'], name, String(segment)), ['profile', name, 'order']);
        }
      }
    }
  };
}

const SECTION_RULES: Record<string, (decl: SectionDeclaration) => SectionRules['rule']> = {
  shell: shellRule,
  prompt: promptRule,
};

// The `notification.source` section: one group per source, one per event with its `enabled` switch.
export function notificationSourcesNode(sources: readonly NotificationSource[]): SectionNode {
  const fields = new Map<string, SettingNode>();
  for (const source of sources) {
    const events = new Map<string, SettingNode>();
    for (const event of source.events) {
      const decls: FieldDeclaration[] = [{ key: 'enabled', type: 'boolean', description: event.description }, ...(event.settings ?? [])];
      events.set(event.id, sectionNode(decls, { title: event.label, description: event.description }));
    }
    fields.set(source.id, sectionOf(events, new Set(), new Map(), { title: source.title }));
  }
  return sectionOf(fields, new Set(), new Map(), { title: 'Sources' });
}

// The `feature` section: `mode` and `order` of every feature, and the features' own settings.
export function featureSettingsExtension(): SettingsExtension {
  const fields = new Map<string, SettingNode>();
  const common = doc.featureSettings;
  for (const feature of doc.features) {
    const mode: FieldDeclaration = {
      ...common['mode'],
      key: 'mode',
      description: [common['mode'].description, feature.modeDescriptionSuffix].filter(Boolean).join(' '),
    };
    fields.set(feature.id, sectionNode([mode, { ...common['order'], key: 'order' }, ...(feature.settings ?? [])], { title: feature.title }));
  }
  const section = doc.sections.find((s) => s.generatedFrom === 'features')!;
  return {
    schemaShape: {
      [section.key]: sectionOf(fields, new Set(), new Map(), { description: section.description }),
    },
  };
}

function topSection(decl: SectionDeclaration, sources: readonly NotificationSource[]): SettingNode {
  if (decl.leaf) return Object.assign(leafNode(decl.leaf), { description: decl.description });
  const fields = new Map<string, SettingNode>();
  const required = new Set<string>();
  for (const field of decl.fields ?? []) {
    if (field.generatedFrom === 'notificationSources') fields.set(field.key, notificationSourcesNode(sources));
    else if (field.generatedFrom) throw new Error(`Unknown generated settings ${field.generatedFrom}`);
    else fields.set(field.key, fieldNode(field));
    if (field.required) required.add(field.key);
  }
  const rule = SECTION_RULES[decl.key]?.(decl);
  return sectionOf(fields, required, new Map(), { description: decl.description, rule });
}

// Assembles the schema from the fixed sections, the features' extensions and the notification sources; fails
// with "Duplicate settings schema key: <key>" when an extension declares a key that is already there.
export function buildConfigSchema(options: SchemaOptions = {}): ConfigSchema {
  const sources = options.notificationSources ?? [];
  const fields = new Map<string, SettingNode>();
  for (const decl of doc.sections) {
    if (decl.generatedFrom) continue;
    fields.set(decl.key, topSection(decl, sources));
  }
  for (const extension of options.extensions ?? []) {
    for (const [key, node] of Object.entries(extension.schemaShape)) {
      if (fields.has(key)) throw new Error(`Duplicate settings schema key: ${key}`);
      fields.set(key, node);
    }
  }
  const additiveKeys = new Set<string>();
  for (const [key, node] of fields) if (node.kind === 'list' && node.additive) additiveKeys.add(key);
  return { root: sectionOf(fields, new Set(), new Map(), {}), additiveKeys };
}

// The schema of a dotted key: sections give their field, maps their value schema; none for an unknown step.
export function schemaAt(schema: ConfigSchema, key: string | readonly string[]): SettingNode | undefined {
  let node: SettingNode | undefined = schema.root;
  for (const step of typeof key === 'string' ? key.split('.') : key) {
    if (!node) return undefined;
    if (node.kind === 'section') node = node.fields.get(step);
    else if (node.kind === 'map') node = node.of;
    else return undefined;
  }
  return node;
}

export function accepts(node: SettingNode, value: unknown): boolean {
  return node.zod.safeParse(value).success;
}
