// Keyboard layout tables: for each layout, the name of each physical key (its `KeyboardEvent.code`).
//
// Key names in keybind lines are the characters printed on the keys of the user's layout (upper case for
// letters), so "Ctrl+Z" follows the label Z wherever the layout puts it. Each platform has its own set of
// entries, one of them the default; the core names the current layout (`get_keyboard_layout`).

import { Platform } from '../settings/config-load';

export interface KeyboardLayoutEntry {
  layouts: Record<string, unknown>[];
  isDefault: boolean;
  mapping: ReadonlyMap<string, string>;
}

type Keys = Record<string, string>;

function range(prefix: string, from: number, to: number, name: (n: number) => string): Keys {
  const keys: Keys = {};
  for (let n = from; n <= to; n++) keys[`${prefix}${n}`] = name(n);
  return keys;
}

const LETTERS: Keys = Object.fromEntries([...'ABCDEFGHIJKLMNOPQRSTUVWXYZ'].map((letter) => [`Key${letter}`, letter]));
const OWN_NAMES = [
  'Enter', 'Escape', 'Backspace', 'Tab', 'CapsLock', 'PrintScreen', 'ScrollLock', 'Pause', 'Insert', 'Home',
  'PageUp', 'Delete', 'End', 'PageDown', 'AudioVolumeMute', 'AudioVolumeDown', 'AudioVolumeUp', 'ContextMenu',
  'Power', 'Open', 'Help', 'Select', 'Again', 'Undo', 'Cut', 'Copy', 'Paste', 'Find', 'IntlRo', 'KanaMode',
  'IntlYen', 'Convert', 'NonConvert', 'Lang1', 'Lang2', 'Lang3', 'Lang4', 'Lang5', 'Sleep', 'WakeUp', 'NumLock',
];

// The 136 codes of the default layout of every platform.
const BASE: Keys = {
  ...LETTERS,
  ...range('Digit', 0, 9, String),
  ...Object.fromEntries(OWN_NAMES.map((name) => [name, name])),
  Space: 'Space',
  ...range('F', 1, 24, (n) => `F${n}`),
  ArrowRight: 'Right',
  ArrowLeft: 'Left',
  ArrowDown: 'Down',
  ArrowUp: 'Up',
  NumpadDivide: '/',
  NumpadMultiply: '*',
  NumpadSubtract: '-',
  NumpadAdd: '+',
  NumpadEnter: 'Enter',
  ...range('Numpad', 0, 9, String),
  Minus: '-',
  Equal: '=',
  BracketLeft: '[',
  BracketRight: ']',
  Backslash: '\\',
  Semicolon: ';',
  Quote: "'",
  Backquote: '`',
  Comma: ',',
  Period: '.',
  Slash: '/',
  NumpadDecimal: ',',
  NumpadComma: '.',
  NumpadEqual: '=',
  IntlBackslash: '\u00e0',
};

// Where a layout's keys differ from the default one; a row lists codes and names in pairs.
function keys(...pairs: string[]): Keys {
  const out: Keys = {};
  for (let at = 0; at + 1 < pairs.length; at += 2) out[pairs[at]] = pairs[at + 1];
  return out;
}

const QWERTZ = keys('KeyY', 'Z', 'KeyZ', 'Y');
const AZERTY = keys('KeyA', 'Q', 'KeyQ', 'A', 'KeyW', 'Z', 'KeyZ', 'W', 'KeyM', ',', 'Semicolon', 'M');

