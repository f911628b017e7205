// Cuts the core's output stream into frames.
//
// The stream is one long-lived response body: each frame is a little-endian u32 length (of the kind byte and
// the body), one kind byte and the body. Chunks arrive cut anywhere, so a frame may span several of them; a body
// that lies inside one chunk is handed out as a view into it without copying. Parts of a frame that spans chunks
// are joined once, when the last of them arrives; the rest of that chunk is not copied.

export const enum FrameKind {
  Hello = 0,
  Event = 1,
  ChannelJson = 2,
  ChannelBytes = 3,
  ChannelEnd = 4,
  // The answer of a call made over a direct link: the call's u32 id, then the reply envelope's text.
  Reply = 5,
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
    let at = 0;
    if (this.partBytes > 0) {
      const held = this.partBytes;
      const total = held + chunk.length;
      const end = total < HEADER ? 0 : 4 + sizeAcross(this.parts, chunk);
      if (end > 0 && end < HEADER) throw new Error('The core sent a frame without a kind.');
      if (end === 0 || total < end) {
        this.parts.push(chunk);
        this.partBytes = total;
        return;
      }
      // Only the frame that spans the chunks is joined: what follows it in this chunk stays a view.
      this.parts.push(chunk.subarray(0, end - held));
      const frame = join(this.parts, end);
      this.parts = [];
      this.partBytes = 0;
      this.onFrame({ kind: frame[4], body: frame.subarray(HEADER) });
      at = end - held;
    }
    while (chunk.length - at >= HEADER) {
      const size = readU32(chunk, at);
      if (size < 1) throw new Error('The core sent a frame without a kind.');
      const end = at + 4 + size;
      if (end > chunk.length) break;
      this.onFrame({ kind: chunk[at + 4], body: chunk.subarray(at + HEADER, end) });
      at = end;
    }
    if (at < chunk.length) {
      this.parts = [chunk.subarray(at)];
      this.partBytes = chunk.length - at;
    }
  }
}

// The length field of the frame that begins in the held parts, which may end in the new chunk.
function sizeAcross(parts: Uint8Array[], chunk: Uint8Array): number {
  let size = 0;
  let read = 0;
  for (const part of [...parts, chunk]) {
    for (let i = 0; i < part.length && read < 4; i++) size |= part[i] << (8 * read++);
    if (read === 4) break;
  }
  return size >>> 0;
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
