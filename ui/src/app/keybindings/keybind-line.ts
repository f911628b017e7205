// One keybind line, "[trigger:]*combo[>combo...]=action[:arg...]", as a binding the matcher can use.
//
// Modifiers are normalised and sorted so that the order they are written in does not matter; the key name is
// kept exactly as written, case included, because it must equal the layout's name of the physical key.

import { ActionDefinition, Trigger } from '../actions/action-event';

export interface ParsedBinding {
  // The key part as written, prefixes removed: for display and menus.
  shortcut: string;
  steps: string[];
  actionName: string;
  args: string[];
  trigger?: Trigger;
}

const TRIGGER_NAMES: readonly (keyof Trigger)[] = ['broadcast', 'workspace', 'unconsumed', 'performable', 'always'];

const MODIFIER_NAMES: Record<string, string> = {
  alt: 'Alt',
  opt: 'Alt',
  option: 'Alt',
  meta: 'Meta',
  super: 'Meta',
  win: 'Meta',
  windows: 'Meta',
  cmd: 'Meta',
  command: 'Meta',
  ctrl: 'Ctrl',
  control: 'Ctrl',
  shift: 'Shift',
};

export function normalizeModifier(name: string): string {
  return MODIFIER_NAMES[name.toLowerCase()] ?? name;
}

function byCharCode(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

// "ctrl+Shift+alt+W" -> "Alt+Ctrl+Shift+W".
export function normalizeCombo(combo: string): string {
  const pieces = combo
    .split('+')
    .map((piece) => piece.trim())
    .filter((piece) => piece !== '');
  if (pieces.length === 0) return '';
  const key = pieces[pieces.length - 1];
  const modifiers = pieces.slice(0, -1).map(normalizeModifier).sort(byCharCode);
  return [...modifiers, key].join('+');
}

export function joinKeyString(modifiers: readonly string[], key: string): string {
  return [...[...modifiers].sort(byCharCode), key].join('+');
}

// Splits the trigger prefixes off a line; the rest is "combo...=action...".
function takeTriggers(line: string): { trigger?: Trigger; rest: string } {
  let rest = line;
  const seen = new Set<keyof Trigger>();
  for (;;) {
    const colon = rest.indexOf(':');
    const name = colon > 0 ? (rest.slice(0, colon) as keyof Trigger) : undefined;
    if (!name || !TRIGGER_NAMES.includes(name)) break;
    seen.add(name);
    rest = rest.slice(colon + 1);
  }
  if (seen.size === 0) return { rest };
  const trigger = Object.fromEntries(TRIGGER_NAMES.map((name) => [name, seen.has(name)])) as unknown as Trigger;
  return { trigger, rest };
}

// The lines parsed so far with what they gave. Every load of the settings hands the same hundred-odd lines to
// the binding table, to the check for unknown actions and to the command palette: each line is parsed once.
// The bound keeps a page whose lines keep changing from holding them all.
const PARSED_KEPT = 2048;
const parsed = new Map<string, ParsedBinding | undefined>();

// A line without "=" or with an empty side gives none. The binding is shared by every caller that parses the
// same line: it is read, never changed.
export function parseKeybindLine(line: string): ParsedBinding | undefined {
  if (parsed.has(line)) return parsed.get(line);
  if (parsed.size >= PARSED_KEPT) parsed.clear();
  const binding = parseLine(line);
  parsed.set(line, binding);
  return binding;
}

function parseLine(line: string): ParsedBinding | undefined {
  const { trigger, rest } = takeTriggers(line.trim());
  const equals = rest.indexOf('=');
  if (equals < 0) return undefined;
  const shortcut = rest.slice(0, equals).trim();
  const action = rest.slice(equals + 1).trim();
  if (shortcut === '' || action === '') return undefined;
  const steps = shortcut.split('>').map((step) => normalizeCombo(step));
  if (steps.some((step) => step === '')) return undefined;
  const [actionName, ...args] = action.split(':');
  return { shortcut, steps, actionName, args, trigger };
}

export function definitionOf(binding: ParsedBinding): ActionDefinition {
  return {
    actionName: binding.actionName,
    ...(binding.trigger ? { trigger: { ...binding.trigger } } : {}),
    ...(binding.args.length > 0 ? { args: [...binding.args] } : {}),
  };
}