const LINUX_DIFFS = {
  es: keys('Minus', "'", 'Equal', '\u00a1', 'BracketLeft', "'", 'BracketRight', '+', 'Backslash', '\u00c7', 'Semicolon', '\u00d1', 'Backquote', '\u00ba', 'Slash', '-'),
  de: {
    ...QWERTZ,
    ...keys('Minus', '\u00df', 'Equal', "'", 'BracketLeft', '\u00dc', 'BracketRight', '+', 'Backslash', '#', 'Semicolon', '\u00d6', 'Quote', '\u00c4', 'Backquote', "'", 'Slash', '-', 'PageUp', '/', 'NumpadEqual', 'NumpadEqual', 'NumpadComma', 'NumpadComma'),
  },
  fr: {
    ...AZERTY,
    ...keys('Minus', ')', 'BracketLeft', "'", 'BracketRight', '$', 'Backslash', '*', 'Quote', '\u00f9', 'Backquote', '\u00b2', 'Comma', ';', 'Period', ':', 'Slash', '!', 'PageUp', '/', 'NumpadDecimal', '.', 'NumpadEqual', 'NumpadEqual', 'NumpadComma', 'NumpadComma'),
  },
  usDvorak: keys(
    'KeyQ', "'", 'KeyW', ',', 'KeyE', '.', 'KeyR', 'P', 'KeyT', 'Y', 'KeyY', 'F', 'KeyU', 'G', 'KeyI', 'C', 'KeyO', 'R', 'KeyP', 'L',
    'KeyS', 'O', 'KeyD', 'E', 'KeyF', 'U', 'KeyG', 'I', 'KeyH', 'D', 'KeyJ', 'H', 'KeyK', 'T', 'KeyL', 'N', 'KeyZ', ';', 'KeyX', 'Q',
    'KeyC', 'J', 'KeyV', 'K', 'KeyB', 'X', 'KeyN', 'B', 'Minus', '[', 'Equal', ']', 'BracketLeft', '/', 'BracketRight', '=',
    'Semicolon', 'S', 'Quote', '-', 'Comma', 'W', 'Period', 'V', 'Slash', 'Z',
  ),
  frDvorak: keys(
    'KeyA', 'O', 'KeyB', 'Y', 'KeyC', ',', 'KeyD', 'U', 'KeyE', '\u00e9', 'KeyF', 'E', 'KeyG', 'B', 'KeyH', 'F', 'KeyI', 'C', 'KeyJ', 'S',
    'KeyK', 'T', 'KeyL', 'N', 'KeyM', 'R', 'KeyN', 'X', 'KeyO', 'M', 'KeyP', 'K', 'KeyQ', ':', 'KeyR', 'G', 'KeyS', 'A', 'KeyT', '.',
    'KeyU', 'V', 'KeyV', 'I', 'KeyW', "'", 'KeyX', 'Q', 'KeyY', 'H', 'KeyZ', ';', 'Minus', '[', 'Equal', ']', 'BracketLeft', 'Z',
    'BracketRight', '\u00a8', 'Backslash', '~', 'Semicolon', 'D', 'Quote', 'W', 'Backquote', '_', 'Comma', 'L', 'Period', 'P', 'Slash', 'J',
  ),
};

