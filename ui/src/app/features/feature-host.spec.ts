import { vi } from 'vitest';
import { ActionHandlers, ActionNameRegistry } from '../actions/action-handlers';
import { actionEvent } from '../actions/action-event';
import { AppBus } from '../core/app-bus';
import { CommandPaletteController } from '../actions/command-palette';
import { ConfigSection } from '../settings/config-tree';
import { ErrorReportingRuntimeService, ErrorReporter, ExceptionReport, WarningReport } from '../core/error-reporter';
import { FeatureDefinition } from './feature-definition';
import { declarationConflicts, FeatureHost } from './feature-host';
import { veltoFeatures } from './feature-list';
import { SideMenuItems } from './feature-services';
import { Notice } from '../core/notices';
import { migrationId } from '../store/migration-entry';

function feature(id: string, extra: Partial<FeatureDefinition> = {}, order = 10): FeatureDefinition {
  return {
    id,
    mode: 'on',
    target: 'workbench',
    sideMenu: [{ id, title: id.toUpperCase(), icon: 'mdiX', order, actionName: `open_${id}`, configPath: `feature.${id}` }],
    ...extra,
  };
}

class Setup {
  readonly bus = new AppBus();
  readonly handlers = new ActionHandlers(this.bus);
  readonly names = new ActionNameRegistry();
  readonly menu = new SideMenuItems();
  readonly exceptions: ExceptionReport[] = [];
  readonly warnings: WarningReport[] = [];
  readonly migrations: string[] = [];
  readonly listeners: string[] = [];
  readonly host: FeatureHost;

  constructor(features: FeatureDefinition[], afterFirstPrompt?: (load: () => void) => void) {
    this.host = new FeatureHost({
      features,
      bus: this.bus,
      handlers: this.handlers,
      actionNames: this.names,
      sideMenu: this.menu,
      keys: {
        registerListener: (id) => this.listeners.push(id),
        unregisterListener: (id) => this.listeners.splice(0, this.listeners.length, ...this.listeners.filter((l) => l !== id)),
      },
      channels: { register: () => () => undefined },
      registerMigrations: (entries) => this.migrations.push(...entries.map(migrationId)),
      reporter: { reportException: (r) => this.exceptions.push(r), reportWarning: (r) => this.warnings.push(r) },
      afterFirstPrompt,
    });
  }

  menuOrder(): string[] {
    return this.menu.items().map((item) => item.label);
  }

  fire(name: string): boolean {
    return this.bus.publish(actionEvent({ actionName: name })).performed;
  }
}

const config = (feature: Record<string, { mode?: string; order?: number }>): ConfigSection => ({ feature }) as ConfigSection;

