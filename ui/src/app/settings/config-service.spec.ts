import { firstValueFrom } from 'rxjs';
import { ShellConfigurator, SHELL_SUPPORT, ShellInfo } from '../themes/shell-configurator';
import { ConfigLoadCache } from './config-load-cache';
import { ConfigLoadOptions, ConfigService, Timers } from './config-service';
import { featureSettingsExtension } from './config-schema';
import { ConfigSection, valueAt } from './config-tree';
import { settingsDocument } from './settings-document';
import { FakeSettingsFiles } from './testing/fake-settings-files';
import { renderDefaultsText } from './testing/defaults-text';

const PATH = '/home/u/.velto/velto.config';
const DEFAULTS = renderDefaultsText();

class ManualTimers implements Timers {
  private pending = new Map<number, () => void>();
  private next = 1;
  set(callback: () => void): unknown {
    const id = this.next++;
    this.pending.set(id, callback);
    return id;
  }
  clear(handle: unknown): void {
    this.pending.delete(handle as number);
  }
  get count(): number {
    return this.pending.size;
  }
  fire(): void {
    const callbacks = [...this.pending.values()];
    this.pending.clear();
    callbacks.forEach((callback) => callback());
  }
}

const settle = async () => {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

interface Window {
  service: ConfigService;
  reports: unknown[];
  options: ConfigLoadOptions;
  firstStarts: number;
}

function makeWindow(files: FakeSettingsFiles, overrides = '', shells: ShellInfo[] = [], timers = new ManualTimers(), loadCache?: ConfigLoadCache): Window {
  const reports: unknown[] = [];
  const service = new ConfigService({
    files,
    sources: { defaultConfigText: async () => DEFAULTS, cliOverrides: async () => overrides },
    paths: { configDir: () => '/home/u/.velto', configFilePath: () => PATH },
    reporter: { reportException: (report) => reports.push(report) },
    log: { info: () => undefined, warn: () => undefined, error: () => undefined },
    platform: 'linux',
    timers,
    loadCache,
  });
  const configurator = new ShellConfigurator(async () => shells, SHELL_SUPPORT, 'linux');
  const window: Window = { service, reports, firstStarts: 0, options: {} };
  window.options = {
    extensions: [featureSettingsExtension()],
    notificationSources: settingsDocument.notificationSources,
    firstStart: () => void window.firstStarts++,
    completeDefaults: (config) => configurator.complete(config),
  };
  return window;
}

const at = (config: ConfigSection, key: string) => valueAt(config, key.split('.'));
const ZSH: ShellInfo = { name: 'zsh', path: '/usr/bin/zsh', shell_type: 'ZSH' };
const BASH: ShellInfo = { name: 'bash', path: '/bin/bash', shell_type: 'Bash' };

describe('ConfigService', () => {
  it('refuses to be read before it is loaded', async () => {
    const { service } = makeWindow(new FakeSettingsFiles());
    expect(() => service.config).toThrow('Config is not loaded!');
    await expect(service.reload()).rejects.toThrow('Config was never loaded!');
  });

  it('publishes the settings only once the work before the watch is done, which starts before the file is read', async () => {
    const files = new FakeSettingsFiles();
    files.files.set(PATH, 'shell.default = bash\n');
    const window = makeWindow(files, '', [BASH]);
    let finish!: () => void;
    let fileReadAtStart: boolean | undefined;
    const readText = files.readText.bind(files);
    let fileRead = false;
    files.readText = (path: string) => {
      fileRead = true;
      return readText(path);
    };
    window.options.beforeWatch = () => {
      fileReadAtStart = fileRead;
      return new Promise<void>((resolve) => (finish = resolve));
    };
    const loading = window.service.load(window.options);
    let published = false;
    window.service.config$.subscribe(() => (published = true));
    await settle();
    expect(fileReadAtStart).toBe(false);
    expect(fileRead).toBe(true);
    expect(published).toBe(false);
    finish();
    await loading;
    expect(published).toBe(true);
  });

  it('keeps the whole file and its --set when the file names its shell but lists no profile', async () => {
    const files = new FakeSettingsFiles();
    files.files.set(PATH, 'shell.default = bash\nfont.size = 21\n');
    const window = makeWindow(files, 'cursor.blink=false', [ZSH, BASH]);
    await window.service.load(window.options);
    const config = window.service.config;
    expect([at(config, 'font.size'), at(config, 'cursor.blink'), at(config, 'shell.default')]).toEqual([21, false, 'bash']);
    // The shells found were written in, and the named default stayed.
    expect(files.files.get(PATH)).toContain('shell.profiles.zsh.path = /usr/bin/zsh');
    expect(files.files.get(PATH)).toMatch(/shell\.default = bash/);
  });

  it('fails the load of a file that is there but cannot be read, and never writes a first file over it', async () => {
    const files = new FakeSettingsFiles();
    files.files.set(PATH, 'font.size = 16\n');
    files.readText = () => Promise.reject(new Error('Permission denied'));
    const window = makeWindow(files, '', [BASH]);
    await expect(window.service.load(window.options)).rejects.toThrow('Permission denied');
    expect(window.firstStarts).toBe(0);
    expect(files.files.get(PATH)).toBe('font.size = 16\n');
  });

  it('writes a first file with only what differs from the defaults', async () => {
    const files = new FakeSettingsFiles();
    const window = makeWindow(files, '', [BASH, ZSH]);
    window.options.firstStart = (config) => {
      window.firstStarts++;
      (config['color'] as ConfigSection)['theme'] = 'paper';
    };
    await window.service.load(window.options);
    expect(window.firstStarts).toBe(1);
    expect(files.directories).toEqual(new Set(['/home/u/.velto']));
    expect(files.files.get(PATH)).toBe(
      [
        'color.theme = paper',
        'shell.default = zsh',
        'shell.order = [zsh,bash]',
        'shell.profiles.bash.enable_shell_integration = true',
        'shell.profiles.bash.inject_velto_cli = true',
        'shell.profiles.bash.load_user_rc = true',
        'shell.profiles.bash.path = /bin/bash',
        'shell.profiles.bash.shell_type = Bash',
        'shell.profiles.bash.working_dir = ~',
        'shell.profiles.zsh.args = [-l,-i]',
        'shell.profiles.zsh.enable_shell_integration = true',
        'shell.profiles.zsh.inject_velto_cli = true',
        'shell.profiles.zsh.load_user_rc = true',
        'shell.profiles.zsh.path = /usr/bin/zsh',
        'shell.profiles.zsh.shell_type = ZSH',
        'shell.profiles.zsh.working_dir = ~',
        '',
      ].join('\n'),
    );
    const config = window.service.config;
    expect(at(config, 'color.background')).toBe('f5f1e8');
    expect(at(config, 'shell.profiles.zsh.args')).toEqual(['-l', '-i']);
    expect(await firstValueFrom(window.service.diagnostics$)).toEqual([]);
  });

  it('gives command-line overrides precedence but takes the user keys from the file alone', async () => {
    const files = new FakeSettingsFiles();
    files.files.set(PATH, 'font.size = 12\n');
    const window = makeWindow(files, 'font.size=20\ncursor.blink=false');
    await window.service.load(window.options);
    expect(at(window.service.config, 'font.size')).toBe(20);
    expect(at(window.service.config, 'cursor.blink')).toBe(false);
    expect([...(await firstValueFrom(window.service.userKeys$))]).toEqual(['font.size']);
  });

  it('adds the detected shells to a file without shell lines and keeps its other lines', async () => {
    const files = new FakeSettingsFiles();
    files.files.set(PATH, '# my settings\nfont.size = 12\n');
    const window = makeWindow(files, 'cursor.blink=false', [ZSH]);
    await window.service.load(window.options);
    const text = files.files.get(PATH)!;
    expect(text.startsWith('# my settings\nfont.size = 12\nshell.default = zsh\nshell.order = [zsh]\n')).toBe(true);
    expect(text).not.toContain('cursor.blink');
    expect(window.firstStarts).toBe(0);
    expect(at(window.service.config, 'shell.default')).toBe('zsh');
  });

  it('publishes the detected shells while the file is still being written, and watches it once written', async () => {
    const files = new FakeSettingsFiles();
    files.files.set(PATH, 'font.size = 12\n');
    let finishWrite!: () => void;
    const replaceText = files.replaceText.bind(files);
    files.replaceText = (path, contents, expected) => new Promise((resolve) => (finishWrite = () => resolve(replaceText(path, contents, expected))));
    const window = makeWindow(files, '', [BASH]);
    const published: unknown[] = [];
    window.service.config$.subscribe((config) => published.push(at(config, 'shell.default')));
    const loading = window.service.load(window.options);
    await settle();
    expect(published).toEqual(['bash']);
    expect(files.files.get(PATH)).toBe('font.size = 12\n');
    expect(files.watching).toBe(0);
    finishWrite();
    await loading;
    expect(files.files.get(PATH)!.startsWith('font.size = 12\nshell.default = bash\n')).toBe(true);
    expect(published).toEqual(['bash']);
    expect(files.watching).toBe(1);
  });

  it('adds the detected shells over what another window wrote after the file was read', async () => {
    const files = new FakeSettingsFiles();
    files.files.set(PATH, 'font.size = 12\n');
    files.beforeReplace = () => files.put(PATH, 'font.size = 15\n');
    const window = makeWindow(files, '', [BASH]);
    const sizes: unknown[] = [];
    window.service.config$.subscribe((config) => sizes.push(at(config, 'font.size')));
    await window.service.load(window.options);
    // What the window went on with at first, then what the file holds.
    expect(sizes).toEqual([12, 15]);
    expect(files.files.get(PATH)!.startsWith('font.size = 15\nshell.default = bash\n')).toBe(true);
    expect(at(window.service.config, 'font.size')).toBe(15);
    expect(at(window.service.config, 'shell.default')).toBe('bash');
    expect(await firstValueFrom(window.service.userKeys$)).toContain('shell.default');
  });

  it('serves detected shells for the load only when the file fell back to the defaults', async () => {
    const files = new FakeSettingsFiles();
    const text = 'shell.profiles.zsh.shell_type = ZSH\nshell.profiles.zsh.path = /bin/zsh\n';
    files.files.set(PATH, text);
    const window = makeWindow(files, '', [BASH]);
    await window.service.load(window.options);
    expect(files.files.get(PATH)).toBe(text);
    expect(at(window.service.config, 'shell.default')).toBe('bash');
    expect((await firstValueFrom(window.service.diagnostics$)).at(-1)?.message).toBe(
      'Invalid configuration entries were ignored. Defaults were used where needed.',
    );
  });

  describe('with the last load kept', () => {
    const storage = () => {
      const items = new Map<string, string>();
      return { getItem: (key: string) => items.get(key) ?? null, setItem: (key: string, value: string) => void items.set(key, value) };
    };
    const FILE = 'color.theme = moss\nfont.size = 17\nno_such.key = 1\ncursor.style = wedge\n';

    async function loadWith(files: FakeSettingsFiles, cache: ConfigLoadCache, overrides = '') {
      const window = makeWindow(files, overrides, [BASH], new ManualTimers(), cache);
      const diagnostics = firstValueFrom(window.service.diagnostics$);
      await window.service.load(window.options);
      return { config: window.service.config, diagnostics: await diagnostics, defaults: window.service.defaultSettings };
    }

    it('gives a later window what a full load gives, and loads a changed file or override in full', async () => {
      const files = new FakeSettingsFiles();
      files.files.set(PATH, FILE);
      const full = await loadWith(files, new ConfigLoadCache('', storage));
      expect(full.diagnostics.length).toBeGreaterThan(0);
      const store = storage();
      const cache = new ConfigLoadCache('main-ABCD1234.js', () => store);
      const first = await loadWith(files, cache);
      const again = await loadWith(files, cache);
      expect(first).toEqual(full);
      expect(again).toEqual(full);

      files.files.set(PATH, 'font.size = 11\n');
      expect(at((await loadWith(files, cache)).config, 'font.size')).toBe(11);
      expect(at((await loadWith(files, cache, 'font.size = 12')).config, 'font.size')).toBe(12);
    });

    it('keeps only the load it publishes when the shells are filled in, and a later window takes it', async () => {
      const files = new FakeSettingsFiles();
      files.files.set(PATH, 'cursor.blink = false\n');
      const store = storage();
      let writes = 0;
      const counted = { getItem: store.getItem, setItem: (key: string, value: string) => (writes++, store.setItem(key, value)) };
      const cache = new ConfigLoadCache('main-ABCD1234.js', () => counted);
      const first = await loadWith(files, cache);
      expect(writes).toBe(1);
      const again = await loadWith(files, cache);
      expect(writes).toBe(1);
      expect(again).toEqual(first);
      expect(at(again.config, 'shell.default')).toBe('bash');
    });

    it('keeps no load that the shells served for this start only', async () => {
      const files = new FakeSettingsFiles();
      files.files.set(PATH, 'shell.profiles.zsh.shell_type = ZSH\nshell.profiles.zsh.path = /bin/zsh\n');
      const store = storage();
      const cache = new ConfigLoadCache('main-ABCD1234.js', () => store);
      await loadWith(files, cache);
      const window = makeWindow(files, '', [ZSH], new ManualTimers(), cache);
      await window.service.load(window.options);
      expect(at(window.service.config, 'shell.default')).toBe('zsh');
    });
  });

  it('publishes the theme colours under the file colours and the theme defaults', async () => {
    const files = new FakeSettingsFiles();
    files.files.set(PATH, 'color.theme = moss\ncolor.red = ff0000\n');
    const window = makeWindow(files, '', [ZSH]);
    await window.service.load(window.options);
    expect(at(window.service.config, 'color.red')).toBe('ff0000');
    expect(at(window.service.config, 'color.bright_red')).toBe('f2716b');
    expect(at(window.service.defaultSettings, 'color.red')).toBe('f2716b');
    expect(at(window.service.defaultSettings, 'cursor.color')).toBe('7ed69acc');
    // The defaults are worked out when first asked for: a later read without the theme gives the plain ones.
    files.files.set(PATH, 'color.red = ff0000\n');
    await window.service.reload();
    expect(at(window.service.defaultSettings, 'color.red')).not.toBe('f2716b');
  });

  describe('writing keys', () => {
    async function loaded(text: string) {
      const files = new FakeSettingsFiles();
      files.files.set(PATH, text);
      const window = makeWindow(files, '', [ZSH]);
      window.options.completeDefaults = undefined;
      await window.service.load(window.options);
      return { files, window };
    }

    const cases: { name: string; text: string; changes: Record<string, unknown>; after: string }[] = [
      {
        name: 'a new key goes after the line with the longest shared prefix',
        text: 'terminal.scrollback_lines = 5000\nfont.size = 12\nterminal.webgl = false\n',
        changes: { 'terminal.history.max_entries': 500 },
        after: 'terminal.scrollback_lines = 5000\nfont.size = 12\nterminal.webgl = false\nterminal.history.max_entries = 500\n',
      },
      {
        name: 'a key sharing no segment is appended',
        text: '# comment\nfont.size = 12',
        changes: { 'cursor.blink': false },
        after: '# comment\nfont.size = 12\ncursor.blink = false\n',
      },
      {
        name: 'the first line of a key is replaced and the others go',
        text: 'font.size = 12\r\nfont.family = x\r\nfont.size = 13\r\n',
        changes: { 'font.size': 16 },
        after: 'font.size = 16\nfont.family = x\n',
      },
      { name: 'removing a key deletes all its lines', text: 'font.size = 12\n\nfont.size = 13\n', changes: { 'font.size': undefined }, after: '\n' },
      {
        name: 'lists are written in brackets',
        text: '',
        changes: { 'autocomplete.allowed_return_codes': [0, 1] },
        after: 'autocomplete.allowed_return_codes = [0,1]\n',
      },
      { name: 'a text with spaces at an end is quoted', text: '', changes: { 'font.family': ' Fira ' }, after: 'font.family = " Fira "\n' },
    ];
    for (const c of cases) {
      it(c.name, async () => {
        const { files, window } = await loaded(c.text);
        await window.service.update(c.changes);
        expect(files.files.get(PATH)).toBe(c.after);
      });
    }

    const refused: { name: string; changes: Record<string, unknown>; message: string }[] = [
      { name: 'an unknown key', changes: { 'font.colour': 'red' }, message: 'Unknown config key: font.colour' },
      { name: 'a value the schema refuses', changes: { 'font.size': 0 }, message: 'Invalid value for font.size: Font size must be at least 1' },
      { name: 'a line break', changes: { 'font.family': 'a\nb' }, message: 'Invalid value for font.family: no line breaks or control characters' },
      // Read back, the entry would be two: "bash" and "zsh".
      {
        name: 'a list entry with a comma',
        changes: { 'shell.order': ['bash,zsh'] },
        message: 'Invalid value for shell.order: a list entry cannot contain a comma',
      },
      {
        name: 'one bad key of several',
        changes: { 'font.size': 16, 'cursor.width': 99 },
        message: 'Invalid value for cursor.width: Cursor-With must be at most 10',
      },
    ];
    for (const c of refused) {
      it(`refuses ${c.name} and leaves the file`, async () => {
        const { files, window } = await loaded('font.size = 12\n');
        await expect(window.service.update(c.changes)).rejects.toThrow(c.message);
        expect(files.files.get(PATH)).toBe('font.size = 12\n');
      });
    }

    it('reads the written value back', async () => {
      const { window } = await loaded('');
      await window.service.update({ 'terminal.word_separator': ' ,;', 'font.size': 18, 'prompt.profile.default.default_separator': '' });
      expect(at(window.service.config, 'font.size')).toBe(18);
      expect(at(window.service.config, 'terminal.word_separator')).toBe(' ,;');
      expect(at(window.service.config, 'prompt.profile.default.default_separator')).toBe('');
    });

    it('goes on with later writes after a failed one', async () => {
      const { files, window } = await loaded('');
      const failed = window.service.update({ 'font.size': 'big' });
      const next = window.service.update({ 'font.size': 15 });
      await expect(failed).rejects.toThrow();
      await next;
      expect(files.files.get(PATH)).toBe('font.size = 15\n');
    });

    it('keeps the change of another window that wrote in between', async () => {
      const { files, window } = await loaded('font.size = 12\n');
      files.beforeReplace = () => files.put(PATH, 'font.size = 12\ncursor.blink = false\n');
      await window.service.update({ 'font.size': 16 });
      expect(files.files.get(PATH)).toBe('font.size = 16\ncursor.blink = false\n');
      expect(at(window.service.config, 'cursor.blink')).toBe(false);
    });
  });

  describe('watching the file', () => {
    async function watched(text: string) {
      const files = new FakeSettingsFiles();
      files.files.set(PATH, text);
      const timers = new ManualTimers();
      const window = makeWindow(files, '', [ZSH], timers);
      await window.service.load(window.options);
      return { files, timers, window };
    }

    it('reads again after the debounce, for changes of content only', async () => {
      const { files, timers, window } = await watched('font.size = 12\n');
      files.notify(PATH, 'metadata');
      expect(timers.count).toBe(0);
      files.files.set(PATH, files.files.get(PATH)! + 'font.size = 13\n');
      files.notify(PATH, 'modify');
      files.notify(PATH, 'modify');
      expect(timers.count).toBe(1);
      timers.fire();
      await settle();
      expect(at(window.service.config, 'font.size')).toBe(13);
    });

    it('stops watching when the setting is turned off', async () => {
      const { files } = await watched('general.enable_watch_config = false\n');
      expect(files.watching).toBe(0);
    });

    it('writes the detected shells alone, without the welcome page, when the file was deleted', async () => {
      const { files, timers, window } = await watched('font.size = 12\n');
      files.remove(PATH);
      timers.fire();
      await settle();
      expect(window.firstStarts).toBe(0);
      expect(files.files.get(PATH)).toMatch(/^shell\.default = zsh\n/);
      expect(at(window.service.config, 'font.size')).toBe(14);
    });

    it('reports a failed reload and keeps the configuration', async () => {
      const { files, timers, window } = await watched('font.size = 12\n');
      files.readText = () => Promise.reject(new Error('disk gone'));
      files.notify(PATH, 'modify');
      timers.fire();
      await settle();
      expect(window.reports).toMatchObject([{ handled: true, source: 'ConfigService', context: { operation: 'reload' } }]);
      expect(at(window.service.config, 'font.size')).toBe(12);
    });
  });

  it('orders shell profiles: default, then shell.order, then the rest', async () => {
    const files = new FakeSettingsFiles();
    const profile = (name: string) => `shell.profiles.${name}.shell_type = Bash\nshell.profiles.${name}.path = /bin/${name}\n`;
    files.files.set(PATH, `shell.default = c\nshell.order = [b,c]\n${profile('a')}${profile('b')}${profile('c')}`);
    const window = makeWindow(files);
    await window.service.load(window.options);
    expect(window.service.getOrderedShellProfiles().map((entry) => entry.name)).toEqual(['c', 'b', 'a']);
    expect(window.service.getShellProfileByShortcutIndex(2)?.name).toBe('b');
    expect(window.service.getShellProfileByShortcutIndex(10)).toBeUndefined();
    expect(window.service.getShellProfileOrDefault('nothing')['path']).toBe('/bin/c');
    expect(window.service.getPromptSegments()).toHaveLength(4);
  });
});
