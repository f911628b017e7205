import { Channel } from './channel';
import { nextTask } from './next-task';
import { AckScheduler, GAP_TIMEOUT_MS, OrderedChannelReceiver, OutputFrame, parseOutputFrame, QUIET_TURN_BYTES } from './output-receiver';

const WRITE_SLICE = 128 * 1024;

function frame(seq: number, kind = 0, bytes: number[] = [seq & 0xff], size = { cols: 80, rows: 24 }): Uint8Array {
  const head = [seq & 0xff, (seq >>> 8) & 0xff, (seq >>> 16) & 0xff, seq >>> 24, kind];
  const sized = kind === 0 ? [] : [size.cols & 0xff, size.cols >> 8, size.rows & 0xff, size.rows >> 8];
  return Uint8Array.from([...head, ...sized, ...bytes]);
}

class Fixture {
  readonly released: number[] = [];
  readonly channel = new Channel<unknown>(7, (id) => this.released.push(id));
  readonly frames: number[] = [];
  readonly gaps: [number, number][] = [];
  readonly receiver = new OrderedChannelReceiver(
    this.channel,
    (f: OutputFrame) => this.frames.push(f.seq),
    (from, to) => this.gaps.push([from, to]),
  );

  send(...seqs: number[]): void {
    seqs.forEach((seq) => this.channel.onmessage(frame(seq)));
  }

  // Moves the receiver's next sequence number to `seq` by handing it every frame up to it at once.
  startAt(seq: number): void {
    (this.receiver as unknown as { nextSeq: number }).nextSeq = seq;
  }
}

describe('parseOutputFrame', () => {
  const cases: { name: string; message: Uint8Array; expected: Partial<OutputFrame> | undefined }[] = [
    { name: 'live output', message: frame(5, 0, [104, 105]), expected: { seq: 5, data: Uint8Array.from([104, 105]) } },
    {
      name: 'a replayed piece',
      message: frame(1, 1, [33], { cols: 100, rows: 30 }),
      expected: { seq: 1, data: Uint8Array.from([33]), replayed: { size: { cols: 100, rows: 30 }, last: false } },
    },
    {
      name: 'the last replayed piece',
      message: frame(2, 2, [], { cols: 300, rows: 2 }),
      expected: { seq: 2, data: new Uint8Array(), replayed: { size: { cols: 300, rows: 2 }, last: true } },
    },
    {
      name: 'an unknown kind reads as a replayed piece',
      message: frame(3, 9, [1]),
      expected: { seq: 3, data: Uint8Array.from([1]), replayed: { size: { cols: 80, rows: 24 }, last: false } },
    },
    {
      name: 'a resize of 9 bytes',
      message: frame(4, 3, [], { cols: 120, rows: 40 }),
      expected: { seq: 4, data: new Uint8Array(), resized: { cols: 120, rows: 40 } },
    },
    { name: 'a resize of 8 bytes', message: frame(4, 3).subarray(0, 8), expected: undefined },
    { name: 'four bytes', message: Uint8Array.from([0, 0, 0, 0]), expected: undefined },
    { name: 'the highest sequence number', message: frame(0xffffffff), expected: { seq: 0xffffffff } },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const parsed = parseOutputFrame(c.message);
      if (c.expected === undefined) expect(parsed).toBeUndefined();
      else expect(parsed).toMatchObject(c.expected);
    });
  }
});

