// One terminal widget with its addons: fitting and Unicode 11 widths at once, search once its module is there,
// inline images and ligatures when the settings ask for them, and GPU drawing while the terminal is on screen, within the
// window's pool of GPU contexts, where the window's GL runs on a GPU. A lost GPU context is tried again a few times before the DOM renderer takes
// over for good.

import { FitAddon } from '@xterm/addon-fit';
import { Unicode11Addon } from '@xterm/addon-unicode11';
import type { WebglAddon } from '@xterm/addon-webgl';
import { IDisposable, ITerminalAddon, ITerminalOptions, Terminal } from '@xterm/xterm';
import { BehaviorSubject } from 'rxjs';
import { Platform } from '../core/settings';
import { parseFirstOutputAtOnce } from './first-output';
import { measureGlyphWidthsWhenIdle } from './glyph-widths';
import { renderIdleOutputAtOnce } from './idle-render';
import { redrawOverviewRulerOnlyWhenMarked } from './overview-ruler-refresh';
import { LateSearchAddon } from './late-search-addon';
import { RendererOptions } from './renderer-options';
import { copyLinesWithoutThrowaways } from './line-cloning';
import { printOneColumnRunsDirectly } from './one-column-runs';
import { foldScrollsOfEachParse } from './scroll-folding';
import { blinkCursorByTimer } from './timed-cursor-blink';
import { syncViewportOncePerRefresh } from './viewport-sync';
import { continueWritesInFreshTasks } from './write-continuation';
import { GpuContextHolder, WebglContextPool } from './webgl-context-pool';

// Delays of the attempts after a lost GPU context.
export const GPU_RETRY_DELAYS_MS = [0, 250, 1000, 3000];

export const GPU_UNAVAILABLE = 'WebGL is unavailable; the DOM renderer draws this terminal';
export const GPU_LOST = 'WebGL context was lost repeatedly; the DOM renderer draws this terminal from now on';

export interface RendererEnvironment {
  pool: WebglContextPool;
  os: Platform;
  // Tells the user that the terminal draws without the GPU from now on.
  warn(message: string): void;
  // Makes the GPU addon; tests put in their own.
  createGpuAddon?: () => ITerminalAddon & { onContextLoss: WebglAddon['onContextLoss'] };
}

type GpuAddon = ITerminalAddon & { onContextLoss: WebglAddon['onContextLoss'] };

// The GPU addon's module, loaded for the first terminal that draws with the GPU: where only a software
// rasteriser draws, none does, and the window starts without parsing it.
let webglAddon: (new () => WebglAddon) | undefined;
let webglLoad: Promise<void> | undefined;
function loadWebglAddon(): Promise<void> {
  webglLoad ??= import('@xterm/addon-webgl').then((module) => {
    webglAddon = module.WebglAddon;
  });
  return webglLoad;
}

function widgetOptions(options: RendererOptions, os: Platform): ITerminalOptions {
  return {
    ...options.widget,
    allowProposedApi: true,
    windowsPty: os === 'windows' ? { backend: 'conpty' } : undefined,
    windowOptions: { pushTitle: true, popTitle: true },
  };
}

export class TerminalRenderer implements GpuContextHolder {
  readonly terminal: Terminal;
  readonly fit = new FitAddon();
  readonly search: LateSearchAddon;
  readonly webglContextLost$ = new BehaviorSubject<boolean>(false);
  private current: RendererOptions;
  private shown = false;
  private isOpen = false;
  private disposed = false;
  private gpu?: GpuAddon;
  private gpuGivenUp = false;
  private attempts = 0;
  private retryTimer?: ReturnType<typeof setTimeout>;
  private image?: ITerminalAddon;
  private imageLimit?: number;
  private imageLoads = 0;
  private ligaturesLoaded = false;
  private readonly writeContinuation?: IDisposable;
  private glyphWidths?: IDisposable;
  private cursorBlink?: IDisposable;
  // Set once the overview ruler redraws only when something on it changed; a ruler that a later setting
  // makes is taken in then.
  private rulerTamed = false;

  constructor(
    options: RendererOptions,
    private readonly env: RendererEnvironment,
  ) {
    this.current = options;
    this.terminal = new Terminal(widgetOptions(options, env.os));
    foldScrollsOfEachParse(this.terminal);
    copyLinesWithoutThrowaways(this.terminal);
    printOneColumnRunsDirectly(this.terminal);
    this.writeContinuation = continueWritesInFreshTasks(this.terminal);
    this.terminal.loadAddon(this.fit);
    this.search = new LateSearchAddon(this.terminal);
    this.terminal.loadAddon(new Unicode11Addon());
    this.terminal.unicode.activeVersion = '11';
    this.applyImages();
  }

  get opened(): boolean {
    return this.isOpen;
  }

  get visible(): boolean {
    return this.shown;
  }

  get options(): RendererOptions {
    return this.current;
  }

  // Whether the GPU draws the terminal now.
  get drawsWithGpu(): boolean {
    return this.gpu !== undefined;
  }

