import { provideZonelessChangeDetection } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { AppBus } from '../core/app-bus';
import { useCoreBridge } from '../bridge/ipc';
import { connectedBridge } from '../settings/testing/connected-bridge';
import { SideMenuItems } from '../features/feature-services';
import { LOG_SINK } from '../core/notices';
import { KEYBOARD_LAYOUT_NAME, KEYBIND_CONTEXT } from '../keybindings/keybind-service';
import { FakeCore, settle } from '../testing/fake-core';
import { LIST_SHELLS } from '../themes/shell-configurator';
import { themeOf } from '../themes/themes';
import { WelcomeService } from '../themes/welcome-page';
import { ConfigService } from '../settings/config-service';
import { EnvironmentService } from '../settings/environment-service';
import { initSettingsEngine, startErrorReporting, startSettingsEngineServices, unhandledCoreActions } from './settings-engine';
import { CONFIG_SOURCES, SETTINGS_FILES } from '../settings/settings-files';
import { FakeSettingsFiles } from '../settings/testing/fake-settings-files';
import { renderDefaultsText } from '../settings/testing/defaults-text';
import { windowKeybindContext } from '../window/window-keybind-context';

const PATH = '/home/u/.velto/velto.config';

async function until(condition: () => boolean): Promise<void> {
  const deadline = Date.now() + 2000;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error('timed out');
    await new Promise((resolve) => setTimeout(resolve, 1));
  }
}

describe('the settings engine in a window', () => {
  let core: FakeCore;
  let files: FakeSettingsFiles;
  let listShells: () => Promise<unknown>;
  let stopReporting: () => void;

  beforeEach(async () => {
    core = new FakeCore();
    await connectedBridge(core);
    files = new FakeSettingsFiles();
    listShells = async () => [{ name: 'zsh', path: '/bin/zsh', shell_type: 'ZSH' }];
    TestBed.configureTestingModule({
      providers: [
        provideZonelessChangeDetection(),
        { provide: EnvironmentService, useValue: { configDir: () => '/home/u/.velto', configFilePath: () => PATH } },
        { provide: SETTINGS_FILES, useValue: files },
        { provide: CONFIG_SOURCES, useValue: { defaultConfigText: async () => renderDefaultsText(), cliOverrides: async () => '' } },
        { provide: LIST_SHELLS, useValue: () => listShells() },
        { provide: KEYBOARD_LAYOUT_NAME, useValue: async () => 'us' },
        { provide: KEYBIND_CONTEXT, useFactory: windowKeybindContext },
        { provide: LOG_SINK, useValue: { info: () => undefined, warn: () => undefined, error: () => undefined } },
      ],
    });
    TestBed.runInInjectionContext(() => {
      initSettingsEngine();
      stopReporting = startErrorReporting();
    });
    TestBed.runInInjectionContext(() => startSettingsEngineServices());
  });

  afterEach(() => {
    stopReporting();
    useCoreBridge(undefined);
    document.documentElement.removeAttribute('style');
  });

  it('starts with the welcome page, then follows the settings live', async () => {
    const bus = TestBed.inject(AppBus);
    const config = TestBed.inject(ConfigService);
    const welcome = TestBed.inject(WelcomeService);
    const menu = TestBed.inject(SideMenuItems);
    let loaded = 0;
    bus.listen('ConfigLoaded', () => loaded++);

    bus.publish({ type: 'InitConfigCommand' });
    await until(() => welcome.active());
    welcome.pickTheme(themeOf('paper'));
    expect(document.documentElement.style.getPropertyValue('--background-color')).toBe('#f5f1e8');
    welcome.start();
    await until(() => loaded === 1);
    expect(files.files.get(PATH)).toMatch(/^color\.theme = paper\ngeneral\.update_check = true\nshell\.default = zsh\n/);
    expect(menu.items().map((item) => item.label)).toEqual([
      'Workspace',
      'Coding Agents',
      'Git',
      'Terminal Search',
      'Process Info',
      'Command Palette',
      'Notification',
      'Remote Machines',
    ]);

    window.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyP', key: 'p', ctrlKey: true, cancelable: true }));
    expect(menu.openPanel()).toBe('Command Palette');

    await config.update({ 'font.size': 20 });
    expect(document.documentElement.style.getPropertyValue('--font-size')).toBe('20px');

    await config.update({ 'feature.git.mode': 'off' });
    expect(menu.items().map((item) => item.label)).not.toContain('Git');
    const published = core.calls.filter((call) => call.cmd === 'set_runnable_actions').at(-1)?.args as { inactive: string[] };
    expect(published.inactive).toEqual(['open_git']);

    core.sendJson(1, { event: 'cli-action', target: null, payload: 'open_git' });
    await settle();
    expect(menu.openPanel()).toBe('Command Palette');
    core.sendJson(1, { event: 'cli-action', target: null, payload: 'open_notification' });
    await settle();
    expect(menu.openPanel()).toBe('Notification');
    expect(loaded).toBe(3);
  });

  it('loads the settings file although the shells cannot be listed', async () => {
    listShells = () => Promise.reject(new Error('`list_shells` is not available yet'));
    files.files.set(PATH, 'font.size = 13\n');
    const bus = TestBed.inject(AppBus);
    let loaded = 0;
    bus.listen('ConfigLoaded', () => loaded++);
    bus.publish({ type: 'InitConfigCommand' });
    await until(() => loaded === 1);
    expect(document.documentElement.style.getPropertyValue('--font-size')).toBe('13px');
    expect(files.files.get(PATH)).toBe('font.size = 13\n');
  });

  it('leaves the handlers of other parts of the window unregistered', () => {
    const missing = TestBed.runInInjectionContext(() => unhandledCoreActions());
    expect(missing).not.toContain('open_config');
    expect(missing).not.toContain('load_config');
    expect(missing).toContain('new_tab');
  });
});
