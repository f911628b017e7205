// A core for tests of the page's side of the bridge: answers calls with a handler and writes frames to the
// page's stream.

import { CallMessage, CoreTransport } from '../bridge/core-bridge';

export class FakeCore implements CoreTransport {
  readonly label = 'main';
  readonly calls: CallMessage[] = [];
  answer: (message: CallMessage) => unknown = () => ({ ok: true, value: null });
  private controller?: ReadableStreamDefaultController<Uint8Array>;

  post(message: CallMessage): Promise<string> {
    this.calls.push(message);
    return Promise.resolve(JSON.stringify(this.answer(message)));
  }

  openStream(): Promise<ReadableStream<Uint8Array>> {
    return Promise.resolve(new ReadableStream<Uint8Array>({ start: (controller) => (this.controller = controller) }));
  }

  send(kind: number, body: Uint8Array): void {
    const size = body.length + 1;
    this.controller!.enqueue(Uint8Array.from([size & 0xff, (size >> 8) & 0xff, (size >> 16) & 0xff, size >>> 24, kind, ...body]));
  }

  sendJson(kind: number, value: unknown, channel?: number): void {
    const text = new TextEncoder().encode(JSON.stringify(value));
    this.send(kind, channel === undefined ? text : Uint8Array.from([...u32(channel), ...text]));
  }
}

export function u32(value: number): number[] {
  return [value & 0xff, (value >> 8) & 0xff, (value >> 16) & 0xff, value >>> 24];
}

export const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
