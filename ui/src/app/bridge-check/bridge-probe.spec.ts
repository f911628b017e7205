import { CoreBridge } from '../bridge/core-bridge';
import { FakeCore, settle, u32 } from '../testing/fake-core';
import { BridgeProbe } from './bridge-probe';

async function connected(core: FakeCore): Promise<CoreBridge> {
  const bridge = new CoreBridge(core, 'page-1');
  const greeted = bridge.connect();
  await settle();
  core.send(0, new Uint8Array());
  await greeted;
  return bridge;
}

describe('BridgeProbe', () => {
  it('passes when the reply, the event and both channel messages arrive', async () => {
    const core = new FakeCore();
    core.answer = (message) => {
      if (message.cmd === 'plugin:app|name') return { ok: true, value: 'Velto' };
      if (message.cmd === 'plugin:app|version') return { ok: true, value: '0.5.1' };
      const args = message.args as { text: string; onData: string };
      const channel = Number(args.onData.split(':')[1]);
      setTimeout(() => {
        core.sendJson(2, { seq: 1, text: args.text }, channel);
        core.send(3, Uint8Array.from([...u32(channel), ...Array.from({ length: 256 }, (_, i) => i)]));
        core.send(4, Uint8Array.from(u32(channel)));
        core.sendJson(1, { event: 'bridge-check', target: 'main', payload: { window: 'main', token: args.text } });
      });
      return { ok: true, value: { echo: args.text, window: 'main' } };
    };
    const probe = new BridgeProbe(await connected(core), 1000);
    await probe.run();
    expect(probe.steps()).toEqual({ command: 'passed', event: 'passed', channel: 'passed' });
    expect(probe.product()).toBe('Velto 0.5.1');
  });

  it('fails every step and shows why when the core lacks the command', async () => {
    const core = new FakeCore();
    core.answer = (message) => ({ ok: false, error: `Command ${message.cmd} not found` });
    const probe = new BridgeProbe(await connected(core), 1000);
    await probe.run();
    expect(probe.steps()).toEqual({ command: 'failed', event: 'failed', channel: 'failed' });
    expect(probe.detail()).toBe('Command bridge_check not found');
  });

  it('fails the channel when a byte is wrong', async () => {
    const core = new FakeCore();
    core.answer = (message) => {
      if (message.cmd !== 'bridge_check') return { ok: true, value: '' };
      const args = message.args as { text: string; onData: string };
      const channel = Number(args.onData.split(':')[1]);
      setTimeout(() => {
        core.sendJson(2, { seq: 1, text: args.text }, channel);
        core.send(3, Uint8Array.from([...u32(channel), ...Array.from({ length: 256 }, (_, i) => (i === 9 ? 0 : i))]));
        core.send(4, Uint8Array.from(u32(channel)));
        core.sendJson(1, { event: 'bridge-check', target: 'main', payload: { window: 'main', token: args.text } });
      });
      return { ok: true, value: { echo: args.text, window: 'main' } };
    };
    const probe = new BridgeProbe(await connected(core), 1000);
    await probe.run();
    expect(probe.steps()).toEqual({ command: 'passed', event: 'passed', channel: 'failed' });
  });
});
