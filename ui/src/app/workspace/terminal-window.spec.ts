import { TestBed } from '@angular/core/testing';
import { CoreBridge, CallMessage } from '../bridge/core-bridge';
import { useCoreBridge } from '../bridge/ipc';
import { FAULT_REPORTER } from '../core/fault-reporter';
import { ShellInfo } from '../core/host-records';
import { showStartupFailure, startPage } from '../startup/startup';
import { installWidgetDom } from '../terminal/testing/dom';
import { FakeCore } from '../testing/fake-core';
import { actionEvent } from '../actions/action-event';
import { AppBus } from '../core/app-bus';
import { GridListService } from '../panes/grid-list.service';
import { TerminalWindow, firstTabPane } from './terminal-window';
import { KEYBIND_CONTEXT } from '../keybindings/keybind-service';
import { windowKeybindContext } from '../window/window-keybind-context';

const SHELLS: ShellInfo[] = [
  { name: 'bash', path: '/bin/bash', shell_type: 'Bash' },
  { name: 'pwsh', path: '/usr/bin/pwsh', shell_type: 'PowerShell' },
  { name: 'zsh', path: '/bin/zsh', shell_type: 'ZSH' },
];

function session(terminalId: string, shownInThisWindow: boolean) {
  return {
    terminalId,
    placement: {},
    profile: { shell_type: 'Bash', path: '/bin/bash', env: { VELTO_SESSION_TOKEN: 'b'.repeat(32) } },
    size: { cols: 80, rows: 24 },
    attached: { to: 'thisClient' },
    version: 5,
    shownInThisWindow,
  };
}

describe('the window with one terminal', () => {
  let core: FakeCore;
  const reports: unknown[] = [];

  beforeAll(installWidgetDom);
  beforeEach(() => {
    core = new FakeCore();
    useCoreBridge(new CoreBridge(core, 'page-1'));
    TestBed.configureTestingModule({
      providers: [
        { provide: FAULT_REPORTER, useValue: { report: (e: unknown) => reports.push(e), warn: () => undefined } },
        { provide: KEYBIND_CONTEXT, useFactory: windowKeybindContext },
      ],
    });
  });
  afterEach(() => useCoreBridge(undefined));

  async function open(answers: Record<string, unknown>): Promise<CallMessage> {
    core.answer = (message) => (message.cmd in answers ? { ok: true, value: answers[message.cmd] } : { ok: true, value: null });
    const fixture = TestBed.createComponent(TerminalWindow);
    document.body.append(fixture.nativeElement);
    await vi.waitFor(() => expect(core.calls.some((call) => call.cmd.startsWith('pty_'))).toBe(true));
    fixture.destroy();
    return core.calls.find((call) => call.cmd.startsWith('pty_'))!;
  }

  it('shows again the shell that this window showed before the page was loaded anew', async () => {
    const call = await open({ host_sessions: [session('TE-other', false), session('TE-mine', true)] });
    expect(call.cmd).toBe('pty_attach');
    expect(call.args).toMatchObject({ terminalId: 'TE-mine', host: null });
  });

  it('starts the best shell of this machine when it showed none', async () => {
    const call = await open({ host_sessions: [session('TE-other', false)], list_shells: SHELLS });
    expect(call.cmd).toBe('pty_spawn');
    const options = (call.args as { options: { terminal_id: string; profile: Record<string, unknown> } }).options;
    expect(options.terminal_id).toMatch(/^TE[0-9a-z]+-[0-9a-z]{6}$/);
    expect(options.profile).toMatchObject({
      shell_type: 'ZSH',
      path: '/bin/zsh',
      args: ['-l', '-i'],
      working_dir: '~',
      enable_shell_integration: true,
    });
    expect((options.profile['env'] as Record<string, string>)['VELTO_SESSION_TOKEN']).toMatch(/^[0-9a-f]{32}$/);
    // The integration files were installed before the shell started.
    const install = core.calls.findIndex((c) => c.cmd === 'host_install_shell_integration');
    expect(install).toBeGreaterThanOrEqual(0);
    expect(install).toBeLessThan(core.calls.indexOf(call));
    const files = core.calls[install].args as { version: string; files: { relativePath: string }[] };
    expect(files.version).toBe('1.3.1');
    expect(files.files.length).toBe(9);
  });

  it('starts the shell without the integration when its files cannot be installed', async () => {
    core.answer = (message) => {
      if (message.cmd === 'host_install_shell_integration') return { ok: false, error: { code: 'internal', message: 'disk full' } };
      if (message.cmd === 'list_shells') return { ok: true, value: SHELLS };
      return { ok: true, value: message.cmd === 'host_sessions' ? [] : null };
    };
    const fixture = TestBed.createComponent(TerminalWindow);
    document.body.append(fixture.nativeElement);
    await vi.waitFor(() => expect(core.calls.some((c) => c.cmd === 'pty_spawn')).toBe(true));
    fixture.destroy();
    const spawn = core.calls.find((c) => c.cmd === 'pty_spawn')!;
    expect((spawn.args as { options: { profile: Record<string, unknown> } }).options.profile['enable_shell_integration']).toBe(false);
  });
});

