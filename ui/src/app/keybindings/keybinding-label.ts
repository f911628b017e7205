// The text of a shortcut in menus and lists: modifiers first in the platform's usual order and names.

import { Platform } from '../settings/config-load';
import { normalizeModifier } from './keybind-line';

const ORDER = ['Ctrl', 'Alt', 'Shift', 'Meta'];
const MAC_SYMBOLS: Record<string, string> = { Meta: '\u2318', Ctrl: '\u2303', Shift: '\u21e7', Alt: '\u2325' };

function labelOfStep(step: string, platform: Platform): string {
  const pieces = step
    .split('+')
    .filter((piece) => piece !== '')
    .map(normalizeModifier);
  const modifiers = ORDER.filter((name) => pieces.includes(name));
  const others = pieces.filter((piece) => !ORDER.includes(piece));
  const names = [...modifiers, ...others];
  if (platform === 'macos') return names.map((name) => MAC_SYMBOLS[name] ?? name).join(' ');
  const meta = platform === 'windows' ? 'Win' : 'Super';
  return names.map((name) => (name === 'Meta' ? meta : name)).join('+');
}

// "" for an action without a binding; chord steps keep their ">" between them.
export function keybindingLabel(shortcut: string | undefined, platform: Platform): string {
  if (!shortcut) return '';
  return shortcut
    .split('>')
    .map((step) => labelOfStep(step.trim(), platform))
    .join('>');
}
