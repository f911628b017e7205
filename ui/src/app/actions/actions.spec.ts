import { LogSink, Notice } from '../core/notices';
import { buildBindingTable } from '../keybindings/key-matcher';
import { actionEntries } from './action-entries';
import { ACTION_FIRED, actionEvent, ActionEvent, parseActionText } from './action-event';
import { CORE_ACTIONS, defaultKeybindLines } from './action-catalogue';
import { ActionDispatcher, ActionHandlers, ActionNameRegistry } from './action-handlers';
import { AppBus } from '../core/app-bus';
import { CommandPaletteModel, paletteRows } from './command-palette-model';
import { CommandLineActions, followCommandLine, publishRunnableActions, RunnableActions } from './runnable-actions';
import { decodeSendText, sendTextOf } from './send-text';
import { terminalContextMenu } from './terminal-context-menu';

describe('the action catalogue', () => {
  it('has the core actions and the 77 default keys', () => {
    expect(CORE_ACTIONS.filter((entry) => entry.name.startsWith('open_shell_'))).toHaveLength(9);
    expect(defaultKeybindLines()).toHaveLength(77);
    expect(defaultKeybindLines()).toContain('always:performable:Ctrl+C=copy');
    expect(defaultKeybindLines().at(-1)).toBe('always:Ctrl+Alt+M=open_remote');
  });
});

describe('send_text', () => {
  const cases: { args: string[]; text: string }[] = [
    { args: ['a', 'b'], text: 'a:b' },
    { args: ['ls -la\\r'], text: 'ls -la\r' },
    { args: ['\\x03\\e\\n\\t\\\\'], text: '\u0003\u001b\n\t\\' },
    { args: ['\\x80 \\q \\'], text: '\\x80 \\q \\' },
    { args: [], text: '' },
  ];
  for (const c of cases) it(JSON.stringify(c.args), () => expect(sendTextOf(c.args)).toBe(c.text));

  it('keeps "a:b" from a command-line text', () => {
    const { actionName, args } = parseActionText('send_text:a:b');
    expect(actionName).toBe('send_text');
    expect(decodeSendText(args!.join(':'))).toBe('a:b');
  });
});

describe('ActionHandlers', () => {
  it('allows one handler per name and releases only its own', () => {
    const handlers = new ActionHandlers(new AppBus());
    const release = handlers.handleWhileActive('copy', () => true);
    expect(() => handlers.handle('copy', () => true)).toThrow('Action already has a handler: copy');
    release();
    handlers.handle('copy', () => true);
    release();
    expect(handlers.has('copy')).toBe(true);
  });

  const cases: { name: string; result: boolean | void | Promise<boolean>; trigger?: 'broadcast' | 'workspace'; performed: boolean }[] = [
    { name: 'true', result: true, performed: true },
    { name: 'nothing', result: undefined, performed: true },
    { name: 'false', result: false, performed: false },
    { name: 'broadcast', result: true, trigger: 'broadcast', performed: false },
    { name: 'workspace', result: true, trigger: 'workspace', performed: false },
    { name: 'a promise', result: Promise.resolve(true), performed: false },
  ];
  for (const c of cases) {
    it(`counts a result of ${c.name} as ${c.performed ? '' : 'not '}performed`, () => {
      const bus = new AppBus();
      new ActionHandlers(bus).handle('clear_buffer', () => c.result);
      const trigger = c.trigger
        ? { always: false, performable: false, broadcast: c.trigger === 'broadcast', workspace: c.trigger === 'workspace', unconsumed: false }
        : undefined;
      const result = bus.publish(actionEvent({ actionName: 'clear_buffer', trigger }));
      expect(result).toEqual({ performed: c.performed, defaultPrevented: c.performed });
    });
  }

  it('hands the handler a copy of the arguments and the target', () => {
    const bus = new AppBus();
    const seen: unknown[] = [];
    new ActionHandlers(bus).handle('send_text', (call) => void seen.push(call));
    bus.publish({ ...actionEvent({ actionName: 'send_text', args: ['a', 'b'] }, 'T1') });
    expect(seen).toEqual([{ args: ['a', 'b'], terminalId: 'T1', trigger: undefined }]);
  });

  it('lets a failing handler fail the publish', () => {
    const bus = new AppBus();
    new ActionHandlers(bus).handle('quit', () => {
      throw new Error('cannot');
    });
    expect(() => bus.publish(actionEvent({ actionName: 'quit' }))).toThrow('cannot');
  });

  it('names the core actions nothing handles', () => {
    const handlers = new ActionHandlers(new AppBus());
    for (const entry of CORE_ACTIONS) if (entry.name !== 'quit') handlers.handle(entry.name, () => true);
    expect(handlers.unhandledCoreActions()).toEqual(['quit']);
  });
});

