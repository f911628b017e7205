// The colour themes: named palettes from which the colour settings start.
//
// A theme other than the default one contributes its keys as lines after the defaults text, so the file's own
// colours still win over the theme's, and the settings panel shows the theme's values as the defaults.

export const TERMINAL_COLORS = ['black', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan', 'white'] as const;
export type TerminalColor = (typeof TERMINAL_COLORS)[number];

export interface Theme {
  id: string;
  name: string;
  background: string;
  foreground: string;
  highlight: string;
  colors: Record<TerminalColor, string>;
}

function theme(id: string, name: string, hex: string): Theme {
  const [background, foreground, highlight, ...colors] = hex.split(' ');
  return {
    id,
    name,
    background,
    foreground,
    highlight,
    colors: Object.fromEntries(TERMINAL_COLORS.map((color, at) => [color, colors[at]])) as Record<TerminalColor, string>,
  };
}

// background, foreground, highlight, then black red green yellow blue magenta cyan white.
export const THEMES: readonly Theme[] = [
  theme('velto', 'Velto', '0e1925 ffffff 34bbfe 32465c fd1155 11d894 fede55 34bbfe e465d9 32d8c1 eeeeee'),
  theme('graphite', 'Graphite', '16171a e4e4e7 f2b84b 3a3d44 f0616d 8fd17a f2b84b 6fa8f5 c792ea 5cc8c2 d9d9de'),
  theme('moss', 'Moss', '0f1a15 e6efe6 7ed69a 2f463a f2716b 7ed69a e6cf6a 6cb6e8 d58ad0 5ad1b8 dfe8df'),
  theme('ember', 'Ember', '1d1412 f5e9e2 ff8f52 4a342e ff5d62 a3cf6b ffc857 6fb3e0 e58ab8 6fcfc0 eadfd8'),
  theme('paper', 'Paper', 'f5f1e8 2b2a27 1d63c9 3b3a36 c4283c 2f7d3b a86a00 1d63c9 a03b9a 0f7f86 6f6b62'),
  theme('fog', 'Fog', 'eef1f5 1a2430 0a79b8 2c3947 c62f4a 1f8457 9c6b00 0a79b8 9a3fb0 0b8090 66727f'),
];

export const DEFAULT_THEME_ID = 'velto';

export function themeOf(id: unknown): Theme {
  return THEMES.find((candidate) => candidate.id === id) ?? THEMES[0];
}

// The settings a theme sets, in the order of its lines.
export function themeKeys(t: Theme): Record<string, string> {
  const keys: Record<string, string> = {
    'color.background': t.background,
    'color.foreground': t.foreground,
    'color.highlight': t.highlight,
    'cursor.color': `${t.highlight}cc`,
    'cursor.accent_color': `${t.highlight}66`,
    'selection.background_color': `${t.highlight}cc`,
    'selection.inactive_background_color': `${t.highlight}66`,
    'scrollbar.overview_ruler_border_color': `${t.background}00`,
    'scrollbar.slider_color': `${t.colors.black}66`,
    'scrollbar.slider_hover_color': t.colors.black,
    'scrollbar.slider_active_color': t.colors.black,
  };
  for (const color of TERMINAL_COLORS) {
    keys[`color.${color}`] = t.colors[color];
    keys[`color.bright_${color}`] = t.colors[color];
  }
  return keys;
}

// The defaults text with a theme's key lines after it; the default theme adds nothing.
export function themedDefaultsText(defaultsText: string, themeId: unknown): string {
  const t = themeOf(themeId);
  if (t.id === DEFAULT_THEME_ID) return defaultsText;
  const lines = Object.entries(themeKeys(t)).map(([key, value]) => `${key} = ${value}`);
  return `${defaultsText.replace(/\n?$/, '\n')}${lines.join('\n')}\n`;
}
