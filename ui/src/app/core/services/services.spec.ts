import { TestBed } from '@angular/core/testing';
import { firstValueFrom, take, toArray } from 'rxjs';
import { CoreBridge } from '../../bridge/core-bridge';
import { HostError } from '../../bridge/host-error';
import { useCoreBridge } from '../../bridge/ipc';
import { FakeCore, settle } from '../../testing/fake-core';
import {
  AppWindowService,
  BackgroundService,
  CliOverridesService,
  ClipboardService,
  DefaultConfigSource,
  KeepAwakeService,
  KeyboardLayoutSource,
  NewWindowService,
  NotificationOs,
  PathService,
  RunnableActionsService,
  ShellListSource,
} from './app-services';
import { DatabaseService } from './database-service';
import { HostsService, ProgramStatusService } from './hosts-service';
import { PairingService } from './pairing-service';
import { ProcessCommands } from './process-commands';
import { PtyTransport } from './pty-transport';
import { CommandRunnerService, RunQuestionService, SessionFilesService } from './session-services';
import { SignInsService, UpdaterService } from './sign-ins-service';

const NO_OUTPUT = { onChunk: () => undefined, onChunksLost: () => undefined };
const BASH = { shell_type: 'Bash' as const, path: '/bin/bash' };

interface Case {
  call: () => unknown;
  cmd: string;
  args: Record<string, unknown>;
  // Rejections come as HostErrors.
  mapped: boolean;
}

