// What a terminal widget needs of the page that jsdom lacks: media queries, size observers and a 2D canvas
// that draws nothing. There is no WebGL, as on a machine without it: a GPU context that answered every call
// with nothing would let the GPU renderer start, and its glyph atlas, sized by a maximum texture size of
// nothing, would search forever for room for a glyph once its warm-up ran (on a loaded machine, before a test
// had disposed its terminal).

export function installWidgetDom(): void {
  const page = window as unknown as Record<string, unknown>;
  page['matchMedia'] ??= () => ({
    matches: false,
    addEventListener: () => undefined,
    removeEventListener: () => undefined,
    addListener: () => undefined,
    removeListener: () => undefined,
  });
  const canvas = HTMLCanvasElement.prototype as unknown as Record<string, unknown>;
  if (!canvas['veltoStub']) {
    canvas['veltoStub'] = true;
    const fixed: Record<string, unknown> = {
      measureText: () => ({ width: 8, actualBoundingBoxAscent: 10, actualBoundingBoxDescent: 3 }),
      getImageData: (_x: number, _y: number, w = 1, h = 1) => ({ data: new Uint8ClampedArray(4 * w * h) }),
      createLinearGradient: () => ({ addColorStop: () => undefined }),
    };
    canvas['getContext'] = function (this: HTMLCanvasElement, kind: string) {
      if (kind !== '2d') return null;
      const state: Record<string | symbol, unknown> = { canvas: this };
      return new Proxy(state, {
        get: (target, key) => (key in target ? target[key] : (fixed[key as string] ?? (() => undefined))),
        set: (target, key, value) => {
          target[key] = value;
          return true;
        },
      });
    };
  }
  page['ResizeObserver'] ??= class {
    observe(): void {}
    unobserve(): void {}
    disconnect(): void {}
  };
}

export function writeTo(terminal: { write(data: string, done: () => void): void }, data: string): Promise<void> {
  return new Promise((resolve) => terminal.write(data, resolve));
}
