import { Subject } from 'rxjs';
import { AppBus } from '../core/app-bus';
import { Notice } from '../core/notices';
import { ConfigBootstrap, diagnosticsBody } from './config-bootstrap';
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
  it('loads once on the window\'s request', () => {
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
