import { Frame, FrameDecoder } from './frame-decoder';

function frame(kind: number, body: number[]): number[] {
  const size = body.length + 1;
  return [size & 0xff, (size >> 8) & 0xff, (size >> 16) & 0xff, size >>> 24, kind, ...body];
}

function decodeAll(chunks: Uint8Array[]): Frame[] {
  const frames: Frame[] = [];
  const decoder = new FrameDecoder((f) => frames.push({ kind: f.kind, body: f.body.slice() }));
  chunks.forEach((chunk) => decoder.push(chunk));
  return frames;
}

function streamWith(big: number[]): { stream: Uint8Array; expected: Frame[] } {
  const stream = Uint8Array.from([...frame(0, []), ...frame(2, [7, 0, 0, 0, 123]), ...frame(3, big), ...frame(4, [1, 0, 0, 0])]);
  const expected: Frame[] = [
    { kind: 0, body: new Uint8Array() },
    { kind: 2, body: Uint8Array.from([7, 0, 0, 0, 123]) },
    { kind: 3, body: Uint8Array.from(big) },
    { kind: 4, body: Uint8Array.from([1, 0, 0, 0]) },
  ];
  return { stream, expected };
}

describe('FrameDecoder', () => {
  it('gives the same frames however the stream is cut in two', () => {
    const { stream, expected } = streamWith(Array.from({ length: 40 }, (_, i) => i));
    for (let cut = 0; cut <= stream.length; cut++) {
      expect(decodeAll([stream.subarray(0, cut), stream.subarray(cut)])).toEqual(expected);
    }
  });

  it('gives the same frames when every byte of a long frame arrives alone', () => {
    const { stream, expected } = streamWith(Array.from({ length: 3000 }, (_, i) => i & 0xff));
    const bytes = Array.from(stream, (byte) => Uint8Array.of(byte));
    expect(decodeAll(bytes)).toEqual(expected);
  });

  it('refuses a frame without a kind', () => {
    const decoder = new FrameDecoder(() => undefined);
    expect(() => decoder.push(Uint8Array.from([0, 0, 0, 0, 9]))).toThrow('without a kind');
  });
});
