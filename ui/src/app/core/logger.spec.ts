import { CoreBridge } from '../bridge/core-bridge';
import { useCoreBridge } from '../bridge/ipc';
import { FakeCore, settle } from '../testing/fake-core';
import { Logger, writeToConsole } from './logger';

describe('Logger', () => {
  afterEach(() => {
    useCoreBridge(undefined);
    vi.restoreAllMocks();
  });

  it('shows the log stream on the console by level, without colour sequences', () => {
    const info = vi.spyOn(console, 'info').mockImplementation(() => undefined);
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    writeToConsole({ level: 3, message: '\u001b[32mready\u001b[0m' });
    writeToConsole({ level: 5, message: 'broken' });
    expect(info).toHaveBeenCalledWith('ready');
    expect(error).toHaveBeenCalledWith('broken');
    expect(() => writeToConsole({ level: 9, message: 'x' })).toThrow('unknown log level 9');
  });

  it('sends records with their context to the log plugin, and to the console when the shell has none', async () => {
    const core = new FakeCore();
    useCoreBridge(new CoreBridge(core, 'page-1'));
    const logger = new Logger();
    logger.warn('Quit step failed', { phase: 'persist', count: 2 });
    await settle();
    expect(core.calls.map((call) => call.cmd)).toEqual(['plugin:log|log']);
    expect(core.calls[0].args).toMatchObject({ level: 4, message: 'Quit step failed', keyValues: { phase: 'persist', count: '2' } });

    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    core.answer = (message) => ({ ok: false, error: `Command ${message.cmd} not found` });
    logger.warn('first');
    await settle();
    logger.warn('second');
    await settle();
    expect(warn.mock.calls.map((call) => call[0])).toEqual(['first', 'second']);
    expect(core.calls.filter((call) => call.cmd === 'plugin:log|log')).toHaveLength(2);
  });

  it('never fails its caller, also outside a Velto window', () => {
    const logger = new Logger();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(() => logger.error('no bridge')).not.toThrow();
  });
});
