// A terminal's search addon, whose module the window starts without: it loads once the window is past its
// first prompt, or with the first search before then. Work asked of the addon before it is there runs once it
// is, in the order it was asked.
//
// Page thread; one per terminal widget.

import type { SearchAddon } from '@xterm/addon-search';
import type { ITerminalAddon } from '@xterm/xterm';

// What searching asks of a terminal's addon: work done with it as soon as it is there.
export interface SearchAddonSource {
  use(work: (addon: SearchAddon) => void): void;
  // Work that only an addon already made or on its way needs, such as clearing its highlights.
  useIfAsked(work: (addon: SearchAddon) => void): void;
}

let addonModule: Promise<typeof SearchAddon> | undefined;

// The addon's class, loaded once per page; a load that failed is tried again by the next caller.
export function loadSearchAddon(): Promise<typeof SearchAddon> {
  addonModule ??= import('@xterm/addon-search').then(
    (module) => module.SearchAddon,
    (error: unknown) => {
      addonModule = undefined;
      throw error;
    },
  );
  return addonModule;
}

export class LateSearchAddon implements SearchAddonSource {
  private addon?: SearchAddon;
  private waiting?: ((addon: SearchAddon) => void)[];
  private disposed = false;

  constructor(
    private readonly terminal: { loadAddon(addon: ITerminalAddon): void },
    private readonly load: () => Promise<new () => SearchAddon> = loadSearchAddon,
  ) {}

  use(work: (addon: SearchAddon) => void): void {
    if (this.disposed) return;
    if (this.addon) {
      work(this.addon);
      return;
    }
    if (this.waiting) {
      this.waiting.push(work);
      return;
    }
    this.waiting = [work];
    this.load().then(
      (Addon) => {
        const waiting = this.waiting ?? [];
        this.waiting = undefined;
        if (this.disposed) return;
        this.addon = new Addon();
        this.terminal.loadAddon(this.addon);
        for (const next of waiting) next(this.addon);
      },
      // Without the addon a search still lists its matches, only the widget shows no highlights; the next
      // search asks for the module again.
      () => (this.waiting = undefined),
    );
  }

  useIfAsked(work: (addon: SearchAddon) => void): void {
    if (this.addon || this.waiting) this.use(work);
  }

  // The widget disposes an addon it holds itself; work still waiting is dropped.
  dispose(): void {
    this.disposed = true;
    this.waiting = undefined;
  }
}
