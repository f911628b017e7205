import { CallMessage } from './core-bridge';
import { CoreBridge } from './core-bridge';
import { LinkTransport, PageLink, WholeFrames } from './link-transport';
import { u32 } from '../testing/fake-core';

// The page extension's side as the page sees it: what the page sent, and the callbacks to play the core with.
class FakeLink implements PageLink {
  readonly sent: Uint8Array[] = [];
  opened?: string;
  openable = true;
  sendable = true;
  onBytes?: (bytes: Uint8Array) => void;
  onClosed?: () => void;

  open(page: string, onBytes: (bytes: Uint8Array) => void, onClosed: () => void): boolean {
    if (!this.openable) return false;
    this.opened = page;
    this.onBytes = onBytes;
    this.onClosed = onClosed;
    return true;
  }

  send(frame: Uint8Array): boolean {
    if (!this.sendable) return false;
    this.sent.push(frame.slice());
    return true;
  }

  close(): void {
    this.onBytes = undefined;
  }

  frame(kind: number, body: number[]): void {
    const size = body.length + 1;
    this.onBytes!(Uint8Array.from([...u32(size), kind, ...body]));
  }

  reply(id: number, envelope: unknown): void {
    this.frame(5, [...u32(id), ...new TextEncoder().encode(JSON.stringify(envelope))]);
  }

  // The calls the page wrote, as the core reads them.
  calls(): { id: number; cmd: string; args: unknown }[] {
    return this.sent.map((frame) => {
      const view = new DataView(frame.buffer, frame.byteOffset, frame.byteLength);
      expect(view.getUint32(0, true)).toBe(frame.length - 4);
      expect(frame[4]).toBe(17);
      return JSON.parse(new TextDecoder().decode(frame.subarray(5)));
    });
  }
}

// Lets the ports' messages and the promises after them run.
const settle = () => new Promise((resolve) => setTimeout(resolve, 10));

