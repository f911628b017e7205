import { buildConfigSchema, featureSettingsExtension } from '../settings/config-schema';
import { loadConfiguration } from '../settings/config-load';
import { ConfigSection, valueAt } from '../settings/config-tree';
import { settingsDocument } from '../settings/settings-document';
import { renderDefaultsText } from '../settings/testing/defaults-text';
import { ShellConfigurator, SHELL_SUPPORT, ShellInfo } from './shell-configurator';
import { StyleService, withTheme } from './style-service';
import { brightness, drawColorReference, styleVariables } from './style-variables';
import { themedDefaultsText, themeKeys, themeOf, THEMES } from './themes';
import { applyWelcomeChoices, effectiveDefault, initialChoices, SHORTCUT_ROWS, terminalStyleLines, toggleShell, welcomeSteps } from './welcome-choices';
import { WelcomeService } from './welcome-page';
import { buildBindingTable } from '../keybindings/key-matcher';

const schema = buildConfigSchema({ extensions: [featureSettingsExtension()], notificationSources: settingsDocument.notificationSources });
const defaultsText = renderDefaultsText();
const environment = { homeDir: '/home/u', assetUrl: (path: string) => `asset://localhost/${encodeURIComponent(path)}` };

async function until(check: () => boolean): Promise<void> {
  for (let turn = 0; turn < 100 && !check(); turn++) await new Promise((resolve) => setTimeout(resolve, 0));
  expect(check()).toBe(true);
}

function load(fileText: string, themeId?: string): ConfigSection {
  const defaults = themeId ? themedDefaultsText(defaultsText, themeId) : defaultsText;
  return loadConfiguration({ schema, defaultsText: defaults, fileText, platform: 'linux' }).config;
}

describe('themes', () => {
  it('keeps the default theme equal to the colour defaults', () => {
    const defaults = load('');
    for (const [key, value] of Object.entries(themeKeys(themeOf('velto')))) {
      expect(valueAt(defaults, key.split('.')), key).toBe(value);
    }
  });

  it('falls back to the default theme for an unknown id', () => {
    expect(themeOf('nope').id).toBe('velto');
    expect(themedDefaultsText(defaultsText, 'nope')).toBe(defaultsText);
  });

  const cases: { theme: string; key: string; value: string }[] = [
    { theme: 'moss', key: 'color.bright_red', value: 'f2716b' },
    { theme: 'paper', key: 'cursor.color', value: '1d63c9cc' },
    { theme: 'ember', key: 'scrollbar.overview_ruler_border_color', value: '1d141200' },
    { theme: 'graphite', key: 'scrollbar.slider_color', value: '3a3d4466' },
    { theme: 'fog', key: 'selection.inactive_background_color', value: '0a79b866' },
  ];
  for (const c of cases) {
    it(`${c.theme} sets ${c.key}`, () => expect(valueAt(load(`color.theme = ${c.theme}`, c.theme), c.key.split('.'))).toBe(c.value));
  }

  it('lets the file colours win over the theme', () => {
    const config = load('color.theme = moss\ncolor.red = ff0000', 'moss');
    expect(valueAt(config, ['color', 'red'])).toBe('ff0000');
    expect(valueAt(config, ['color', 'bright_red'])).toBe('f2716b');
  });

  it('has six themes of full palettes', () => {
    expect(THEMES.map((t) => t.id)).toEqual(['velto', 'graphite', 'moss', 'ember', 'paper', 'fog']);
    for (const t of THEMES) for (const value of Object.values(themeKeys(t))) expect(value).toMatch(/^[0-9a-f]{6}([0-9a-f]{2})?$/);
  });
});

