// The page's side of the bridge benchmark: takes terminal-like output frames (u32 sequence number, one kind
// byte, the bytes) as fast as the core sends them, checks their order and reports back when all have arrived.
// The core starts it when the page is opened with "#bench"; it may also push batches of Base64 pieces through
// script evaluation, to compare that road with the stream.

import * as z from 'zod/mini';
import { CoreBridge } from '../bridge/core-bridge';
import { readU32 } from '../bridge/frame-decoder';

const benchPlan = z.object({ bytes: z.number(), messages: z.number() });

declare global {
  interface Window {
    __veltoBenchEval?: (pieces: string[]) => void;
  }
}

export async function runBench(bridge: CoreBridge): Promise<string> {
  let bytes = 0;
  let messages = 0;
  let nextSeq = 0;
  let inOrder = true;
  let plan: { bytes: number; messages: number } | undefined;
  let finished: (() => void) | undefined;
  const allArrived = new Promise<void>((resolve) => (finished = resolve));
  const take = (piece: Uint8Array) => {
    if (readU32(piece, 0) !== nextSeq) inOrder = false;
    nextSeq = (nextSeq + 1) >>> 0;
    bytes += piece.length;
    messages += 1;
    if (plan && messages >= plan.messages) finished?.();
  };
  const channel = bridge.channel();
  channel.onmessage = (message) => {
    if (message instanceof Uint8Array) take(message);
  };
  window.__veltoBenchEval = (pieces) => {
    for (const piece of pieces) take(Uint8Array.from(atob(piece), (char) => char.charCodeAt(0)));
  };
  await bridge.connect();
  const started = performance.now();
  plan = benchPlan.parse(await bridge.invoke('bridge_bench', { onData: channel }));
  if (messages >= plan.messages) finished?.();
  await allArrived;
  const pageMs = performance.now() - started;
  channel.close();
  await bridge.invoke('bridge_bench_done', { bytes, messages, inOrder, pageMs });
  return `${messages} messages, ${bytes} bytes in ${Math.round(pageMs)} ms${inOrder ? '' : ' (out of order)'}`;
}