// The layouts of the other platforms, by the printed characters of the national keyboards.
const NATIONAL = {
  uk: keys('Backslash', '#', 'IntlBackslash', '\\'),
  de: { ...QWERTZ, ...keys('Minus', '\u00df', 'Equal', '\u00b4', 'BracketLeft', '\u00dc', 'BracketRight', '+', 'Backslash', '#', 'Semicolon', '\u00d6', 'Quote', '\u00c4', 'Backquote', '^', 'Slash', '-', 'IntlBackslash', '<') },
  swissDe: { ...QWERTZ, ...keys('Minus', "'", 'Equal', '^', 'BracketLeft', '\u00dc', 'BracketRight', '\u00a8', 'Backslash', '$', 'Semicolon', '\u00d6', 'Quote', '\u00c4', 'Backquote', '\u00a7', 'Slash', '-', 'IntlBackslash', '<') },
  fr: { ...AZERTY, ...keys('Minus', ')', 'BracketLeft', '^', 'BracketRight', '$', 'Backslash', '*', 'Quote', '\u00f9', 'Backquote', '\u00b2', 'Comma', ';', 'Period', ':', 'Slash', '!', 'IntlBackslash', '<') },
  be: { ...AZERTY, ...keys('Minus', ')', 'Equal', '-', 'BracketLeft', '^', 'BracketRight', '$', 'Backslash', '\u00b5', 'Quote', '\u00f9', 'Backquote', '\u00b2', 'Comma', ';', 'Period', ':', 'Slash', '=', 'IntlBackslash', '<') },
  es: keys('Minus', "'", 'Equal', '\u00a1', 'BracketLeft', '`', 'BracketRight', '+', 'Backslash', '\u00c7', 'Semicolon', '\u00d1', 'Quote', '\u00b4', 'Backquote', '\u00ba', 'Slash', '-', 'IntlBackslash', '<'),
  latam: keys('Minus', "'", 'Equal', '\u00bf', 'BracketLeft', '\u00b4', 'BracketRight', '+', 'Backslash', '}', 'Semicolon', '\u00d1', 'Quote', '{', 'Backquote', '|', 'Slash', '-', 'IntlBackslash', '<'),
  it: keys('Minus', "'", 'Equal', '\u00ec', 'BracketLeft', '\u00e8', 'BracketRight', '+', 'Backslash', '\u00f9', 'Semicolon', '\u00f2', 'Quote', '\u00e0', 'Backquote', '\\', 'Slash', '-', 'IntlBackslash', '<'),
  pt: keys('Minus', "'", 'Equal', '\u00ab', 'BracketLeft', '+', 'BracketRight', '\u00b4', 'Backslash', '~', 'Semicolon', '\u00c7', 'Quote', '\u00ba', 'Backquote', '\\', 'Slash', '-', 'IntlBackslash', '<'),
  br: keys('BracketLeft', '\u00b4', 'BracketRight', '[', 'Backslash', ']', 'Semicolon', '\u00c7', 'Quote', '~', 'Backquote', "'", 'Slash', ';', 'IntlBackslash', '\\', 'IntlRo', '/'),
  sv: keys('Minus', '+', 'Equal', '\u00b4', 'BracketLeft', '\u00c5', 'BracketRight', '\u00a8', 'Backslash', "'", 'Semicolon', '\u00d6', 'Quote', '\u00c4', 'Backquote', '\u00a7', 'Slash', '-', 'IntlBackslash', '<'),
  da: keys('Minus', '+', 'Equal', '\u00b4', 'BracketLeft', '\u00c5', 'BracketRight', '\u00a8', 'Backslash', "'", 'Semicolon', '\u00c6', 'Quote', '\u00d8', 'Backquote', '\u00bd', 'Slash', '-', 'IntlBackslash', '<'),
  no: keys('Minus', '+', 'Equal', '\\', 'BracketLeft', '\u00c5', 'BracketRight', '\u00a8', 'Backslash', "'", 'Semicolon', '\u00d8', 'Quote', '\u00c6', 'Backquote', '|', 'Slash', '-', 'IntlBackslash', '<'),
  tr: keys('KeyI', 'I', 'Minus', '*', 'Equal', '-', 'BracketLeft', '\u011e', 'BracketRight', '\u00dc', 'Backslash', ',', 'Semicolon', '\u015e', 'Quote', '\u0130', 'Backquote', '"', 'Comma', '\u00d6', 'Period', '\u00c7', 'Slash', '.', 'IntlBackslash', '<'),
  hu: { ...QWERTZ, ...keys('Digit0', '\u00d6', 'Minus', '\u00dc', 'Equal', '\u00d3', 'BracketLeft', '\u0150', 'BracketRight', '\u00da', 'Backslash', '\u0170', 'Semicolon', '\u00c9', 'Quote', '\u00c1', 'Backquote', '0', 'Slash', '-', 'IntlBackslash', '\u00cd') },
  cs: { ...QWERTZ, ...keys('Minus', '=', 'Equal', '\u00b4', 'BracketLeft', '\u00da', 'BracketRight', ')', 'Backslash', '\u00a8', 'Semicolon', '\u016e', 'Quote', '\u00a7', 'Backquote', ';', 'Slash', '-', 'IntlBackslash', '\\') },
  dvorak: LINUX_DIFFS.usDvorak,
  us: {},
};

function mapping(diff: Keys): ReadonlyMap<string, string> {
  return new Map(Object.entries({ ...BASE, ...diff }));
}

function linux(ids: [string, string][], diff: Keys, isDefault = false): KeyboardLayoutEntry {
  return {
    layouts: ids.map(([id, label]) => ({ model: 'pc105', group: 0, layout: id, variant: '', options: '', rules: 'evdev', id, label })),
    isDefault,
    mapping: mapping(diff),
  };
}

function windows(ids: [string, string][], diff: Keys, isDefault = false): KeyboardLayoutEntry {
  return { layouts: ids.map(([id, label]) => ({ name: id, id, text: label, label })), isDefault, mapping: mapping(diff) };
}

function macos(ids: [string, string, string][], diff: Keys, isDefault = false): KeyboardLayoutEntry {
  return {
    layouts: ids.map(([id, lang, label]) => ({ id, lang, localizedName: label, label })),
    isDefault,
    mapping: mapping(diff),
  };
}

const MAC = 'com.apple.keylayout.';

