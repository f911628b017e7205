import { Terminal } from '@xterm/xterm';
import {
  BLINK_HALF_MS,
  BLINK_OFF_CLASS,
  BLINK_TIMEOUT_MS,
  blinkCursorByTimer,
  BlinkTimers,
  CURSOR_ACCENT_PROPERTY,
  CURSOR_COLOUR_PROPERTY,
} from './timed-cursor-blink';
import { installWidgetDom, writeTo } from './testing/dom';

// Timers that tick only when the test says so.
function manualTimers() {
  const running = new Map<number, { ms: number; tick: () => void }>();
  let next = 1;
  const timers: BlinkTimers = {
    every: (ms, tick) => {
      const id = next++;
      running.set(id, { ms, tick });
      return () => running.delete(id);
    },
  };
  return {
    timers,
    get count() {
      return running.size;
    },
    tick() {
      for (const timer of [...running.values()]) timer.tick();
    },
    periods: () => [...running.values()].map((timer) => timer.ms),
  };
}

const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

describe('blinkCursorByTimer', () => {
  beforeAll(installWidgetDom);

  async function setUp(options: { blink?: boolean; hidden?: boolean; focus?: boolean; later?: (run: () => void) => void } = {}) {
    const clock = manualTimers();
    const terminal = new Terminal({ cols: 20, rows: 5, cursorBlink: options.blink ?? true });
    const host = document.body.appendChild(document.createElement('div'));
    terminal.open(host);
    if (options.focus ?? true) terminal.focus();
    let hidden = options.hidden ?? false;
    await writeTo(terminal, '$ ');
    await frame();
    // The next task comes at once, unless the test holds it.
    const later = options.later ?? ((run: () => void) => run());
    const stop = blinkCursorByTimer(terminal, { timers: clock.timers, isHidden: () => hidden, later })!;
    const off = () => terminal.element!.classList.contains(BLINK_OFF_CLASS);
    return {
      terminal,
      clock,
      off,
      stop,
      hide: (value: boolean) => {
        hidden = value;
        document.dispatchEvent(new Event('visibilitychange'));
      },
      done: () => {
        stop.dispose();
        terminal.dispose();
        host.remove();
      },
    };
  }

  it('moves a focused blinking cursor between its halves every half second', async () => {
    const t = await setUp();
    expect(t.clock.periods()).toEqual([BLINK_HALF_MS]);
    expect(t.off()).toBe(false);
    t.clock.tick();
    expect(t.off()).toBe(true);
    t.clock.tick();
    expect(t.off()).toBe(false);
    t.done();
  });

  it('shows the cursor again when it is drawn anew, and keeps one timer', async () => {
    const t = await setUp();
    t.clock.tick();
    expect(t.off()).toBe(true);
    await writeTo(t.terminal, 'ls');
    await frame();
    expect(t.off()).toBe(false);
    expect(t.clock.count).toBe(1);
    t.done();
  });

  it('shows the cursor at a key at once and starts its timer again in the next task, hidden by no tick before it', async () => {
    const queued: (() => void)[] = [];
    const t = await setUp({ later: (run) => queued.push(run) });
    queued.splice(0).forEach((run) => run());
    t.clock.tick();
    expect(t.off()).toBe(true);
    t.terminal.input('x');
    t.terminal.input('y');
    expect(t.off()).toBe(false);
    expect(queued.length).toBe(1);
    t.clock.tick();
    expect(t.off()).toBe(false);
    queued.splice(0).forEach((run) => run());
    expect(t.clock.count).toBe(1);
    t.clock.tick();
    expect(t.off()).toBe(true);
    t.done();
  });

  it('stops blinking, shown, after the timeout without keys or output, and blinks again at the next key', async () => {
    const t = await setUp();
    const halves = BLINK_TIMEOUT_MS / BLINK_HALF_MS;
    for (let i = 1; i < halves; i++) t.clock.tick();
    expect(t.clock.count).toBe(1);
    t.clock.tick();
    expect(t.clock.count).toBe(0);
    expect(t.off()).toBe(false);
    t.terminal.input('x');
    expect(t.clock.count).toBe(1);
    t.done();
  });

  it.each([
    ['a steady cursor', { blink: false }],
    ['a terminal without the focus', { focus: false }],
    ['a hidden window', { hidden: true }],
  ])('runs no timer for %s', async (_name, options) => {
    const t = await setUp(options);
    expect(t.clock.count).toBe(0);
    expect(t.off()).toBe(false);
    t.done();
  });

  it('stops with the cursor shown when the terminal loses the focus or the window is hidden, and starts again', async () => {
    const t = await setUp();
    t.clock.tick();
    t.terminal.blur();
    expect(t.clock.count).toBe(0);
    expect(t.off()).toBe(false);
    t.terminal.focus();
    await frame();
    expect(t.clock.count).toBe(1);
    t.hide(true);
    expect(t.clock.count).toBe(0);
    t.hide(false);
    expect(t.clock.count).toBe(1);
    t.done();
  });

  it('follows a program that turns blinking on through its escape sequence', async () => {
    const t = await setUp({ blink: false });
    await writeTo(t.terminal, '\x1b[?12h');
    await frame();
    expect(t.clock.count).toBe(1);
    t.done();
  });

  it("draws the blinking block in the theme's cursor colours, and in a new theme's once it changes", async () => {
    const t = await setUp();
    const colours = () => [CURSOR_COLOUR_PROPERTY, CURSOR_ACCENT_PROPERTY].map((name) => t.terminal.element!.style.getPropertyValue(name));
    // The widget's own colours for a theme without them.
    expect(colours()).toEqual(['#ffffff', '#000000']);
    t.terminal.options.theme = { cursor: '#2c9bd3', cursorAccent: '#1d5a7c' };
    await frame();
    expect(colours()).toEqual(['#2c9bd3', '#1d5a7c']);
    t.done();
  });

  it('leaves nothing running once stopped', async () => {
    const t = await setUp();
    t.clock.tick();
    t.stop.dispose();
    expect(t.clock.count).toBe(0);
    expect(t.off()).toBe(false);
    expect(t.terminal.element!.classList.contains('cursor-blink-timed')).toBe(false);
    expect(t.terminal.element!.style.getPropertyValue(CURSOR_COLOUR_PROPERTY)).toBe('');
    t.done();
  });
});