  open(element: HTMLElement): void {
    if (this.isOpen || this.disposed) return;
    this.terminal.open(element);
    syncViewportOncePerRefresh(this.terminal);
    parseFirstOutputAtOnce(this.terminal);
    renderIdleOutputAtOnce(this.terminal);
    this.glyphWidths = measureGlyphWidthsWhenIdle(this.terminal);
    this.cursorBlink = blinkCursorByTimer(this.terminal);
    this.isOpen = true;
    this.tameRuler();
    if (this.current.ligatures) void this.loadLigatures();
    this.ensureGpu(false);
  }

  setOptions(options: RendererOptions): void {
    const gpuWas = this.current.webgl;
    this.current = options;
    this.terminal.options = { ...options.widget };
    this.tameRuler();
    this.applyImages();
    if (options.ligatures && this.isOpen) void this.loadLigatures();
    if (gpuWas && !options.webgl) this.releaseGpu();
    else if (!gpuWas && options.webgl) this.ensureGpu(false);
  }

  private tameRuler(): void {
    if (this.isOpen && !this.rulerTamed) this.rulerTamed = redrawOverviewRulerOnlyWhenMarked(this.terminal) !== undefined;
  }

  // Reassigns the theme with its own cursor colour, undoing a cursor colour that a program set.
  restoreCursorColor(): void {
    this.terminal.options.theme = { ...this.current.widget.theme };
  }

  setVisible(visible: boolean): void {
    this.shown = visible;
    if (!visible) return;
    this.attempts = 0;
    this.ensureGpu(false);
  }

  dropContext(): void {
    this.disposeGpu();
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.releaseGpu();
    this.image?.dispose();
    this.image = undefined;
    this.search.dispose();
    this.writeContinuation?.dispose();
    this.glyphWidths?.dispose();
    this.cursorBlink?.dispose();
    this.terminal.dispose();
    this.webglContextLost$.complete();
  }

  private ensureGpu(retrying: boolean): void {
    if (!this.isOpen || !this.shown || this.disposed || this.gpuGivenUp || !this.current.webgl) return;
    // Not a failure: the DOM renderer is simply the faster one there, so nobody is warned.
    if (this.env.pool.gpuIsSoftware) return;
    if (this.gpu) {
      this.env.pool.register(this);
      return;
    }
    if (!this.env.createGpuAddon && !webglAddon) {
      loadWebglAddon().then(
        () => this.ensureGpu(retrying),
        () => {
          if (!this.disposed) this.giveUp(GPU_UNAVAILABLE);
        },
      );
      return;
    }
    let addon: GpuAddon;
    try {
      addon = this.env.createGpuAddon ? this.env.createGpuAddon() : new webglAddon!();
      this.terminal.loadAddon(addon);
    } catch {
      if (retrying) this.lost();
      else this.giveUp(GPU_UNAVAILABLE);
      return;
    }
    this.gpu = addon;
    addon.onContextLoss(() => {
      if (this.gpu === addon) this.lost();
    });
    this.env.pool.register(this);
    this.webglContextLost$.next(false);
  }

  private lost(): void {
    this.webglContextLost$.next(true);
    this.disposeGpu();
    this.env.pool.unregister(this);
    if (this.attempts >= GPU_RETRY_DELAYS_MS.length) {
      this.giveUp(GPU_LOST);
      return;
    }
    const delay = GPU_RETRY_DELAYS_MS[this.attempts++];
    this.retryTimer = setTimeout(() => {
      this.retryTimer = undefined;
      this.ensureGpu(true);
    }, delay);
  }

  private giveUp(message: string): void {
    this.gpuGivenUp = true;
    this.releaseGpu();
    this.env.warn(message);
  }

  private releaseGpu(): void {
    if (this.retryTimer !== undefined) clearTimeout(this.retryTimer);
    this.retryTimer = undefined;
    this.disposeGpu();
    this.env.pool.unregister(this);
  }

  private disposeGpu(): void {
    const gpu = this.gpu;
    this.gpu = undefined;
    try {
      gpu?.dispose();
    } catch {
      // A context that is already gone has nothing left to free.
    }
  }

  private applyImages(): void {
    const { enabled, storageLimitMb } = this.current.images;
    if (this.image && (!enabled || storageLimitMb !== this.imageLimit)) {
      this.image.dispose();
      this.image = undefined;
    }
    if (!enabled || this.image) return;
    const load = ++this.imageLoads;
    void import('@xterm/addon-image').then(({ ImageAddon }) => {
      if (load !== this.imageLoads || this.disposed || !this.current.images.enabled) return;
      const limit = this.current.images.storageLimitMb;
      this.image = new ImageAddon(limit === undefined ? {} : { storageLimit: limit });
      this.imageLimit = limit;
      this.terminal.loadAddon(this.image);
    });
  }

  private async loadLigatures(): Promise<void> {
    if (this.ligaturesLoaded) return;
    this.ligaturesLoaded = true;
    const { LigaturesAddon } = await import('@xterm/addon-ligatures');
    if (this.disposed) return;
    this.terminal.loadAddon(new LigaturesAddon());
    // The GPU's glyph atlas takes the font features only when it is made after the ligatures.
    if (this.gpu) {
      this.disposeGpu();
      this.ensureGpu(false);
    }
  }
}