function cases(): Case[] {
  const pty = new PtyTransport();
  const hosts = new HostsService();
  const window = TestBed.inject(AppWindowService);
  const db = new DatabaseService();
  const pairing = new PairingService();
  const files = new SessionFilesService();
  const processes = new ProcessCommands();
  const signIns = new SignInsService();
  const updater = new UpdaterService();
  const size = { cols: 80, rows: 24 };
  const statement = { sql: 'SELECT 1', params: [] };
  return [
    { call: () => new PathService().veltoHomeDir(true), cmd: 'get_velto_home_dir', args: { devMode: true }, mapped: false },
    { call: () => new PathService().configFilePath(false), cmd: 'get_velto_config_file_path', args: { devMode: false }, mapped: false },
    { call: () => new PathService().databaseFilePath(false), cmd: 'get_velto_db_file_path', args: { devMode: false }, mapped: false },
    { call: () => new PathService().logFilePath(), cmd: 'get_velto_log_file_path', args: {}, mapped: false },
    { call: () => window.prepareQuit(), cmd: 'window_prepare_quit', args: {}, mapped: false },
    { call: () => window.claimWorkspace('WS1'), cmd: 'window_claim_workspace', args: { workspaceId: 'WS1' }, mapped: false },
    { call: () => window.releaseWorkspace('WS1'), cmd: 'window_release_workspace', args: { workspaceId: 'WS1' }, mapped: false },
    { call: () => window.reveal(), cmd: 'window_reveal', args: {}, mapped: false },
    { call: () => new CliOverridesService().serializedOverrides(), cmd: 'get_cli_config_set_overrides', args: {}, mapped: false },
    { call: () => new DefaultConfigSource().read(), cmd: 'get_default_config', args: {}, mapped: false },
    { call: () => new KeyboardLayoutSource().load(), cmd: 'get_keyboard_layout', args: {}, mapped: false },
    { call: () => new ShellListSource().load(), cmd: 'list_shells', args: {}, mapped: false },
    { call: () => new BackgroundService().set(true), cmd: 'background_set', args: { on: true }, mapped: false },
    { call: () => new BackgroundService().hideWindow(), cmd: 'background_hide_window', args: {}, mapped: false },
    { call: () => new KeepAwakeService().set(false), cmd: 'keep_awake_set', args: { on: false }, mapped: false },
    { call: () => new NewWindowService().newWindow(), cmd: 'new_window', args: {}, mapped: false },
    { call: () => new RunnableActionsService().set(['a'], ['b']), cmd: 'set_runnable_actions', args: { dispatched: ['a'], inactive: ['b'] }, mapped: false },
    { call: () => new NotificationOs().send('Done'), cmd: 'send_os_notification', args: { title: 'Done', body: null, target: null }, mapped: false },
    {
      call: () => new ClipboardService().saveImageToFile('AAAA', 'png'),
      cmd: 'save_clipboard_image_to_file',
      args: { base64Data: 'AAAA', extension: 'png' },
      mapped: false,
    },
    {
      call: () =>
        new CommandRunnerService().execute({
          terminalId: 't1',
          program: 'git',
          args: ['status'],
          cwd: '/w',
          promptSession: 'p',
          answers: ['prompt'],
          timeoutMs: 5,
        }),
      cmd: 'command_runner_execute',
      args: {
        terminalId: 't1',
        program: 'git',
        args: ['status'],
        cwd: '/w',
        promptSession: 'p',
        answers: ['prompt'],
        timeoutMs: 5,
        stdin: null,
        maxOutputBytes: null,
      },
      mapped: true,
    },
    {
      call: () => db.open(false, [{ id: 'app/1', sql: 'x', usesLegacy: false }]),
      cmd: 'db_open',
      args: { devMode: false, migrations: [{ id: 'app/1', sql: 'x', usesLegacy: false }], legacyPath: null },
      mapped: false,
    },
    { call: () => db.execute(statement), cmd: 'db_execute', args: { statement }, mapped: false },
    { call: () => db.select(statement), cmd: 'db_select', args: { statement }, mapped: false },
    { call: () => db.batch([statement]), cmd: 'db_batch', args: { statements: [statement] }, mapped: false },
    { call: () => hosts.connect('m'), cmd: 'host_connect', args: { id: 'm' }, mapped: true },
    { call: () => hosts.disconnect('m'), cmd: 'host_disconnect', args: { id: 'm' }, mapped: true },
    { call: () => hosts.installShellIntegration('1.3.1', []), cmd: 'host_install_shell_integration', args: { version: '1.3.1', files: [] }, mapped: true },
    { call: () => hosts.sessions(), cmd: 'host_sessions', args: { host: null }, mapped: true },
    { call: () => hosts.session('m', 't1'), cmd: 'host_session', args: { host: 'm', terminalId: 't1' }, mapped: true },
    { call: () => hosts.killSession(undefined, 't1'), cmd: 'host_kill_session', args: { host: null, terminalId: 't1' }, mapped: true },
    { call: () => hosts.offerProfiles([]), cmd: 'host_offer_profiles', args: { profiles: [], default: null }, mapped: true },
    { call: () => hosts.startShell(undefined, undefined, ''), cmd: 'host_start_shell', args: { host: null, profile: null, workingDir: null }, mapped: true },
    { call: () => hosts.startShell('m', 'zsh', '/w'), cmd: 'host_start_shell', args: { host: 'm', profile: 'zsh', workingDir: '/w' }, mapped: true },
    { call: () => hosts.shareStatus(true), cmd: 'host_share_status', args: { on: true }, mapped: true },
    { call: () => hosts.connections(), cmd: 'host_connections', args: {}, mapped: true },
    { call: () => new ProgramStatusService().current(), cmd: 'host_program_statuses', args: {}, mapped: true },
    { call: () => pairing.state(), cmd: 'pairing_state', args: {}, mapped: true },
    { call: () => pairing.enable(), cmd: 'pairing_enable', args: { relay: null, relayCaFile: null }, mapped: true },
    {
      call: () => pairing.enable('https://relay.example.org', '/etc/velto/relay-ca.pem'),
      cmd: 'pairing_enable',
      args: { relay: 'https://relay.example.org', relayCaFile: '/etc/velto/relay-ca.pem' },
      mapped: true,
    },
    { call: () => pairing.disable(), cmd: 'pairing_disable', args: {}, mapped: true },
    { call: () => pairing.setOpen(true), cmd: 'pairing_set_open', args: { open: true }, mapped: true },
    { call: () => pairing.answer(3, false), cmd: 'pairing_answer', args: { id: 3, confirmed: false }, mapped: true },
    { call: () => pairing.rename('e', 'laptop'), cmd: 'pairing_rename', args: { id: 'e', name: 'laptop' }, mapped: true },
    { call: () => pairing.remove('e'), cmd: 'pairing_remove', args: { id: 'e' }, mapped: true },
    {
      call: () => pty.spawn({ terminalId: 't1', size, profile: BASH, integrationVersion: '1.3.1' }, NO_OUTPUT).ready,
      cmd: 'pty_spawn',
      args: { options: { terminal_id: 't1', size, profile: BASH, integration_version: '1.3.1' }, onData: expect.stringMatching(/^__CHANNEL__:\d+$/) },
      mapped: true,
    },
    {
      call: () => pty.attach('t1', undefined, NO_OUTPUT).ready,
      cmd: 'pty_attach',
      args: { terminalId: 't1', host: null, onData: expect.stringMatching(/^__CHANNEL__:/) },
      mapped: true,
    },
    {
      call: () => pty.watch('t1', 'm', NO_OUTPUT).ready,
      cmd: 'pty_watch',
      args: { terminalId: 't1', host: 'm', onData: expect.stringMatching(/^__CHANNEL__:/) },
      mapped: true,
    },
    { call: () => pty.unwatch('t1'), cmd: 'pty_unwatch', args: { terminalId: 't1', host: null, channel: null }, mapped: true },
    { call: () => pty.unwatch('t1', 'laptop', 4), cmd: 'pty_unwatch', args: { terminalId: 't1', host: 'laptop', channel: 4 }, mapped: true },
    { call: () => pty.follow('t1', 'm'), cmd: 'pty_follow', args: { terminalId: 't1', host: 'm' }, mapped: true },
    { call: () => pty.stopReadAlong('t1'), cmd: 'pty_stop_read_along', args: { terminalId: 't1' }, mapped: true },
    {
      call: () => pty.place(undefined, 't1', { title: 'x' }),
      cmd: 'pty_place',
      args: { host: null, terminalId: 't1', placement: { title: 'x' } },
      mapped: true,
    },
    { call: () => pty.ack('t1', 4, 99), cmd: 'pty_ack', args: { terminalId: 't1', channel: 4, seq: 99 }, mapped: true },
    { call: () => pty.replayed('t1'), cmd: 'pty_replayed', args: { terminalId: 't1', size: null }, mapped: true },
    { call: () => pty.replayed('t1', size), cmd: 'pty_replayed', args: { terminalId: 't1', size }, mapped: true },
    { call: () => pty.resize('t1', size), cmd: 'pty_resize', args: { terminalId: 't1', size }, mapped: true },
    { call: () => pty.write('t1', 'ls\r'), cmd: 'pty_write', args: { terminalId: 't1', data: 'ls\r' }, mapped: true },
    { call: () => pty.paneClosed(undefined, 't1'), cmd: 'pty_pane_closed', args: { host: null, terminalId: 't1' }, mapped: true },
    {
      call: () => pty.executeLineEditorAction('t1', 'replaceCurrentInput', { text: 'ls' }),
      cmd: 'pty_execute_line_editor_action',
      args: { terminalId: 't1', action: 'replaceCurrentInput', payloadJson: '{"text":"ls"}' },
      mapped: true,
    },
    {
      call: () => pty.executeLineEditorAction('t1', 'clearLine'),
      cmd: 'pty_execute_line_editor_action',
      args: { terminalId: 't1', action: 'clearLine', payloadJson: null },
      mapped: true,
    },
    { call: () => processes.processTree('t1'), cmd: 'pty_get_process_tree_by_terminal_id', args: { terminalId: 't1' }, mapped: true },
    { call: () => processes.terminateProcess('t1', 12), cmd: 'pty_terminate_process', args: { terminalId: 't1', processId: 12 }, mapped: true },
    { call: () => processes.terminateForegroundJob('t1'), cmd: 'pty_terminate_foreground_job', args: { terminalId: 't1' }, mapped: true },
    { call: () => new RunQuestionService().answer('r1', null), cmd: 'run_question_answer', args: { requestId: 'r1', answer: null }, mapped: false },
    { call: () => files.readTextFile('t1', '/a'), cmd: 'session_read_text_file', args: { terminalId: 't1', path: '/a', maxBytes: null }, mapped: true },
    { call: () => files.listDir('t1', '/a', 'q', null), cmd: 'session_list_dir', args: { terminalId: 't1', path: '/a', query: 'q', kind: null }, mapped: true },
    { call: () => signIns.signOut('https://h'), cmd: 'sign_ins_sign_out', args: { origin: 'https://h' }, mapped: false },
    { call: () => signIns.originOf('git@h:x'), cmd: 'sign_ins_origin_of', args: { remote: 'git@h:x' }, mapped: false },
    { call: () => signIns.list(), cmd: 'sign_ins_list', args: {}, mapped: false },
    { call: () => updater.check({ force: true, download: false }), cmd: 'updater_check', args: { force: true, download: false }, mapped: false },
    { call: () => updater.setPrereleases(true), cmd: 'updater_set_prereleases', args: { prereleases: true }, mapped: false },
    { call: () => updater.install(), cmd: 'updater_install', args: {}, mapped: false },
  ];
}

