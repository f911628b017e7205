// Proves the bridge end to end: one command round trip, one event and one channel with a JSON and a binary
// message. Plain class over the bridge so that it runs against a fake core in tests.

import { signal } from '@angular/core';
import * as z from 'zod/mini';
import { CoreBridge } from '../bridge/core-bridge';

export type StepState = 'waiting' | 'passed' | 'failed';

export interface ProbeSteps {
  command: StepState;
  event: StepState;
  channel: StepState;
}

const echoReply = z.object({ echo: z.string(), window: z.string() });
const checkEvent = z.object({ window: z.string(), token: z.string() });
const channelText = z.object({ seq: z.number(), text: z.string() });

const BINARY_LENGTH = 256;

export class BridgeProbe {
  readonly steps = signal<ProbeSteps>({ command: 'waiting', event: 'waiting', channel: 'waiting' });
  readonly product = signal('');
  readonly detail = signal('');

  constructor(
    private readonly bridge: CoreBridge,
    private readonly timeoutMs = 10_000,
  ) {}

  async run(): Promise<void> {
    void this.readProduct();
    const token = crypto.randomUUID();
    const eventSeen = new Promise<boolean>((resolve) => {
      const stop = this.bridge.listen('bridge-check', (event) => {
        const parsed = checkEvent.safeParse(event.payload);
        if (!parsed.success) return;
        stop();
        resolve(parsed.data.token === token && parsed.data.window === this.bridge.label);
      });
    });
    const channel = this.bridge.channel();
    let jsonOk = false;
    let bytesOk = false;
    const channelDone = new Promise<boolean>((resolve) => {
      channel.onmessage = (message) => {
        if (message instanceof Uint8Array) {
          bytesOk = message.length === BINARY_LENGTH && message.every((byte, index) => byte === index);
        } else {
          const parsed = channelText.safeParse(message);
          jsonOk = parsed.success && parsed.data.seq === 1 && parsed.data.text === token;
        }
      };
      channel.onend = () => resolve(jsonOk && bytesOk);
    });
    try {
      await this.bridge.connect();
      const reply = echoReply.parse(await this.bridge.invoke('bridge_check', { text: token, onData: channel }));
      this.mark('command', reply.echo === token && reply.window === this.bridge.label);
    } catch (error: unknown) {
      this.mark('command', false);
      this.detail.set(describe(error));
      channel.close();
      this.mark('event', false);
      this.mark('channel', false);
      return;
    }
    const [event, streamed] = await Promise.all([this.bounded(eventSeen), this.bounded(channelDone)]);
    this.mark('event', event);
    this.mark('channel', streamed);
  }

  passed(): boolean {
    const steps = this.steps();
    return steps.command === 'passed' && steps.event === 'passed' && steps.channel === 'passed';
  }

  private async readProduct(): Promise<void> {
    try {
      const [name, version] = await Promise.all([this.bridge.invoke<string>('plugin:app|name'), this.bridge.invoke<string>('plugin:app|version')]);
      this.product.set(`${name} ${version}`);
    } catch {
      this.product.set('');
    }
  }

  private bounded(done: Promise<boolean>): Promise<boolean> {
    return Promise.race([done, new Promise<boolean>((resolve) => setTimeout(() => resolve(false), this.timeoutMs))]);
  }

  private mark(step: keyof ProbeSteps, ok: boolean): void {
    this.steps.update((steps) => ({ ...steps, [step]: ok ? 'passed' : 'failed' }));
  }
}

function describe(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return JSON.stringify(error);
}
