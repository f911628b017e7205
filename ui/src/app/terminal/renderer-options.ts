// What a terminal widget is drawn with, taken from the settings each time they change.

import { ITerminalOptions, ITheme } from '@xterm/xterm';
import { SettingsTree, settingAt } from '../core/settings';

export interface RendererOptions {
  webgl: boolean;
  ligatures: boolean;
  images: { enabled: boolean; storageLimitMb?: number };
  // The widget's own options, theme included.
  widget: ITerminalOptions;
}

const ANSI_KEYS: [keyof ITheme, string][] = [
  ['black', 'black'],
  ['red', 'red'],
  ['green', 'green'],
  ['yellow', 'yellow'],
  ['blue', 'blue'],
  ['magenta', 'magenta'],
  ['cyan', 'cyan'],
  ['white', 'white'],
  ['brightBlack', 'bright_black'],
  ['brightRed', 'bright_red'],
  ['brightGreen', 'bright_green'],
  ['brightYellow', 'bright_yellow'],
  ['brightBlue', 'bright_blue'],
  ['brightMagenta', 'bright_magenta'],
  ['brightCyan', 'bright_cyan'],
  ['brightWhite', 'bright_white'],
];

export function rendererOptionsFrom(settings: SettingsTree): RendererOptions {
  const get = (key: string) => settingAt(settings, key);
  const bool = (key: string, fallback: boolean) => (typeof get(key) === 'boolean' ? (get(key) as boolean) : fallback);
  const num = (key: string) => (typeof get(key) === 'number' ? (get(key) as number) : undefined);
  const text = (key: string) => (typeof get(key) === 'string' ? (get(key) as string) : undefined);
  const colour = (key: string, alpha = '') => {
    const hex = text(key);
    return hex === undefined ? undefined : `#${hex.replace(/^#/, '')}${alpha}`;
  };
  const hasBackgroundImage = (text('background_image.path') ?? '').trim() !== '';
  const theme: ITheme = {
    overviewRulerBorder: colour('scrollbar.overview_ruler_border_color'),
    scrollbarSliderBackground: colour('scrollbar.slider_color'),
    scrollbarSliderHoverBackground: colour('scrollbar.slider_hover_color'),
    scrollbarSliderActiveBackground: colour('scrollbar.slider_active_color'),
    background: colour('color.background', hasBackgroundImage ? '00' : ''),
    cursor: colour('cursor.color'),
    cursorAccent: colour('cursor.accent_color'),
    foreground: colour('color.foreground'),
    selectionBackground: colour('color.highlight', '88'),
    selectionInactiveBackground: colour('color.highlight', '55'),
  };
  for (const [themeKey, settingKey] of ANSI_KEYS) theme[themeKey] = colour(`color.${settingKey}`) as never;
  const widget: ITerminalOptions = {
    allowTransparency: hasBackgroundImage,
    ignoreBracketedPasteMode: bool('terminal.ignore_bracketed_paste_mode', false),
    minimumContrastRatio: num('terminal.minimum_contrast_ratio'),
    screenReaderMode: bool('terminal.screen_reader_mode', false),
    tabStopWidth: num('terminal.tab_stop_width'),
    wordSeparator: text('terminal.word_separator'),
    fontFamily: text('font.family'),
    fontSize: num('font.size'),
    fontWeight: get('font.weight') as ITerminalOptions['fontWeight'],
    fontWeightBold: get('font.weight_bold') as ITerminalOptions['fontWeightBold'],
    customGlyphs: bool('font.custom_glyphs', true),
    drawBoldTextInBrightColors: bool('font.draw_bold_text_in_bright_colors', false),
    rescaleOverlappingGlyphs: bool('font.rescale_overlapping_glyphs', false),
    scrollback: num('terminal.scrollback_lines'),
    scrollSensitivity: num('scrollbar.sensitivity'),
    fastScrollSensitivity: num('scrollbar.fast_scroll_sensitivity'),
    scrollOnUserInput: bool('scrollbar.scroll_on_user_input', true),
    smoothScrollDuration: num('scrollbar.smooth_scroll_duration'),
    overviewRuler: { width: num('scrollbar.width'), showTopBorder: false, showBottomBorder: false },
    altClickMovesCursor: bool('cursor.alt_click_moves_cursor', true),
    rightClickSelectsWord: bool('selection.right_click_selects_word', false),
    cursorWidth: num('cursor.width'),
    cursorBlink: bool('cursor.blink', true),
    cursorStyle: text('cursor.style') as ITerminalOptions['cursorStyle'],
    cursorInactiveStyle: text('cursor.inactive_style') as ITerminalOptions['cursorInactiveStyle'],
    theme,
  };
  // Keys the settings leave out keep the widget's own defaults.
  for (const key of Object.keys(widget) as (keyof ITerminalOptions)[]) {
    if (widget[key] === undefined) delete widget[key];
  }
  return {
    webgl: bool('terminal.webgl', true),
    ligatures: bool('font.enable_ligatures', false),
    images: { enabled: bool('terminal.images.enabled', false), storageLimitMb: num('terminal.images.storage_limit_mb') },
    widget,
  };
}