describe('LinkTransport', () => {
  let link: FakeLink;
  let posted: CallMessage[];
  let fetched: string[];
  let transport: LinkTransport;

  beforeEach(() => {
    link = new FakeLink();
    posted = [];
    fetched = [];
    transport = new LinkTransport(
      'main',
      (message) => {
        posted.push(message);
        return Promise.resolve(JSON.stringify({ ok: true, value: 'posted' }));
      },
      (page) => {
        fetched.push(page);
        return Promise.resolve(new ReadableStream<Uint8Array>({ start: (c) => c.enqueue(Uint8Array.from([1, 0, 0, 0, 0])) }));
      },
      link,
    );
  });

  it('carries the stream and the terminal input once the core greets, and answers calls from reply frames', async () => {
    const bridge = new CoreBridge(transport, 'page-1');
    const connected = bridge.connect();
    expect(link.opened).toBe('page-1');
    link.frame(0, []);
    await connected;
    expect(transport.linked).toBe(true);

    const seen: unknown[] = [];
    bridge.listen('pty-exit:t1', (event) => seen.push(event.payload));
    const write = bridge.invoke('pty_write', { terminalId: 't1', data: 'ls\r' });
    const resize = bridge.invoke('pty_resize', { terminalId: 't1', size: { cols: 80, rows: 24 } });
    const other = bridge.invoke('pty_spawn', { options: {} });
    expect(link.calls()).toEqual([
      { id: 1, cmd: 'pty_write', args: { terminalId: 't1', data: 'ls\r' } },
      { id: 2, cmd: 'pty_resize', args: { terminalId: 't1', size: { cols: 80, rows: 24 } } },
    ]);
    expect(posted.map((message) => message.cmd)).toEqual(['pty_spawn']);
    await expect(other).resolves.toBe('posted');

    // Answers come in the stream's order with its events; a rejection reaches its caller.
    link.reply(2, { ok: false, error: { code: 'sessionNotFound', message: 'No session runs under t1' } });
    link.frame(1, [...new TextEncoder().encode(JSON.stringify({ event: 'pty-exit:t1', target: null, payload: 'gone' }))]);
    link.reply(1, { ok: true, value: null });
    await expect(resize).rejects.toEqual({ code: 'sessionNotFound', message: 'No session runs under t1' });
    await expect(write).resolves.toBeNull();
    expect(seen).toEqual(['gone']);
  });

  it('uses the web view stream and messages when no link can be opened', async () => {
    link.openable = false;
    const stream = await transport.openStream('page-1');
    expect(fetched).toEqual(['page-1']);
    expect((await stream.getReader().read()).value).toEqual(Uint8Array.from([1, 0, 0, 0, 0]));
    await transport.post({ page: 'page-1', cmd: 'pty_write', args: {} });
    expect(posted.map((message) => message.cmd)).toEqual(['pty_write']);
    expect(link.sent).toEqual([]);
  });

  it('falls back to the web view stream when the core closes the link without greeting', async () => {
    const opening = transport.openStream('page-1');
    link.onClosed!();
    await opening;
    expect(fetched).toEqual(['page-1']);
    expect(transport.linked).toBe(false);
  });

  it('goes on with the web view stream once a greeted link closes, without the frame it cut, and posts what follows', async () => {
    const event = (name: string) => {
      const body = [...new TextEncoder().encode(JSON.stringify({ event: name, target: null, payload: null }))];
      return [...u32(body.length + 1), 1, ...body];
    };
    let fetched: ReadableStreamDefaultController<Uint8Array> | undefined;
    transport = new LinkTransport(
      'main',
      (message) => {
        posted.push(message);
        return Promise.resolve(JSON.stringify({ ok: true, value: null }));
      },
      () => Promise.resolve(new ReadableStream<Uint8Array>({ start: (c) => (fetched = c) })),
      link,
    );
    const bridge = new CoreBridge(transport, 'page-1');
    const seen: string[] = [];
    for (const name of ['a', 'b', 'c']) bridge.listen(name, () => seen.push(name));
    const connected = bridge.connect();
    link.frame(0, []);
    await connected;
    const waiting = transport.post({ page: 'page-1', cmd: 'pty_ack', args: { seq: 1 } });
    const b = event('b');
    link.onBytes!(Uint8Array.from([...event('a'), ...b.slice(0, 7)]));
    link.onClosed!();
    await expect(waiting).rejects.toThrow(/closed/);
    await settle();
    fetched!.enqueue(Uint8Array.from([1, 0, 0, 0, 0, ...event('c')]));
    await settle();
    expect(seen).toEqual(['a', 'c']);
    await transport.post({ page: 'page-1', cmd: 'pty_ack', args: { seq: 2 } });
    expect(posted.map((message) => message.args)).toEqual([{ seq: 2 }]);
  });

  it("hands a greeted link's frames to the bridge within the link's callback", async () => {
    const bridge = new CoreBridge(transport, 'page-1');
    const seen: unknown[] = [];
    bridge.listen('pty-exit:t1', (event) => seen.push(event.payload));
    const connected = bridge.connect();
    link.frame(0, []);
    await connected;
    link.frame(1, [...new TextEncoder().encode(JSON.stringify({ event: 'pty-exit:t1', target: null, payload: 'gone' }))]);
    expect(seen).toEqual(['gone']);
  });

  it('posts a call that the link no longer takes', async () => {
    const opening = transport.openStream('page-1');
    link.frame(0, []);
    await opening;
    link.sendable = false;
    await expect(transport.post({ page: 'page-1', cmd: 'pty_replayed', args: {} })).resolves.toContain('posted');
    expect(posted.map((message) => message.cmd)).toEqual(['pty_replayed']);
  });

  it('hands the bytes on at once, and the end of the link only after them', async () => {
    const opening = transport.openStream('page-1');
    link.frame(0, []);
    expect(transport.linked).toBe(true);
    const reader = (await opening).getReader();
    expect((await reader.read()).value).toEqual(Uint8Array.from([1, 0, 0, 0, 0]));
    link.frame(2, [7]);
    link.onClosed!();
    expect(transport.linked).toBe(true);
    expect((await reader.read()).value).toEqual(Uint8Array.from([2, 0, 0, 0, 2, 7]));
    await settle();
    expect(transport.linked).toBe(false);
  });

  it('posts a call whose send ends the link, before the end is handled', async () => {
    const opening = transport.openStream('page-1');
    link.frame(0, []);
    await opening;
    link.send = () => {
      link.onClosed!();
      return false;
    };
    await expect(transport.post({ page: 'page-1', cmd: 'pty_write', args: {} })).resolves.toContain('posted');
    expect(posted.map((message) => message.cmd)).toEqual(['pty_write']);
  });
});

describe('WholeFrames', () => {
  it('hands on every frame once and whole, wherever the chunks cut them', () => {
    const frames = [Uint8Array.from([...u32(1), 0]), Uint8Array.from([...u32(6), 3, 1, 2, 3, 4, 5]), Uint8Array.from([...u32(3), 2, 9, 9])];
    const bytes = Uint8Array.from(frames.flatMap((frame) => [...frame]));
    const ends = new Set([5, 15, 22]);
    for (let first = 0; first <= bytes.length; first++) {
      for (let second = first; second <= bytes.length; second++) {
        const cutter = new WholeFrames();
        const out: number[] = [];
        for (const chunk of [bytes.subarray(0, first), bytes.subarray(first, second), bytes.subarray(second)]) {
          for (const whole of cutter.take(chunk)) {
            out.push(...whole);
            expect(ends.has(out.length)).toBe(true);
          }
        }
        expect(out).toEqual([...bytes]);
      }
    }
  });
});
