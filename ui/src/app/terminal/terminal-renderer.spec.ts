import { defaultSettings } from '../core/settings';
import { rendererOptionsFrom } from './renderer-options';
import { GPU_LOST, GPU_RETRY_DELAYS_MS, GPU_UNAVAILABLE, TerminalRenderer } from './terminal-renderer';
import { GpuContextHolder, WebglContextPool } from './webgl-context-pool';
import { installWidgetDom } from './testing/dom';

class Holder implements GpuContextHolder {
  dropped = 0;
  constructor(
    readonly name: string,
    public visible: boolean,
  ) {}
  dropContext(): void {
    this.dropped++;
  }
}

describe('WebglContextPool', () => {
  it('drops the oldest invisible context for a seventh, else the oldest other one', () => {
    const pool = new WebglContextPool();
    const holders = Array.from({ length: 6 }, (_, i) => new Holder(`h${i}`, i !== 1 && i !== 3));
    holders.forEach((holder) => pool.register(holder));
    const seventh = new Holder('h6', true);
    pool.register(seventh);
    expect(holders.map((holder) => holder.dropped)).toEqual([0, 1, 0, 0, 0, 0]);

    pool.register(holders[0]);
    holders[3].visible = true;
    pool.register(new Holder('h7', true));
    expect(holders.map((holder) => holder.dropped)).toEqual([0, 1, 1, 0, 0, 0]);
    expect(pool.has(holders[0])).toBe(true);
  });
});

// A GPU addon whose context the test takes away.
class FakeGpu {
  private lossListeners: (() => void)[] = [];
  disposed = false;
  readonly onContextLoss = (listener: () => void) => {
    this.lossListeners.push(listener);
    return { dispose: () => undefined };
  };
  activate(): void {}
  dispose(): void {
    this.disposed = true;
  }
  loseContext(): void {
    this.lossListeners.forEach((listener) => listener());
  }
}

describe('TerminalRenderer', () => {
  beforeAll(installWidgetDom);
  afterEach(() => vi.useRealTimers());

  function renderer(create: () => FakeGpu, warnings: string[], pool = new WebglContextPool()): TerminalRenderer {
    const made = new TerminalRenderer(rendererOptionsFrom(defaultSettings()), {
      pool,
      os: 'linux',
      warn: (message) => warnings.push(message),
      createGpuAddon: create as never,
    });
    made.open(document.createElement('div'));
    return made;
  }

  it('draws with the GPU once visible and tries a lost context four times before the DOM takes over', () => {
    vi.useFakeTimers();
    const warnings: string[] = [];
    const made: FakeGpu[] = [];
    const pool = new WebglContextPool();
    const subject = renderer(() => made[made.push(new FakeGpu()) - 1], warnings, pool);
    expect(made.length).toBe(0);
    subject.setVisible(true);
    expect(subject.drawsWithGpu).toBe(true);
    expect(pool.has(subject)).toBe(true);
    for (const delay of GPU_RETRY_DELAYS_MS) {
      made[made.length - 1].loseContext();
      expect(subject.drawsWithGpu).toBe(false);
      vi.advanceTimersByTime(delay);
      expect(subject.drawsWithGpu).toBe(true);
    }
    made[made.length - 1].loseContext();
    vi.advanceTimersByTime(10_000);
    expect(made.length).toBe(5);
    expect(subject.drawsWithGpu).toBe(false);
    expect(pool.has(subject)).toBe(false);
    expect(warnings).toEqual([GPU_LOST]);
  });

  it('gives up at once when no GPU context can be made', () => {
    const warnings: string[] = [];
    const subject = renderer(() => {
      throw new Error('no webgl');
    }, warnings);
    subject.setVisible(true);
    subject.setVisible(true);
    expect(subject.drawsWithGpu).toBe(false);
    expect(warnings).toEqual([GPU_UNAVAILABLE]);
  });

  it('draws with the DOM renderer without a word when the web view has only a software rasteriser', () => {
    const warnings: string[] = [];
    const made: FakeGpu[] = [];
    window.__veltoIpc = { gpu: 'software' } as never;
    let pool: WebglContextPool;
    try {
      pool = new WebglContextPool();
    } finally {
      delete window.__veltoIpc;
    }
    const subject = renderer(() => made[made.push(new FakeGpu()) - 1], warnings, pool);
    subject.setVisible(true);
    expect(made.length).toBe(0);
    expect(subject.drawsWithGpu).toBe(false);
    expect(pool.has(subject)).toBe(false);
    expect(warnings).toEqual([]);
    // A GPU the shell found keeps WebGL the default.
    window.__veltoIpc = { gpu: 'hardware' } as never;
    try {
      expect(new WebglContextPool().gpuIsSoftware).toBe(false);
    } finally {
      delete window.__veltoIpc;
    }
  });

  it('applies the settings to the widget', () => {
    const settings = defaultSettings();
    const options = rendererOptionsFrom(settings);
    expect(options.webgl).toBe(true);
    expect(options.widget.fontFamily).toBe('Liberation Mono, DejaVu Sans Mono, ui-monospace, Consolas, monospace');
    expect(options.widget.theme).toMatchObject({
      background: '#0e1925',
      foreground: '#ffffff',
      selectionBackground: '#34bbfe88',
      selectionInactiveBackground: '#34bbfe55',
      cursor: '#34bbfecc',
      brightWhite: expect.stringMatching(/^#[0-9a-f]{6}$/),
    });
    (settings['background_image'] as Record<string, unknown>)['path'] = '~/sky.png';
    const transparent = rendererOptionsFrom(settings);
    expect(transparent.widget.allowTransparency).toBe(true);
    expect(transparent.widget.theme?.background).toBe('#0e192500');

    const warnings: string[] = [];
    const subject = renderer(() => new FakeGpu(), warnings);
    subject.setOptions({ ...options, widget: { ...options.widget, fontSize: 21, scrollback: 500 } });
    expect(subject.terminal.options.fontSize).toBe(21);
    expect(subject.terminal.options.scrollback).toBe(500);
  });
});
