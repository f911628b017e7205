// Cuts the core's output stream into frames.
//
// The stream is one long-lived response body: each frame is a little-endian u32 length (of the kind byte and
// the body), one kind byte and the body. Chunks arrive cut anywhere, so a frame may span several of them; a body
// that lies inside one chunk is handed out as a view into it without copying. Parts of a frame that spans chunks
// are joined once, when the last of them arrives.

export const enum FrameKind {
  Hello = 0,
  Event = 1,
  ChannelJson = 2,
  ChannelBytes = 3,
  ChannelEnd = 4,
}

export interface Frame {
  kind: number;
  body: Uint8Array;
}

const HEADER = 5;

export class FrameDecoder {
  private parts: Uint8Array[] = [];
  private partBytes = 0;

  constructor(private readonly onFrame: (frame: Frame) => void) {}

  push(chunk: Uint8Array): void {
    if (chunk.length === 0) return;
    let data = chunk;
    if (this.partBytes > 0) {
      this.parts.push(chunk);
      this.partBytes += chunk.length;
      if (this.partBytes < HEADER) return;
      if (this.parts[0].length < 4) this.parts = [join(this.parts, this.partBytes)];
      if (this.partBytes < 4 + readU32(this.parts[0], 0)) return;
      data = join(this.parts, this.partBytes);
      this.parts = [];
      this.partBytes = 0;
    }
    let at = 0;
    while (data.length - at >= HEADER) {
      const size = readU32(data, at);
      if (size < 1) throw new Error('The core sent a frame without a kind.');
      const end = at + 4 + size;
      if (end > data.length) break;
      this.onFrame({ kind: data[at + 4], body: data.subarray(at + HEADER, end) });
      at = end;
    }
    if (at < data.length) {
      this.parts = [data.subarray(at)];
      this.partBytes = data.length - at;
    }
  }
}

function join(parts: Uint8Array[], total: number): Uint8Array {
  const joined = new Uint8Array(total);
  let at = 0;
  for (const part of parts) {
    joined.set(part, at);
    at += part.length;
  }
  return joined;
}

export function readU32(data: Uint8Array, at: number): number {
  return (data[at] | (data[at + 1] << 8) | (data[at + 2] << 16) | (data[at + 3] << 24)) >>> 0;
}