describe('style variables', () => {
  it('draws colour references', () => {
    expect(drawColorReference('background')).toBe('var(--background-color)');
    expect(drawColorReference('brightBlack')).toBe('var(--color-bright-black)');
    expect(drawColorReference('ff0000')).toBe('#ff0000');
  });

  it('turns a dark default page into variables', () => {
    const { root, body } = styleVariables(load(''), environment);
    expect(body).toBeUndefined();
    expect(root).toMatchObject({
      '--theme-lighten-color': 'white',
      '--theme-darken-color': 'black',
      '--background-color': '#0e1925',
      '--color-error': 'var(--color-red)',
      '--color-bright-black': '#32465c',
      '--cursor-color': '#34bbfecc',
      '--font-size': '14px',
      '--app-font-size': '14px',
      '--padding-xterm': '0rem 0.5rem 0.5rem 0.5rem',
      '--menu-opacity-ct': '80%',
      '--menu-opacity-ct2': '40%',
      '--inactive-overlay-opacity': '0.3',
      '--app-background-dimming': '0.6',
    });
    expect(root['--font-family']).toBe('Liberation Mono, DejaVu Sans Mono, ui-monospace, Consolas, monospace');
    expect(parseFloat(root['--background-mix-unit'])).toBeCloseTo(((1.8 - brightness('0e1925')) / 255) * 100, 6);
  });

  it('makes a light page of the paper theme and dims less', () => {
    const { root } = styleVariables(load('color.theme = paper', 'paper'), environment);
    expect(root['--theme-lighten-color']).toBe('black');
    expect(root['--shadow-mix-unit']).toBe(`${(1 / 255) * 100}%`);
    expect(Number(root['--inactive-overlay-opacity'])).toBeLessThan(0.3 * 0.2);
  });

  it('puts a background image on the body with a tint of the background', () => {
    const config = load('background_image.path = ~/pics/a.png\nbackground_image.opacity = 50\nbackground_image.blur = 3');
    const { root, body } = styleVariables(config, environment);
    expect(body).toEqual({
      '--background-image': 'url("asset://localhost/%2Fhome%2Fu%2Fpics%2Fa.png")',
      '--background-gradient': 'linear-gradient(to bottom, #0e192580, #0e192580)',
      '--background-blur': '3px',
    });
    expect(root['--app-background-dimming']).toBe('0.6');
  });

  it('applies and removes the variables on the page', () => {
    const root = document.createElement('div');
    const body = document.createElement('div');
    const service = new StyleService(root, body, () => environment);
    service.apply(load('font.size = 20\nbackground_image.path = /a.png'));
    expect(root.style.getPropertyValue('--font-size')).toBe('20px');
    expect(body.classList.contains('has-background')).toBe(true);
    service.apply(withTheme(load(''), 'paper'));
    expect(root.style.getPropertyValue('--background-color')).toBe('#f5f1e8');
    expect(body.classList.contains('has-background')).toBe(false);
    expect(body.style.getPropertyValue('--background-image')).toBe('');
  });
});

describe('shell detection', () => {
  const zsh = (path: string): ShellInfo => ({ name: 'zsh', path, shell_type: 'ZSH' });
  const configurator = (shells: ShellInfo[]) => new ShellConfigurator(async () => shells, SHELL_SUPPORT, 'linux');

  it('sorts supported shells by preference and names two zsh profiles apart', async () => {
    const found = [
      { name: 'bash', path: '/bin/bash', shell_type: 'Bash' },
      zsh('/bin/zsh'),
      zsh('/usr/local/bin/zsh'),
      { name: 'fish', path: '/bin/fish', shell_type: 'Fish' },
    ];
    const config: ConfigSection = {};
    expect(await configurator(found).complete(config)).toBe(true);
    expect(valueAt(config, ['shell', 'order'])).toEqual(['zsh', 'zsh2', 'bash']);
    expect(valueAt(config, ['shell', 'default'])).toBe('zsh');
    expect(valueAt(config, ['shell', 'profiles', 'zsh2', 'path'])).toBe('/usr/local/bin/zsh');
    expect(valueAt(config, ['shell', 'profiles', 'bash', 'args'])).toBeUndefined();
  });

  it('changes nothing when a profile exists or no shell is found', async () => {
    const config: ConfigSection = { shell: { default: 'a', profiles: { a: { shell_type: 'Bash', path: '/bin/bash' } } } };
    expect(await configurator([zsh('/bin/zsh')]).complete(config)).toBe(false);
    const empty: ConfigSection = {};
    expect(await configurator([]).complete(empty)).toBe(false);
    expect(empty).toEqual({});
  });

  it('takes a detection asked for earlier, and never waits for it when a profile exists', async () => {
    const asked: ShellInfo[] = [zsh('/opt/zsh')];
    const config: ConfigSection = {};
    expect(await configurator([]).complete(config, Promise.resolve(asked))).toBe(true);
    expect(valueAt(config, ['shell', 'profiles', 'zsh', 'path'])).toBe('/opt/zsh');
    const profiled: ConfigSection = { shell: { default: 'a', profiles: { a: { shell_type: 'Bash', path: '/bin/bash' } } } };
    expect(await configurator([]).complete(profiled, new Promise<ShellInfo[]>(() => undefined))).toBe(false);
  });
});