// A bridge over the fake core that has been greeted on its stream, so that events reach it.
async function connect(core: FakeCore): Promise<void> {
  const bridge = new CoreBridge(core, 'page-1');
  useCoreBridge(bridge);
  const connected = bridge.connect();
  await settle();
  core.send(0, new Uint8Array());
  await connected;
}

describe('the core command services', () => {
  let core: FakeCore;

  beforeEach(() => {
    core = new FakeCore();
    useCoreBridge(new CoreBridge(core, 'page-1'));
  });
  afterEach(() => useCoreBridge(undefined));

  it('send every command under its name with its argument keys', async () => {
    for (const c of cases()) {
      core.calls.length = 0;
      await c.call();
      expect(core.calls, c.cmd).toEqual([{ page: 'page-1', cmd: c.cmd, args: c.args }]);
    }
  });

  it('reject host-family commands with a HostError and the others with what the core sent', async () => {
    core.answer = () => ({ ok: false, error: { code: 'sessionNotFound', message: 'No session runs under t1' } });
    for (const c of cases()) {
      const error = await Promise.resolve(c.call()).then(
        () => undefined,
        (rejection: unknown) => rejection,
      );
      if (c.mapped) expect(error, c.cmd).toEqual(new HostError('sessionNotFound', 'No session runs under t1'));
      else expect(error, c.cmd).toEqual({ code: 'sessionNotFound', message: 'No session runs under t1' });
    }
  });

  it('hear a terminal event only for this window, and drop malformed payloads', async () => {
    const seen: unknown[] = [];
    await connect(core);
    const stop = await new PtyTransport().onExit('t1', (exit) => seen.push(exit));
    core.sendJson(1, { event: 'pty-exit:t1', target: 'main', payload: { reason: { kind: 'hungUp' } } });
    core.sendJson(1, { event: 'pty-exit:t1', target: 'win-2', payload: { reason: { kind: 'ptyFailed' } } });
    core.sendJson(1, { event: 'pty-exit:t1', target: null, payload: { reason: 'gone' } });
    core.sendJson(1, { event: 'pty-exit:t2', target: null, payload: { reason: { kind: 'ptyFailed' } } });
    await settle();
    stop();
    expect(seen).toEqual([{ kind: 'hungUp' }]);
  });

  it('answer quit requests, a failing step still accepting, two at once both answered', async () => {
    await connect(core);
    const answered = firstValueFrom(
      TestBed.inject(AppWindowService)
        .answerQuitRequests((phase) => {
          if (phase === 'persist') throw new Error('disk full');
          return false;
        })
        .pipe(take(2), toArray()),
    );
    await settle();
    core.sendJson(1, { event: 'velto-prepare-quit', target: 'main', payload: { requestId: 1, phase: 'confirm' } });
    core.sendJson(1, { event: 'velto-prepare-quit', target: 'main', payload: { requestId: 2, phase: 'persist' } });
    await answered;
    const quitCalls = core.calls.filter((call) => call.cmd.startsWith('window_'));
    expect(quitCalls).toHaveLength(4);
    expect(quitCalls.map((call) => [call.cmd, call.args])).toEqual(
      expect.arrayContaining([
        ['window_receive_quit', { requestId: 1 }],
        ['window_receive_quit', { requestId: 2 }],
        ['window_answer_quit', { requestId: 1, accepted: false }],
        ['window_answer_quit', { requestId: 2, accepted: true }],
      ]),
    );
  });
});