describe('the window with split panes', () => {
  let core: FakeCore;

  beforeAll(installWidgetDom);
  beforeEach(() => {
    core = new FakeCore();
    useCoreBridge(new CoreBridge(core, 'page-1'));
    TestBed.configureTestingModule({
      providers: [
        { provide: FAULT_REPORTER, useValue: { report: () => undefined, warn: () => undefined } },
        { provide: KEYBIND_CONTEXT, useFactory: windowKeybindContext },
      ],
    });
  });
  afterEach(() => useCoreBridge(undefined));

  it('lays the shells it showed before side by side', () => {
    expect(firstTabPane(['a', 'b', 'c'])).toEqual({
      splitDirection: 'vertical',
      ratio: 0.5,
      leftChild: { splitDirection: 'vertical', ratio: 0.5, leftChild: { terminalId: 'a' }, rightChild: { terminalId: 'b' } },
      rightChild: { terminalId: 'c' },
    });
    expect(firstTabPane([])).toMatchObject({ terminalId: expect.stringMatching(/^TE/) });
  });

  it('splits a pane with a new shell, closes it again and shows the empty window after the last pane', async () => {
    core.answer = (message) =>
      message.cmd === 'list_shells' ? { ok: true, value: SHELLS } : message.cmd === 'host_sessions' ? { ok: true, value: [] } : { ok: true, value: null };
    const fixture = TestBed.createComponent(TerminalWindow);
    document.body.append(fixture.nativeElement);
    const spawns = () => core.calls.filter((call) => call.cmd === 'pty_spawn');
    await vi.waitFor(() => expect(spawns()).toHaveLength(1));
    const grids = TestBed.inject(GridListService);
    const bus = TestBed.inject(AppBus);
    // The window's workspace start, which this test leaves out, tells the grids when the restore is over.
    grids.markRestored();
    const [first] = grids.terminalIdsInActiveWorkspace();
    await vi.waitFor(() => expect(grids.getFocusedTerminalId()).toBe(first));

    expect(bus.publish(actionEvent({ actionName: 'split_down' })).performed).toBe(true);
    await vi.waitFor(() => expect(spawns()).toHaveLength(2));
    const [, second] = grids.terminalIdsInActiveWorkspace();
    expect((spawns()[1].args as { options: { terminal_id: string } }).options.terminal_id).toBe(second);
    await fixture.whenStable();
    expect(fixture.nativeElement.querySelectorAll('app-pane')).toHaveLength(2);
    expect(fixture.nativeElement.querySelectorAll('app-terminal')).toHaveLength(2);

    bus.publish(actionEvent({ actionName: 'close_terminal' }, second));
    expect(grids.terminalIdsInActiveWorkspace()).toEqual([first]);
    await vi.waitFor(() => expect(core.calls.some((call) => call.cmd === 'pty_pane_closed')).toBe(true));
    bus.publish(actionEvent({ actionName: 'close_terminal' }, first));
    await fixture.whenStable();
    expect(grids.grids()).toEqual([]);
    expect(fixture.nativeElement.querySelector('app-empty')?.textContent).toContain('New Tab');
    fixture.destroy();
  });
});

describe('the start of a page', () => {
  afterEach(() => useCoreBridge(undefined));

  it('shows why it could not start when the core names no Velto home', async () => {
    const core = new FakeCore();
    core.answer = (message) => (message.cmd === 'get_velto_home_dir' ? { ok: false, error: 'Could not determine home directory' } : { ok: true, value: '' });
    useCoreBridge(new CoreBridge(core, 'page-1'));
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await startPage();
    const failure = document.body.querySelector('.startup-failure');
    expect(failure?.querySelector('h1')?.textContent).toBe('Velto could not start');
    expect(failure?.querySelector('pre')?.textContent).toBe('Could not determine home directory');
    expect(failure?.querySelector('p')?.textContent).toBe('The log file in the Velto directory has the details.');
    expect(core.calls.map((call) => call.cmd)).toContain('get_velto_home_dir');
    showStartupFailure(new Error('again'));
    expect(document.body.querySelectorAll('.startup-failure')).toHaveLength(1);
    errors.mockRestore();
  });
});

describe('the order of a page start', () => {
  afterEach(() => useCoreBridge(undefined));

  it('asks the host for its running shells while the settings and the store are still loading', async () => {
    const core = new FakeCore();
    const paths: Record<string, string> = {
      get_velto_home_dir: '/home/u/.velto',
      get_velto_config_file_path: '/home/u/.velto/velto.config',
      get_velto_db_file_path: '/home/u/.velto/velto-v2.db',
    };
    // The settings file and the store never answer: the window waits on them.
    const held = new Set(['plugin:fs|read_text_file', 'plugin:fs|exists', 'db_open']);
    const post = core.post.bind(core);
    core.post = (message) => (held.has(message.cmd) ? (core.calls.push(message), new Promise<string>(() => undefined)) : post(message));
    core.answer = (message) => ({ ok: true, value: paths[message.cmd] ?? (message.cmd === 'host_sessions' ? [] : null) });
    useCoreBridge(new CoreBridge(core, 'page-1'));
    document.body.replaceChildren(document.createElement('app-root'));
    const app = await startPage();
    try {
      await vi.waitFor(() => expect(core.calls.map((call) => call.cmd)).toContain('host_sessions'));
      expect(core.calls.map((call) => call.cmd)).toEqual(expect.arrayContaining(['plugin:fs|read_text_file', 'db_open']));
    } finally {
      // The test files share their page: a window left running would go on reacting to the next file's focus
      // moves and timers.
      app?.destroy();
    }
  });
});
