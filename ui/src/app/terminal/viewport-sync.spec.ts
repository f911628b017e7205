import { Terminal } from '@xterm/xterm';
import { installWidgetDom, writeTo } from './testing/dom';
import { syncViewportOncePerRefresh } from './viewport-sync';

interface Internals {
  _core: { _viewport: { _sync(ydisp?: number): void }; _renderService: { addRefreshCallback(run: () => void): number } };
}

describe('syncViewportOncePerRefresh', () => {
  beforeAll(installWidgetDom);

  it('folds the scroll area updates of many scrolled lines into one at the next refresh', async () => {
    const terminal = new Terminal({ cols: 20, rows: 5, scrollback: 1000 });
    terminal.open(document.body.appendChild(document.createElement('div')));
    const core = (terminal as unknown as Internals)._core;
    const synced: (number | undefined)[][] = [];
    const original = core._viewport._sync.bind(core._viewport);
    core._viewport._sync = (...args: [number?]) => {
      synced.push(args);
      original(...args);
    };
    const refreshes: (() => void)[] = [];
    core._renderService.addRefreshCallback = (run) => refreshes.push(run);

    expect(syncViewportOncePerRefresh(terminal)).toBe(true);
    await writeTo(terminal, Array.from({ length: 50 }, (_, i) => `line ${i}`).join('\r\n'));
    expect(synced).toEqual([]);
    refreshes.splice(0).forEach((run) => run());
    const perLine = () => synced.filter((args) => args.length === 0).length;
    expect(perLine()).toBe(1);
    // The widget's own queued update, which names the position, still goes through at once.
    synced.length = 0;
    core._viewport._sync(3);
    expect(synced).toEqual([[3]]);
    terminal.dispose();
  });

  it('leaves a widget alone whose internals it does not know', () => {
    const widget = { _core: { _viewport: {} } } as unknown as Terminal;
    expect(syncViewportOncePerRefresh(widget)).toBe(false);
    expect(syncViewportOncePerRefresh({} as Terminal)).toBe(false);
  });
});