describe('RunnableActions', () => {
  function setup(active: Set<string>) {
    const bus = new AppBus();
    const fired: ActionEvent[] = [];
    bus.listen<ActionEvent>(ACTION_FIRED, (event) => fired.push(event));
    const names = new ActionNameRegistry();
    names.register(['open_git', 'open_workspace']);
    const dispatcher = new ActionDispatcher(bus);
    const actions = new RunnableActions(names, (name) => active.has(name), dispatcher);
    return { actions, fired };
  }

  it('classifies core, active, inactive and unknown names', () => {
    const { actions } = setup(new Set(['open_workspace']));
    expect(actions.classify('new_tab')).toBe('dispatched');
    expect(actions.classify('open_workspace')).toBe('dispatched');
    expect(actions.classify('open_git')).toBe('inactive');
    expect(actions.classify('make_coffee')).toBe('unknown');
  });

  it('tells the core what runs and what is off, and shrugs off a failure', async () => {
    const { actions } = setup(new Set(['open_workspace']));
    const calls: unknown[] = [];
    await publishRunnableActions(actions, async (command, args) => void calls.push({ command, ...args }));
    expect(calls).toMatchObject([{ command: 'set_runnable_actions', inactive: ['open_git'] }]);
    expect((calls[0] as { dispatched: string[] }).dispatched.slice(-1)).toEqual(['open_workspace']);
    await expect(publishRunnableActions(actions, () => Promise.reject(new Error('no core')))).resolves.toBeUndefined();
  });

  it('runs the command line actions with their arguments and warns about the rest', () => {
    const { actions, fired } = setup(new Set());
    const warnings: string[] = [];
    const notices: Notice[] = [];
    const log: LogSink = { info: () => undefined, warn: (m) => warnings.push(m), error: () => undefined };
    const cli = new CommandLineActions(actions, log, { publish: (n) => notices.push(n) }, () => 5);
    cli.onAction('new_tab');
    cli.onAction('send_text:a:b');
    cli.onAction('open_git');
    cli.onAction('nope');
    cli.onNotice('Velto is already running');
    expect(fired.map((event) => [event.payload, event.args])).toEqual([
      ['new_tab', undefined],
      ['send_text', ['a', 'b']],
    ]);
    expect(warnings).toEqual([
      'The command line asked for the action "open_git", whose feature is off',
      'The command line asked for the unknown action "nope"',
    ]);
    expect(notices).toEqual([{ header: 'Command line', body: 'Velto is already running', type: 'warning', timestamp: 5 }]);
  });

  it('keeps the actions that come before the window is ready, in order, and runs later ones at once', async () => {
    const { actions, fired } = setup(new Set());
    const log: LogSink = { info: () => undefined, warn: () => undefined, error: () => undefined };
    const cli = new CommandLineActions(actions, log, { publish: () => undefined });
    const callbacks = new Map<string, (payload: string) => void>();
    let ready!: () => void;
    await followCommandLine(
      cli,
      async (event, callback) => {
        callbacks.set(event, callback);
        return () => callbacks.delete(event);
      },
      new Promise<void>((resolve) => (ready = resolve)),
    );
    callbacks.get('cli-action')!('send_text:hello');
    callbacks.get('cli-action')!('new_tab');
    await Promise.resolve();
    expect(fired).toEqual([]);
    ready();
    await new Promise((resolve) => setTimeout(resolve, 0));
    callbacks.get('cli-action')!('copy');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(fired.map((event) => event.payload)).toEqual(['send_text', 'new_tab', 'copy']);
  });
});

describe('the command palette', () => {
  function model(lines: string[]) {
    const entries = actionEntries(buildBindingTable(lines), ['open_git']);
    const palette = new CommandPaletteModel();
    palette.setRows(paletteRows(entries, (shortcut) => shortcut));
    return palette;
  }

  it('lists every action once, by label, with its bound arguments and key', () => {
    const palette = model(['Ctrl+1=send_text:ls', 'Ctrl+T=new_tab']);
    const labels = palette.visible().map((row) => row.label);
    expect(new Set(labels).size).toBe(labels.length);
    expect(labels).toEqual([...labels].sort((a, b) => a.localeCompare(b)));
    expect(palette.visible().find((row) => row.label === 'Send Text')).toMatchObject({
      definition: { actionName: 'send_text', args: ['ls'] },
      keyLabel: 'Ctrl+1',
    });
    expect(palette.visible().find((row) => row.label === 'open git')?.keyLabel).toBe('');
  });

  it('filters by label or name and wraps the selection', () => {
    const palette = model([]);
    palette.setQuery('SPLIT');
    expect(palette.visible().map((row) => row.label)).toEqual(['Split Down', 'Split Left', 'Split Right', 'Split Up']);
    palette.move(-1);
    expect(palette.choose()?.actionName).toBe('split_up');
    palette.move(1);
    expect(palette.choose()?.actionName).toBe('split_down');
    palette.setQuery('open_g');
    expect(palette.visible()).toEqual([]);
    palette.setQuery('open g');
    expect(palette.choose()?.actionName).toBe('open_git');
    palette.setQuery('zzz');
    expect(palette.choose()).toBeUndefined();
  });
});

describe('the terminal context menu', () => {
  const text = (state: { hasSelection: boolean; maximized: boolean }) =>
    terminalContextMenu(state, (name) => (name === 'paste' ? 'Ctrl+V' : '')).map((entry) => (entry.kind === 'separator' ? '-' : entry.label));

  it('offers copy only with a selection and the pane toggle by state', () => {
    expect(text({ hasSelection: true, maximized: false })).toEqual([
      'Copy',
      'Paste',
      '-',
      'Split Right',
      'Split Left',
      'Split Down',
      'Split Up',
      '-',
      'Maximize Pane',
      '-',
      'Clear Buffer',
      'Close Terminal',
    ]);
    expect(text({ hasSelection: false, maximized: true }).slice(0, 2)).toEqual(['Paste', '-']);
    expect(text({ hasSelection: false, maximized: true })).toContain('Minimize Pane');
  });
});
