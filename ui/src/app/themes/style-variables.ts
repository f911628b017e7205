// The page's CSS variables, computed from a configuration; every component draws from them.
//
// Pure: `styleVariables` gives the variables of the root element and of the body (the background image);
// `StyleService` (style-service.ts) applies them on every published configuration.

import { ConfigSection, isSection } from '../settings/config-tree';

export const COLOR_NAMES = [
  'black',
  'red',
  'green',
  'yellow',
  'blue',
  'magenta',
  'cyan',
  'white',
  'brightBlack',
  'brightRed',
  'brightGreen',
  'brightYellow',
  'brightBlue',
  'brightMagenta',
  'brightCyan',
  'brightWhite',
] as const;

export interface StyleVariables {
  root: Record<string, string>;
  // The background image's variables for the page body, or none without an image.
  body?: Record<string, string>;
}

export interface StyleEnvironment {
  // The user's home directory, for a path that starts with "~/".
  homeDir: string;
  // The web view's address of a local file.
  assetUrl(path: string): string;
}

function setting(config: ConfigSection, key: string): unknown {
  return key.split('.').reduce<unknown>((node, step) => (isSection(node) ? node[step] : undefined), config);
}

function text(config: ConfigSection, key: string, fallback: string): string {
  const value = setting(config, key);
  return typeof value === 'string' ? value : fallback;
}

function number(config: ConfigSection, key: string, fallback: number): number {
  const value = setting(config, key);
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

// "brightBlack" -> "bright-black"; "bright_black" -> "brightBlack".
const kebab = (name: string) => name.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`);
const snake = (name: string) => name.replace(/[A-Z]/g, (c) => `_${c.toLowerCase()}`);

// Six hex digits of a colour given with 3, 4, 6 or 8 digits (alpha dropped).
export function rgbDigits(hex: string): string {
  const digits = hex.replace(/^#/, '');
  if (digits.length === 3 || digits.length === 4) return [...digits.slice(0, 3)].map((c) => c + c).join('');
  return digits.slice(0, 6);
}

// Perceived brightness of a hex colour, 0 to 1.
export function brightness(hex: string): number {
  const digits = rgbDigits(hex);
  const [r, g, b] = [0, 2, 4].map((at) => parseInt(digits.slice(at, at + 2), 16) || 0);
  return (299 * r + 587 * g + 114 * b) / 1000 / 255;
}

// How a colour reference is drawn: the theme background, a terminal colour's variable, or the hex colour.
export function drawColorReference(reference: string): string {
  if (reference === 'background') return 'var(--background-color)';
  if ((COLOR_NAMES as readonly string[]).includes(reference)) return `var(--color-${kebab(reference)})`;
  return `#${reference.replace(/^#/, '')}`;
}

// Three stacked shadows; S1..S3 mix the darken colour into the background by 1 to 3 steps.
function shadow(layers: string): string {
  return layers.replace(
    /S([123])/g,
    (_, k: string) => `color-mix(in srgb, var(--theme-darken-color) calc(var(--shadow-mix-unit) * ${k}), var(--background-color))`,
  );
}

function resolveHome(path: string, home: string): string {
  return path.startsWith('~/') ? `${home.replace(/\/$/, '')}/${path.slice(2)}` : path;
}

export function styleVariables(config: ConfigSection, environment: StyleEnvironment): StyleVariables {
  const background = text(config, 'color.background', '0e1925');
  const bright = brightness(background);
  const light = bright >= 128 / 255;
  const root: Record<string, string> = {};

  root['--theme-lighten-color'] = light ? 'black' : 'white';
  root['--theme-darken-color'] = light ? 'white' : 'black';
  const factor = light ? -(1.8 - bright) : 1.8 - bright;
  root['--background-mix-unit'] = `${(Math.abs(factor) / 255) * 100}%`;
  root['--shadow-mix-unit'] = `${((light ? 1 : 0.5) / 255) * 100}%`;

  const opacity = number(config, 'menu.opacity', 80);
  root['--menu-opacity-ct'] = `${opacity}%`;
  root['--menu-opacity-ct2'] = opacity === 100 ? '100%' : `${opacity / 2}%`;

  root['--background-color'] = `#${background}`;
  root['--foreground-color'] = `#${text(config, 'color.foreground', 'ffffff')}`;
  root['--highlight-color'] = `#${text(config, 'color.highlight', '34bbfe')}`;
  root['--color-background'] = 'rgb(from var(--background-color) r g b / 1)';
  for (const [name, fallback] of [
    ['error', 'red'],
    ['warning', 'yellow'],
    ['success', 'green'],
    ['info', 'blue'],
  ]) {
    root[`--color-${name}`] = drawColorReference(text(config, `color.${name}`, fallback));
  }
  for (const name of COLOR_NAMES) root[`--color-${kebab(name)}`] = `#${text(config, `color.${snake(name)}`, '000000')}`;
  root['--color-grey'] = 'color-mix(in srgb, var(--foreground-color) 65%, var(--background-color))';
  root['--cursor-color'] = `#${text(config, 'cursor.color', '34bbfecc')}`;

  root['--shadow1'] = shadow('0 1px 1px 0 S3, 0 2px 1px -1px S1, 0 1px 3px 0 S2');
  root['--shadow2'] = shadow('0 2px 2px 0 S3, 0 3px 1px -2px S1, 0 1px 5px 0 S2');
  root['--shadow3'] = shadow('0 3px 4px 0 S3, 0 3px 3px -2px S1, 0 1px 8px 0 S2');

  root['--font-size'] = `${number(config, 'font.size', 14)}px`;
  root['--font-weight'] = text(config, 'font.weight', 'normal');
  root['--font-family'] = text(config, 'font.family', 'monospace');
  root['--app-font-family'] = text(config, 'font.app.family', 'sans-serif');
  root['--app-font-size'] = `${number(config, 'font.app.size', 14)}px`;
  const pad = (side: string, fallback: number) => `${number(config, `padding.${side}`, fallback)}rem`;
  root['--padding-xterm'] = [pad('top', 0), pad('right', 0.5), pad('bottom', 0.5), pad('left', 0.5)].join(' ');

  const imagePath = text(config, 'background_image.path', '').trim();
  const overlay = number(config, 'terminal.inactive_overlay_opacity', 30) / 100;
  const dimming = overlay * (1 - 0.875 * Math.min(1, Math.max(0, (bright - 0.3) / 0.6)));
  root['--inactive-overlay-opacity'] = String(dimming);
  root['--app-background-dimming'] = String(Math.min(imagePath ? 0.6 : 1, 2 * dimming));

  if (!imagePath) return { root };
  const imageOpacity = Math.min(100, Math.max(0, number(config, 'background_image.opacity', 80)));
  const alpha = Math.round((imageOpacity * 255) / 100)
    .toString(16)
    .toUpperCase()
    .padStart(2, '0');
  const tint = `#${rgbDigits(background)}${alpha}`;
  const url = environment.assetUrl(resolveHome(imagePath, environment.homeDir));
  return {
    root,
    body: {
      '--background-image': `url("${url.replace(/["\\]/g, (c) => `\\${c}`)}")`,
      '--background-gradient': `linear-gradient(to bottom, ${tint}, ${tint})`,
      '--background-blur': `${number(config, 'background_image.blur', 0)}px`,
    },
  };
}