describe('FeatureHost', () => {
  const palette = new CommandPaletteController({ list: () => [] }, () => undefined, 'linux');

  it('declares the window features in order with their menu orders', () => {
    const setup = new Setup(veltoFeatures({}, palette));
    setup.host.applyConfig({});
    expect(setup.menuOrder()).toEqual([
      'Workspace',
      'Coding Agents',
      'Git',
      'Terminal Search',
      'Process Info',
      'Command Palette',
      'Notification',
      'Remote Machines',
    ]);
    expect(setup.migrations).toEqual([
      'workspace/init-schema',
      'workspace/import-legacy',
      'workspace/unique-terminal-session',
      'workspace/workspace-open-state',
      'workspace/tab-stack',
      'workspace/drop-tab-system-title',
      'side-menu-ui-state/init-ui-state',
      'side-menu-ui-state/import-legacy',
      'side-menu-ui-state/add-expanded',
      'side-menu-ui-state/expanded-panels',
      'side-menu-ui-state/panel-state',
      'side-menu-ui-state/panel-position',
    ]);
    expect(setup.names.has('open_git')).toBe(true);
    expect(setup.host.getSettingsExtensions().map((e) => Object.keys(e.schemaShape))).toEqual([['feature']]);
    expect(setup.host.getNotificationSources().map((s) => s.id)).toEqual(['coding_agents']);
  });

  it('removes a feature that is switched off and brings it back at its order', () => {
    const setup = new Setup([feature('workspace', {}, 10), feature('git', {}, 30)]);
    setup.host.applyConfig(config({ git: { mode: 'off' } }));
    expect(setup.menuOrder()).toEqual(['WORKSPACE']);
    expect(setup.host.isActionActive('open_git')).toBe(false);
    expect(setup.fire('open_git')).toBe(false);
    setup.host.applyConfig(config({ git: { mode: 'on' } }));
    expect(setup.menuOrder()).toEqual(['WORKSPACE', 'GIT']);
    expect(setup.fire('open_git')).toBe(true);
    expect(setup.menu.openPanel()).toBe('GIT');
  });

  it('moves an entry when its order changes, without restarting the feature', () => {
    const hooks: string[] = [];
    const git = feature('git', {}, 30);
    git.sideMenu![0].createLifecycle = () => ({ onModeChange: (mode) => hooks.push(mode) });
    const setup = new Setup([feature('workspace', {}, 10), git]);
    setup.host.applyConfig({});
    setup.host.applyConfig(config({ git: { order: 5 } }));
    expect(setup.menuOrder()).toEqual(['GIT', 'WORKSPACE']);
    expect(hooks).toEqual(['on']);
  });

  it('activates in dependency order and keeps a required feature while its dependent runs', () => {
    const setup = new Setup([feature('child', { requires: ['base'] }), feature('base')]);
    setup.host.applyConfig({});
    expect(setup.host.statusOf('child')).toBe('active');
    setup.host.applyConfig(config({ base: { mode: 'off' } }));
    expect(setup.host.statusOf('child')).toBe('inactive');
    expect(setup.host.statusOf('base')).toBe('inactive');
  });

  it('reports a feature whose registration throws once and keeps it failed while the others run', () => {
    const broken = feature('broken');
    broken.sideMenu![0].createLifecycle = () => ({
      onModeChange: () => {
        throw new Error('no panel');
      },
    });
    const setup = new Setup([broken, feature('git')]);
    setup.host.applyConfig({});
    setup.host.applyConfig({});
    expect(setup.host.statusOf('broken')).toBe('failed');
    expect(setup.host.statusOf('git')).toBe('active');
    expect(setup.exceptions).toMatchObject([{ handled: true, source: 'FeatureHost', context: { operation: 'activate', featureId: 'broken' } }]);
    expect(setup.fire('open_broken')).toBe(false);
    expect(setup.menuOrder()).toEqual(['GIT']);
  });

  it('withdraws the key listeners of a panel on blur and when switched off', () => {
    const git = feature('git');
    git.sideMenu![0].createLifecycle = (runtime) => ({ onFocus: () => runtime.registerKeybindListener(['Enter'], () => undefined) });
    const setup = new Setup([git]);
    setup.host.applyConfig({});
    setup.bus.publish({ type: 'SideMenuViewFocused', payload: { label: 'GIT' } });
    expect(setup.listeners).toEqual(['feature.git']);
    setup.bus.publish({ type: 'SideMenuViewBlurred', payload: { label: 'GIT' } });
    expect(setup.listeners).toEqual([]);
  });

  it('runs nothing when the declarations conflict', () => {
    const setup = new Setup([feature('git'), feature('git')]);
    setup.host.applyConfig({});
    expect(setup.menuOrder()).toEqual([]);
    expect(setup.warnings).toMatchObject([
      {
        message: 'The features could not be started; Velto runs without them.\nFeature declared twice: git\nAction declared by two features: open_git',
        notify: true,
        source: 'FeatureHost',
      },
    ]);
  });

  it('names every kind of conflict', () => {
    const a = feature('a', { requires: ['b'] });
    const b = feature('b', { requires: ['a', 'zz'] });
    const c = feature('c');
    c.sideMenu![0].configPath = 'feature.a';
    c.sideMenu![0].actionName = 'open_b';
    expect(declarationConflicts([a, b, c])).toEqual([
      'Feature "b" requires unknown feature: zz',
      'Cyclic requires: a -> b -> a',
      'Settings path declared by two features: feature.a',
      'Action declared by two features: open_b',
    ]);
  });
});

describe('ErrorReportingRuntimeService', () => {
  function runtime() {
    const logs: string[] = [];
    const notices: Notice[] = [];
    let now = 1000;
    const log = { info: () => undefined, warn: (m: string) => logs.push(m), error: (m: string) => logs.push(m) };
    const reporter = new ErrorReporter(log);
    const service = new ErrorReportingRuntimeService(reporter, log, { publish: (n) => notices.push(n) }, () => now);
    return { logs, notices, reporter, service, advance: (ms: number) => (now += ms) };
  }

  it('only logs until the runtime takes over', () => {
    const { logs, notices, reporter } = runtime();
    reporter.reportException({ error: 'boom', handled: true, source: 'ConfigService', context: { operation: 'reload' } });
    reporter.reportWarning({ message: 'careful' });
    expect(logs).toEqual(['[ConfigService] handled exception: boom\nContext: {"operation":"reload"}', 'warning: careful']);
    expect(notices).toEqual([]);
  });

  it('drops the same report within a second and notifies once', () => {
    const { logs, notices, reporter, service, advance } = runtime();
    const target = new EventTarget();
    service.initialize(target as unknown as Window);
    const error = new TypeError('bad');
    reporter.reportException({ error, handled: false, source: 'x' });
    advance(1000);
    reporter.reportException({ error, handled: false, source: 'x' });
    expect(logs).toHaveLength(1);
    expect(notices).toMatchObject([{ header: 'Unhandled exception', type: 'error', source: 'x', event: { source: 'errors', id: 'unhandled' } }]);
    advance(1001);
    reporter.reportException({ error, handled: false, source: 'x' });
    expect(logs).toHaveLength(2);
  });

  it('cuts a long body and notifies warnings only when asked', () => {
    const { notices, reporter, service } = runtime();
    service.initialize(new EventTarget() as unknown as Window);
    reporter.reportException({ error: 'x'.repeat(3000), handled: true });
    reporter.reportWarning({ message: 'quiet' });
    reporter.reportWarning({ message: 'loud', notify: true });
    expect(notices[0].body).toHaveLength(2000);
    expect(notices[0].body!.endsWith('…')).toBe(true);
    expect(notices[0].source).toBe('ErrorReporting');
    expect(notices.slice(1)).toMatchObject([{ header: 'Warning', body: 'loud', type: 'warning' }]);
  });

  it('reports uncaught errors of the page', () => {
    const { notices, service } = runtime();
    const target = new EventTarget();
    service.initialize(target as unknown as Window);
    target.dispatchEvent(new ErrorEvent('error', { error: new Error('oops'), filename: 'main.js', lineno: 3, colno: 7 }));
    expect(notices[0].body).toContain('Source: window.onerror\nContext: {"columnNumber":7,"fileName":"main.js","lineNumber":3}');
  });
});