describe('OrderedChannelReceiver', () => {
  afterEach(() => vi.useRealTimers());

  it('hands frames on in sequence order whatever order they arrive in', () => {
    const f = new Fixture();
    f.send(0, 2, 1, 5, 4, 3);
    expect(f.frames).toEqual([0, 1, 2, 3, 4, 5]);
    expect(f.gaps).toEqual([]);
  });

  it('drops frames behind the next sequence number and malformed messages', () => {
    const f = new Fixture();
    f.send(0, 1, 0);
    f.channel.onmessage(Uint8Array.from([2, 0]));
    f.channel.onmessage({ json: true });
    f.startAt(5);
    f.send(3);
    expect(f.frames).toEqual([0, 1]);
  });

  it('keeps frame 0 after 4294967295 as the next one', () => {
    const f = new Fixture();
    f.startAt(0xffffffff);
    f.send(0, 0xffffffff, 1);
    expect(f.frames).toEqual([0xffffffff, 0, 1]);
  });

  it('skips a gap after three seconds to the nearest pending frame and waits again for the next', () => {
    vi.useFakeTimers();
    const f = new Fixture();
    f.startAt(5);
    f.send(9, 7);
    vi.advanceTimersByTime(GAP_TIMEOUT_MS - 1);
    f.send(10);
    expect(f.frames).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(f.gaps).toEqual([[5, 7]]);
    expect(f.frames).toEqual([7]);
    vi.advanceTimersByTime(GAP_TIMEOUT_MS);
    expect(f.gaps).toEqual([
      [5, 7],
      [8, 9],
    ]);
    expect(f.frames).toEqual([7, 9, 10]);
  });

  it('reports no gap when the missing frame arrives in time', () => {
    vi.useFakeTimers();
    const f = new Fixture();
    f.send(0, 2);
    vi.advanceTimersByTime(GAP_TIMEOUT_MS - 1);
    f.send(1);
    vi.advanceTimersByTime(GAP_TIMEOUT_MS * 2);
    expect(f.frames).toEqual([0, 1, 2]);
    expect(f.gaps).toEqual([]);
  });

  it('skips a gap across the wrap to the frame nearest ahead', () => {
    vi.useFakeTimers();
    const f = new Fixture();
    f.startAt(0xfffffffe);
    f.send(1, 0xffffffff);
    vi.advanceTimersByTime(GAP_TIMEOUT_MS);
    expect(f.gaps).toEqual([[0xfffffffe, 0xffffffff]]);
    vi.advanceTimersByTime(GAP_TIMEOUT_MS);
    expect(f.frames).toEqual([0xffffffff, 1]);
  });

  it('stops at the channel end: later frames and pending ones are dropped, the timer is off', () => {
    vi.useFakeTimers();
    const f = new Fixture();
    f.send(0, 2);
    f.channel.onend();
    f.send(1);
    vi.advanceTimersByTime(GAP_TIMEOUT_MS);
    expect(f.frames).toEqual([0]);
    expect(f.gaps).toEqual([]);
    expect(f.released).toEqual([7]);
    expect(f.receiver.isClosed).toBe(true);
    expect(JSON.stringify({ onData: f.receiver })).toBe('{"onData":"__CHANNEL__:7"}');
  });
});

describe('AckScheduler', () => {
  const turn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

  it('sends one acknowledgement per turn with the highest sequence number parsed', async () => {
    const sent: number[] = [];
    const scheduler = new AckScheduler((seq) => sent.push(seq));
    for (let seq = 0; seq < 10; seq++) scheduler.parsed(seq);
    scheduler.parsed(4);
    await turn();
    scheduler.parsed(9);
    await turn();
    scheduler.parsed(10);
    await turn();
    expect(sent).toEqual([9, 10]);
  });

  it('sends behind a microtask queued after the parse, in the same turn', async () => {
    const order: string[] = [];
    const scheduler = new AckScheduler((seq) => order.push(`ack ${seq}`));
    scheduler.parsed(3);
    queueMicrotask(() => order.push('drawn'));
    await turn();
    expect(order).toEqual(['drawn', 'ack 3']);
  });

  it('follows the frames across the wrap of the sequence numbers', async () => {
    const sent: number[] = [];
    const scheduler = new AckScheduler((seq) => sent.push(seq));
    scheduler.parsed(0xfffffffe);
    await turn();
    scheduler.parsed(0xffffffff);
    scheduler.parsed(0);
    await turn();
    scheduler.parsed(1);
    await turn();
    expect(sent).toEqual([0xfffffffe, 0, 1]);
  });

  describe('by how much a turn parsed', () => {
    const microtasks = async () => {
      for (let i = 0; i < 5; i++) await Promise.resolve();
    };
    const cases: { name: string; parses: [seq: number, bytes: number][]; inTurn: number[] }[] = [
      { name: "a key's echo waits for a task of its own", parses: [[3, 2]], inTurn: [] },
      {
        name: 'small parses of one turn go out together later',
        parses: [
          [1, 5],
          [2, 5],
        ],
        inTurn: [],
      },
      { name: "a flood's slice goes out in its turn", parses: [[3, WRITE_SLICE]], inTurn: [3] },
      {
        name: 'small parses that add up to a flood go out in their turn',
        parses: [
          [1, QUIET_TURN_BYTES - 1],
          [2, 1],
        ],
        inTurn: [2],
      },
    ];
    for (const { name, parses, inTurn } of cases) {
      it(name, async () => {
        const sent: number[] = [];
        const scheduler = new AckScheduler((seq) => sent.push(seq));
        for (const [seq, bytes] of parses) scheduler.parsed(seq, bytes);
        await microtasks();
        expect(sent).toEqual(inTurn);
        await nextTask();
        expect(sent).toEqual([parses[parses.length - 1][0]]);
      });
    }
  });

  it('starts again at 0 after a restart and sends nothing once stopped', async () => {
    const sent: number[] = [];
    const scheduler = new AckScheduler((seq) => sent.push(seq));
    scheduler.parsed(50);
    await turn();
    scheduler.restart();
    scheduler.parsed(0);
    await turn();
    scheduler.parsed(1);
    scheduler.stop();
    await turn();
    expect(sent).toEqual([50, 0]);
  });
});