export const KEYBOARD_LAYOUTS: Record<Platform, readonly KeyboardLayoutEntry[]> = {
  linux: [
    linux([['us', 'US'], ['cn', 'CN']], {}, true),
    linux([['es', 'Spanish']], LINUX_DIFFS.es),
    linux([['de', 'German']], LINUX_DIFFS.de),
    linux([['fr', 'French']], LINUX_DIFFS.fr),
    linux([['us(dvorak)', 'Dvorak']], LINUX_DIFFS.usDvorak),
    linux([['fr(dvorak)', 'French (Dvorak)']], LINUX_DIFFS.frDvorak),
  ],
  windows: [
    windows([['00000409', 'US'], ['00000804', 'Chinese (Simplified)'], ['00000411', 'Japanese'], ['00000412', 'Korean'], ['00000404', 'Chinese (Traditional)']], {}, true),
    windows([['0000080A', 'Latin American']], NATIONAL.latam),
    windows([['00004009', 'India']], NATIONAL.us),
    windows([['00000407', 'German']], NATIONAL.de),
    windows([['00000809', 'United Kingdom']], NATIONAL.uk),
    windows([['0000040C', 'French']], NATIONAL.fr),
    windows([['00000416', 'Portuguese (Brazilian ABNT)']], NATIONAL.br),
    windows([['0000040A', 'Spanish']], NATIONAL.es),
    windows([['00020409', 'United States-International']], NATIONAL.us),
    windows([['00000415', 'Polish (Programmers)']], NATIONAL.us),
    windows([['00000410', 'Italian']], NATIONAL.it),
    windows([['0000041D', 'Swedish'], ['0000040B', 'Finnish']], NATIONAL.sv),
    windows([['0000041F', 'Turkish Q']], NATIONAL.tr),
    windows([['00000816', 'Portuguese']], NATIONAL.pt),
    windows([['00000406', 'Danish']], NATIONAL.da),
    windows([['00000414', 'Norwegian']], NATIONAL.no),
    windows([['0000040E', 'Hungarian']], NATIONAL.hu),
    windows([['00000807', 'Swiss German']], NATIONAL.swissDe),
    windows([['00000813', 'Belgian (Period)']], NATIONAL.be),
    windows([['00000405', 'Czech']], NATIONAL.cs),
  ],
  macos: [
    macos(
      [
        [`${MAC}US`, 'en', 'U.S.'],
        [`${MAC}ABC`, 'en', 'ABC'],
        [`${MAC}Australian`, 'en', 'Australian'],
        [`${MAC}Canadian`, 'en', 'Canadian English'],
        [`${MAC}Brazilian`, 'pt', 'Brazilian'],
        ['com.apple.inputmethod.SCIM.ITABC', 'zh-Hans', 'Pinyin - Simplified'],
        ['com.apple.inputmethod.TCIM.Zhuyin', 'zh-Hant', 'Zhuyin - Traditional'],
        ['com.apple.inputmethod.Kotoeri.RomajiTyping.Japanese', 'ja', 'Hiragana'],
        ['com.apple.inputmethod.Kotoeri.RomajiTyping.Roman', 'ja', 'Romaji'],
      ],
      {},
      true,
    ),
    macos([[`${MAC}German`, 'de', 'German']], NATIONAL.de),
    macos([[`${MAC}French`, 'fr', 'French']], NATIONAL.fr),
    macos([[`${MAC}Spanish-ISO`, 'es', 'Spanish - ISO']], NATIONAL.es),
    macos([[`${MAC}British`, 'en', 'British']], NATIONAL.uk),
    macos([[`${MAC}Italian-Pro`, 'it', 'Italian']], NATIONAL.it),
    macos([[`${MAC}SwissGerman`, 'de', 'Swiss German']], NATIONAL.swissDe),
    macos([[`${MAC}Dvorak`, 'en', 'Dvorak']], NATIONAL.dvorak),
    macos([[`${MAC}Swedish-Pro`, 'sv', 'Swedish']], NATIONAL.sv),
    macos([[`${MAC}Danish`, 'da', 'Danish']], NATIONAL.da),
    macos([[`${MAC}Norwegian`, 'nb', 'Norwegian']], NATIONAL.no),
    macos([[`${MAC}Portuguese`, 'pt', 'Portuguese']], NATIONAL.pt),
    macos([[`${MAC}PolishPro`, 'pl', 'Polish']], NATIONAL.us),
    macos([[`${MAC}Turkish-QWERTY-PC`, 'tr', 'Turkish Q - PC']], NATIONAL.tr),
    macos([[`${MAC}Belgian`, 'fr', 'Belgian']], NATIONAL.be),
  ],
};

// The entry for a layout name ("de", "de(nodeadkeys)"), else the platform's default entry.
export function chooseLayout(entries: readonly KeyboardLayoutEntry[], name: string | null | undefined): KeyboardLayoutEntry {
  const holds = (id: string) => entries.find((entry) => entry.layouts.some((layout) => layout['id'] === id));
  const found = name ? (holds(name) ?? holds(name.replace(/\([^()]*\)$/, ''))) : undefined;
  if (found) return found;
  const fallback = entries.find((entry) => entry.isDefault);
  if (!fallback) throw new Error('No default keyboard layout configured.');
  return fallback;
}
