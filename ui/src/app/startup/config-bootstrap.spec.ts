import { Subject } from 'rxjs';
import { AppBus } from '../core/app-bus';
import { Notice } from '../core/notices';
import { SHELL_SUPPORT, ShellConfigurator, ShellInfo } from '../themes/shell-configurator';
import { ConfigBootstrap, diagnosticsBody, shellCompletion } from './config-bootstrap';
import { Diagnostic } from '../settings/config-load';
import { ConfigSection } from '../settings/config-tree';

function setup() {
  const config$ = new Subject<ConfigSection>();
  const diagnostics$ = new Subject<Diagnostic[]>();
  const bus = new AppBus();
  const notices: Notice[] = [];
  const loads: unknown[] = [];
  const bootstrap = new ConfigBootstrap({
    config: { config$, diagnostics$, load: async (options) => void loads.push(options) },
    bus,
    notices: { publish: (notice) => notices.push(notice) },
    reporter: { reportException: () => undefined },
    isFeatureAction: (name) => name === 'open_git',
    loadOptions: () => ({}),
    now: () => 7,
  });
  bootstrap.start();
  const publish = (keybind: string[], diagnostics: Diagnostic[]) => {
    config$.next({ keybind });
    diagnostics$.next(diagnostics);
  };
  return { bus, notices, loads, publish };
}

describe('ConfigBootstrap', () => {
  it("loads once on the window's request", () => {
    const { bus, loads } = setup();
    bus.publish({ type: 'InitConfigCommand' });
    bus.publish({ type: 'InitConfigCommand' });
    expect(loads).toHaveLength(1);
  });

  it('warns about keybind lines that name no action, and shows a list once', () => {
    const { notices, publish } = setup();
    publish(['Ctrl+T=new_tab', 'Ctrl+G=open_git', 'Ctrl+J=make_coffee:strong'], []);
    publish(['Ctrl+T=new_tab', 'Ctrl+G=open_git', 'Ctrl+J=make_coffee:strong'], []);
    expect(notices).toEqual([
      {
        header: 'Config warnings',
        body: 'Warnings: 1\n- Unknown action "make_coffee" in keybind = Ctrl+J=make_coffee:strong',
        type: 'warning',
        source: 'ConfigService',
        timestamp: 7,
      },
      { header: 'System', body: 'Config loaded', type: 'info', timestamp: 7 },
    ]);
  });

  it('shows a list again after a clean load', () => {
    const { notices, publish } = setup();
    const bad: Diagnostic[] = [{ level: 'error', message: "'font.size': Font size must be at least 1" }];
    publish([], bad);
    publish([], []);
    publish([], bad);
    expect(notices.filter((n) => n.header === 'Config errors')).toHaveLength(2);
  });

  it('counts errors and warnings and shows the first six', () => {
    const diagnostics: Diagnostic[] = [
      ...Array.from({ length: 5 }, (_, i) => ({ level: 'warning' as const, message: `w${i}` })),
      ...Array.from({ length: 3 }, (_, i) => ({ level: 'error' as const, message: `e${i}` })),
    ];
    expect(diagnosticsBody(diagnostics)).toBe('Errors: 3\nWarnings: 5\n- w0\n- w1\n- w2\n- w3\n- w4\n- e0\n- ...and 2 more');
  });
});

describe("the shells' completion of the loads", () => {
  const BASH: ShellInfo = { name: 'bash', path: '/bin/bash', shell_type: 'Bash' };

  function shells(answers: (() => Promise<ShellInfo[]>)[]) {
    let asked = 0;
    const configurator = new ShellConfigurator(() => answers[asked++](), SHELL_SUPPORT, 'linux');
    return { configurator, asked: () => asked };
  }

  it('asks for the shells as it is made, gives that answer to the first load and detects again for later ones', async () => {
    const found = shells([async () => [BASH], async () => []]);
    const complete = shellCompletion(found.configurator, { reportException: () => undefined });
    expect(found.asked()).toBe(1);
    const first: ConfigSection = {};
    expect(await complete(first)).toBe(true);
    expect(found.asked()).toBe(1);
    expect((first['shell'] as ConfigSection)['default']).toBe('bash');
    expect(await complete({})).toBe(false);
    expect(found.asked()).toBe(2);
  });

  it('reports a failed early detection when a load needs it and loads without shells', async () => {
    const reports: unknown[] = [];
    const found = shells([() => Promise.reject(new Error('no host'))]);
    const complete = shellCompletion(found.configurator, { reportException: (report) => reports.push(report) });
    expect(await complete({})).toBe(false);
    expect(reports).toHaveLength(1);
  });
});
