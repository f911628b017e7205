// The GPU contexts of a window's terminals. A web view grants a page only a few WebGL contexts at once and drops
// the oldest itself beyond that, so the pool keeps at most a fixed number and decides which one goes: a terminal
// nobody sees before one on screen. It also knows whether WebGL would draw on a GPU at all: on a software
// rasteriser WebGL costs the CPU several times what the DOM renderer does, so terminals draw without it there.

import { Injectable } from '@angular/core';
import { webviewGpu } from '../bridge/webview-transport';

export const MAX_GPU_CONTEXTS = 6;

export interface GpuContextHolder {
  readonly visible: boolean;
  // Gives the context up; the holder draws without the GPU until it registers again.
  dropContext(): void;
}

@Injectable({ providedIn: 'root' })
export class WebglContextPool {
  private readonly holders: GpuContextHolder[] = [];
  private readonly limit = MAX_GPU_CONTEXTS;
  // Read once: the web view's GL does not change while the page lives.
  readonly gpuIsSoftware = webviewGpu() === 'software';

  // Takes a holder in as the newest; a holder already in only moves to the end.
  register(holder: GpuContextHolder): void {
    const at = this.holders.indexOf(holder);
    if (at >= 0) {
      this.holders.splice(at, 1);
      this.holders.push(holder);
      return;
    }
    if (this.holders.length >= this.limit) {
      const others = this.holders.filter((other) => other !== holder);
      const dropped = others.find((other) => !other.visible) ?? others[0];
      if (dropped) {
        this.holders.splice(this.holders.indexOf(dropped), 1);
        dropped.dropContext();
      }
    }
    this.holders.push(holder);
  }

  unregister(holder: GpuContextHolder): void {
    const at = this.holders.indexOf(holder);
    if (at >= 0) this.holders.splice(at, 1);
  }

  has(holder: GpuContextHolder): boolean {
    return this.holders.includes(holder);
  }
}