describe('a panel given by a loader', () => {
  it('is added at once and gets its component when it first opens and the loader finishes', async () => {
    class Panel {}
    let finish: (component: typeof Panel) => void = () => undefined;
    const git = feature('git');
    const loader = vi.fn(() => new Promise<typeof Panel>((resolve) => (finish = resolve)));
    git.sideMenu![0].loadComponent = loader;
    const setup = new Setup([git, feature('other')]);
    setup.host.applyConfig({});
    await Promise.resolve();
    expect(loader).not.toHaveBeenCalled();
    setup.bus.publish({ type: 'SideMenuViewOpened', payload: { label: 'OTHER' } });
    expect(loader).not.toHaveBeenCalled();
    setup.bus.publish({ type: 'SideMenuViewOpened', payload: { label: 'GIT' } });
    setup.bus.publish({ type: 'SideMenuViewOpened', payload: { label: 'GIT' } });
    expect(loader).toHaveBeenCalledTimes(1);
    const panel = () => setup.menu.items().find((item) => item.id === 'git');
    expect(panel()?.component).toBeUndefined();
    finish(Panel);
    await Promise.resolve();
    await Promise.resolve();
    expect(panel()?.component).toBe(Panel);
  });

  it('is loaded once the window is past its first prompt, and once only', async () => {
    class Panel {}
    const git = feature('git');
    const loader = vi.fn(() => Promise.resolve(Panel));
    git.sideMenu![0].loadComponent = loader;
    const waiting: (() => void)[] = [];
    const setup = new Setup([git], (load) => waiting.push(load));
    setup.host.applyConfig({});
    expect(loader).not.toHaveBeenCalled();
    for (const load of waiting) load();
    expect(loader).toHaveBeenCalledTimes(1);
    setup.bus.publish({ type: 'SideMenuViewOpened', payload: { label: 'GIT' } });
    expect(loader).toHaveBeenCalledTimes(1);
    await Promise.resolve();
    await Promise.resolve();
    expect(setup.menu.items().find((item) => item.id === 'git')?.component).toBe(Panel);
  });

  it('is not loaded after its feature was switched off before the first prompt', () => {
    const git = feature('git');
    const loader = vi.fn(() => Promise.resolve(class {}));
    git.sideMenu![0].loadComponent = loader;
    const waiting: (() => void)[] = [];
    const setup = new Setup([git], (load) => waiting.push(load));
    setup.host.applyConfig({});
    setup.host.applyConfig(config({ git: { mode: 'off' } }));
    for (const load of waiting) load();
    expect(loader).not.toHaveBeenCalled();
  });
});

describe('A settings block in a chunk of its own', () => {
  it('is listed once loaded, the loads run once, and one that fails is reported and left out', async () => {
    class Shown {}
    class Loaded {}
    const loaded = vi.fn(() => Promise.resolve(Loaded));
    const failing = vi.fn(() => Promise.reject(new Error('chunk gone')));
    const setup = new Setup([
      feature('agents', { settingsBlocks: [{ component: Shown }] }),
      feature('git', { settingsBlocks: [{ load: loaded }] }),
      feature('remote', { settingsBlocks: [{ load: failing }] }),
    ]);
    setup.host.applyConfig({});
    expect(setup.host.getActiveSettingsBlocks().map((block) => block.component)).toEqual([Shown]);
    await Promise.all([setup.host.loadSettingsBlocks(), setup.host.loadSettingsBlocks()]);
    expect(setup.host.getActiveSettingsBlocks()).toEqual([
      { configPath: 'feature.agents', component: Shown },
      { configPath: 'feature.git', component: Loaded },
    ]);
    expect([loaded.mock.calls.length, failing.mock.calls.length]).toEqual([1, 1]);
    expect(setup.exceptions.map((report) => report.context)).toEqual([{ operation: 'load-settings-block', feature: 'remote' }]);
  });
});