describe('the welcome page choices', () => {
  const shells: ShellInfo[] = [
    { name: 'zsh', path: '/bin/zsh', shell_type: 'ZSH' },
    { name: 'bash', path: '/bin/bash', shell_type: 'Bash' },
  ];

  it('leaves out the shortcut step on macOS', () => {
    expect(welcomeSteps('linux')).toEqual(['Theme', 'Shells', 'Shortcuts', 'Updates']);
    expect(welcomeSteps('macos')).toEqual(['Theme', 'Shells', 'Updates']);
  });

  it('preselects the login shell as default, else the best detected one', () => {
    const login = (at: number) => shells.map((shell, i) => (i === at ? { ...shell, login_shell: true } : shell));
    expect(initialChoices(login(1)).defaultShell).toBe(1);
    expect(initialChoices(login(0)).defaultShell).toBe(0);
    expect(initialChoices(shells).defaultShell).toBe(0);
  });

  it('preselects looking for updates only where the build has an update feed', () => {
    expect(initialChoices(shells).updates).toBe(true);
    expect(initialChoices(shells, false).updates).toBe(false);
  });

  it('lists Copy among the shortcuts compared', () => {
    expect(SHORTCUT_ROWS.find((row) => row.action === 'copy')).toEqual({ what: 'Copy', app: 'Ctrl+C', terminal: 'Ctrl+Shift+C', action: 'copy' });
  });

  it('asks the core for the update feed and says when there is none', async () => {
    const run = async (feed: () => Promise<boolean>) => {
      const welcome = new WelcomeService(new ShellConfigurator(async () => [], SHELL_SUPPORT, 'linux'), () => undefined, 'linux', feed);
      const config = load('');
      const done = welcome.run(config);
      await until(() => welcome.active());
      const seen = { hasFeed: welcome.hasUpdateFeed(), updates: welcome.choices().updates };
      welcome.start();
      await done;
      return { ...seen, written: valueAt(config, ['general', 'update_check']) };
    };
    expect(await run(async () => false)).toEqual({ hasFeed: false, updates: false, written: false });
    expect(await run(async () => true)).toEqual({ hasFeed: true, updates: true, written: true });
    // A core that cannot tell counts as one with a feed.
    expect(await run(() => Promise.reject(new Error('no core')))).toEqual({ hasFeed: true, updates: true, written: true });
  });

  it('keeps the last shell on and moves the default to one that is on', () => {
    let choices = { ...initialChoices(shells), defaultShell: 1 };
    choices = toggleShell(choices, 1);
    expect(effectiveDefault(choices)).toBe(0);
    expect(toggleShell(choices, 0)).toBe(choices);
  });

  it('writes the choices: theme, default shell first, terminal-style keys, updates', () => {
    const config = load('');
    const choices = { ...initialChoices(shells), themeId: 'paper', defaultShell: 1, shortcuts: 'terminal' as const, updates: false };
    applyWelcomeChoices(config, choices, new ShellConfigurator(async () => [], SHELL_SUPPORT, 'linux'));
    expect(valueAt(config, ['color', 'theme'])).toBe('paper');
    expect(valueAt(config, ['shell', 'order'])).toEqual(['bash', 'zsh']);
    expect(valueAt(config, ['general', 'update_check'])).toBe(false);
    const lines = valueAt(config, ['keybind']) as string[];
    expect(lines.slice(77)).toEqual(terminalStyleLines());
    const table = buildBindingTable(lines);
    expect(table.actions.get('new_tab')?.shortcut).toBe('Ctrl+Shift+T');
    expect(table.sequences.some((s) => s.steps[0] === 'Ctrl+T')).toBe(false);
  });

  it('leaves the Ctrl keys to the shell "like a terminal" and keeps them bound "like an app"', () => {
    const boundTo = (style: 'app' | 'terminal') => {
      const config = load('');
      applyWelcomeChoices(config, { ...initialChoices(shells), shortcuts: style }, new ShellConfigurator(async () => [], SHELL_SUPPORT, 'linux'));
      const table = buildBindingTable(valueAt(config, ['keybind']) as string[]);
      return (step: string) => table.sequences.find((sequence) => sequence.steps[0] === step)?.definition.actionName;
    };
    const app = boundTo('app');
    const terminal = boundTo('terminal');
    const keys: { key: string; app: string; terminal?: string }[] = [
      { key: 'Ctrl+A', app: 'select_all' },
      { key: 'Ctrl+K', app: 'clear_line_to_end' },
      { key: 'Ctrl+L', app: 'clear_line_to_start' },
      { key: 'Ctrl+Y', app: 'clear_line' },
      { key: 'Ctrl+W', app: 'close_terminal' },
      { key: 'Ctrl+P', app: 'open_command_palette' },
      { key: 'Ctrl+V', app: 'paste' },
      { key: 'Ctrl+Shift+A', app: '', terminal: 'select_all' },
      { key: 'Ctrl+Shift+L', app: '', terminal: 'clear_line_to_start' },
      // Copy and paste move to Ctrl+Shift as in every Linux terminal; Ctrl+C is always the shell's ^C.
      { key: 'Ctrl+C', app: 'copy' },
      { key: 'Ctrl+Shift+C', app: '', terminal: 'copy' },
      { key: 'Ctrl+Shift+V', app: '', terminal: 'paste' },
    ];
    for (const c of keys) {
      expect(app(c.key), `${c.key} like an app`).toBe(c.app || undefined);
      expect(terminal(c.key), `${c.key} like a terminal`).toBe(c.terminal);
    }
  });
});
