import { firstValueFrom, Subject } from 'rxjs';
import { CoreBridge } from './core-bridge';
import { fromListener } from './ipc';
import { FakeCore, settle, u32 } from '../testing/fake-core';

describe('CoreBridge', () => {
  let core: FakeCore;
  let bridge: CoreBridge;

  beforeEach(async () => {
    core = new FakeCore();
    bridge = new CoreBridge(core, 'page-1');
    const connected = bridge.connect();
    await settle();
    core.send(0, new Uint8Array());
    await connected;
  });

  it('sends the page id, command and arguments with channels as their id text', async () => {
    const channel = bridge.channel();
    core.answer = () => ({ ok: true, value: { echoed: true } });
    await expect(bridge.invoke('pty_spawn', { options: { terminal_id: 't1' }, onData: channel })).resolves.toEqual({ echoed: true });
    expect(core.calls).toEqual([{ page: 'page-1', cmd: 'pty_spawn', args: { options: { terminal_id: 't1' }, onData: `__CHANNEL__:${channel.id}` } }]);
  });

  it('rejects with the error value the core sent', async () => {
    core.answer = () => ({ ok: false, error: { code: 'sessionNotFound', message: 'No session runs under t1' } });
    await expect(bridge.invoke('pty_write', {})).rejects.toEqual({ code: 'sessionNotFound', message: 'No session runs under t1' });
    core.answer = () => 'not an envelope';
    await expect(bridge.invoke('x')).rejects.toThrow();
  });

  it('sends raw bytes as Base64', async () => {
    await bridge.invokeBytes('save', Uint8Array.from([0, 255, 1]));
    expect(core.calls[0]).toEqual({ page: 'page-1', cmd: 'save', bytes: 'AP8B' });
  });

  it('delivers events by name, with their target', async () => {
    const seen: unknown[] = [];
    const stop = bridge.listen('pty-exit:t1', (event) => seen.push(event));
    core.sendJson(1, { event: 'pty-exit:t1', target: 'main', payload: { reason: { kind: 'hungUp' } } });
    core.sendJson(1, { event: 'other', target: null, payload: 1 });
    core.sendJson(1, { event: 7 });
    await settle();
    stop();
    core.sendJson(1, { event: 'pty-exit:t1', target: null, payload: 2 });
    await settle();
    expect(seen).toEqual([{ event: 'pty-exit:t1', target: 'main', payload: { reason: { kind: 'hungUp' } } }]);
  });

  it('hands the events of kept names that came before to a listener from the start, and only those', async () => {
    const early = new CoreBridge(core, 'page-2', ['cli-action']);
    const connected = early.connect();
    await settle();
    core.send(0, new Uint8Array());
    await connected;
    const observed: unknown[] = [];
    early.listen('cli-action', (event) => observed.push(event.payload));
    core.sendJson(1, { event: 'cli-action', target: 'main', payload: 'send_text:hello' });
    core.sendJson(1, { event: 'cli-action', target: 'main', payload: 'new_tab' });
    core.sendJson(1, { event: 'other', target: null, payload: 1 });
    await settle();
    const fromStart: unknown[] = [];
    const others: unknown[] = [];
    early.listenFromStart('cli-action', (event) => fromStart.push(event.payload));
    early.listenFromStart('other', (event) => others.push(event.payload));
    expect(fromStart).toEqual(['send_text:hello', 'new_tab']);
    core.sendJson(1, { event: 'cli-action', target: 'main', payload: 'copy' });
    await settle();
    expect(fromStart).toEqual(['send_text:hello', 'new_tab', 'copy']);
    // A listener that was there all along heard each once.
    expect(observed).toEqual(['send_text:hello', 'new_tab', 'copy']);
    expect(others).toEqual([]);
  });

  it('delivers channel messages in order until the channel ends or is closed', async () => {
    const first = bridge.channel<{ n: number }>();
    const second = bridge.channel();
    const got: unknown[] = [];
    let ended = false;
    first.onmessage = (message) => got.push(message);
    first.onend = () => (ended = true);
    second.onmessage = (message) => got.push(['second', message]);
    core.sendJson(2, { n: 1 }, first.id);
    core.send(3, Uint8Array.from([...u32(first.id), 9, 8, 7]));
    core.send(4, Uint8Array.from(u32(first.id)));
    core.sendJson(2, { n: 2 }, first.id);
    second.close();
    core.sendJson(2, 'dropped', second.id);
    await settle();
    expect(got).toEqual([{ n: 1 }, Uint8Array.from([9, 8, 7])]);
    expect(ended).toBe(true);
  });
});

describe('fromListener', () => {
  it('unregisters a listener whose registration resolves after the unsubscription', async () => {
    let resolveRegistration: (unlisten: () => void) => void = () => undefined;
    const unlisten = vi.fn();
    const stream = fromListener<number>(() => new Promise((resolve) => (resolveRegistration = resolve)));
    stream.subscribe().unsubscribe();
    resolveRegistration(unlisten);
    await settle();
    expect(unlisten).toHaveBeenCalledTimes(1);
  });

  it('emits the initial read, then what the listener emits, and swallows unlisten errors', async () => {
    const emitters = new Subject<number>();
    const stream = fromListener<number>(
      async (emit) => {
        const subscription = emitters.subscribe(emit);
        return () => {
          subscription.unsubscribe();
          throw new Error('already gone');
        };
      },
      async () => 1,
    );
    const values: number[] = [];
    const subscription = stream.subscribe((value) => values.push(value));
    await settle();
    emitters.next(2);
    expect(() => subscription.unsubscribe()).not.toThrow();
    emitters.next(3);
    expect(values).toEqual([1, 2]);
    await expect(firstValueFrom(fromListener<number>(() => Promise.reject(new Error('no'))))).rejects.toThrow('no');
  });
});
