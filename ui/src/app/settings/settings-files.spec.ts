import { CoreBridge } from '../bridge/core-bridge';
import { useCoreBridge } from '../bridge/ipc';
import { FakeCore, settle } from '../testing/fake-core';
import { FileChange, windowShellFiles } from './settings-files';
import { connectedBridge } from './testing/connected-bridge';

// A core whose file-system plugin keeps files in memory and replaces a file only while it holds the expected text.
function fakeFileCore() {
  const core = new FakeCore();
  const files = new Map<string, string>();
  let watchChannel: number | undefined;
  core.answer = (message) => {
    const args = message.args as Record<string, unknown>;
    const path = String(args['path'] ?? '');
    switch (message.cmd) {
      case 'plugin:fs|exists':
        return { ok: true, value: files.has(path) };
      case 'plugin:fs|read_text_file':
        return files.has(path) ? { ok: true, value: files.get(path) } : { ok: false, error: 'No such file or directory (os error 2)' };
      case 'plugin:fs|mkdir':
        return { ok: true, value: null };
      case 'plugin:fs|replace_text_file': {
        const current = files.get(path) ?? null;
        if (current !== args['expected']) return { ok: true, value: { replaced: false, current } };
        files.set(path, String(args['contents']));
        return { ok: true, value: { replaced: true, current: null } };
      }
      case 'plugin:fs|watch':
        watchChannel = Number(String(args['onEvent']).split(':')[1]);
        return { ok: true, value: 42 };
      default:
        return { ok: true, value: null };
    }
  };
  return { core, files, channel: () => watchChannel };
}

describe('the settings file through the window shell', () => {
  afterEach(() => useCoreBridge(undefined));

  it('calls the file-system plugin with its arguments', async () => {
    const { core, files } = fakeFileCore();
    useCoreBridge(new CoreBridge(core, 'p'));
    const fs = windowShellFiles();
    await fs.makeDirectory('/h/.velto');
    expect(await fs.exists('/h/.velto/velto.config')).toBe(false);
    expect(await fs.replaceText('/h/.velto/velto.config', 'a = 1\n', null)).toEqual({ replaced: true, current: null });
    expect(await fs.replaceText('/h/.velto/velto.config', 'a = 2\n', null)).toEqual({ replaced: false, current: 'a = 1\n' });
    expect(await fs.readText('/h/.velto/velto.config')).toBe('a = 1\n');
    expect(files.size).toBe(1);
    expect(core.calls.map((call) => [call.cmd, call.args])).toEqual([
      ['plugin:fs|mkdir', { path: '/h/.velto', options: { recursive: true } }],
      ['plugin:fs|exists', { path: '/h/.velto/velto.config' }],
      ['plugin:fs|replace_text_file', { path: '/h/.velto/velto.config', contents: 'a = 1\n', expected: null }],
      ['plugin:fs|replace_text_file', { path: '/h/.velto/velto.config', contents: 'a = 2\n', expected: null }],
      ['plugin:fs|read_text_file', { path: '/h/.velto/velto.config' }],
    ]);
  });

  it('watches over a channel and closes the watch resource', async () => {
    const { core, channel } = fakeFileCore();
    await connectedBridge(core);
    const changes: FileChange[] = [];
    const stop = await windowShellFiles().watch('/h/velto.config', 1000, (change) => changes.push(change));
    expect(core.calls.at(-1)?.args).toEqual({ paths: ['/h/velto.config'], options: { recursive: false, delayMs: 1000 }, onEvent: `__CHANNEL__:${channel()}` });
    // The plugin names the kind of a change "type"; kinds the settings do not know are "other".
    core.sendJson(2, { type: 'create', paths: ['/h/velto.config'] }, channel());
    core.sendJson(2, { type: 'rename', paths: ['/h/a', '/h/b'] }, channel());
    await settle();
    stop();
    await settle();
    core.sendJson(2, { type: 'modify', paths: ['/h/velto.config'] }, channel());
    await settle();
    expect(changes).toEqual([
      { kind: 'create', paths: ['/h/velto.config'] },
      { kind: 'other', paths: ['/h/a', '/h/b'] },
    ]);
    expect(core.calls.at(-1)).toMatchObject({ cmd: 'plugin:resources|close', args: { rid: 42 } });
  });
});
