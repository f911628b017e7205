import { Terminal } from '@xterm/xterm';
import { IDLE_RENDER_GAP_MS, renderIdleOutputAtOnce } from './idle-render';
import { installWidgetDom, writeTo } from './testing/dom';

// Animation frames that run only when the test says so.
function holdFrames() {
  const frames = new Map<number, FrameRequestCallback>();
  let next = 1;
  const saved = { request: window.requestAnimationFrame, cancel: window.cancelAnimationFrame };
  window.requestAnimationFrame = (callback) => {
    frames.set(next, callback);
    return next++;
  };
  window.cancelAnimationFrame = (id) => void frames.delete(id);
  return {
    get pending() {
      return frames.size;
    },
    run() {
      const due = [...frames.values()];
      frames.clear();
      due.forEach((callback) => callback(0));
    },
    restore() {
      window.requestAnimationFrame = saved.request;
      window.cancelAnimationFrame = saved.cancel;
    },
  };
}

const settle = () => new Promise<void>((resolve) => queueMicrotask(resolve));

describe('renderIdleOutputAtOnce', () => {
  beforeAll(installWidgetDom);

  function setUp(hidden = false) {
    const frames = holdFrames();
    const terminal = new Terminal({ cols: 20, rows: 5 });
    terminal.open(document.body.appendChild(document.createElement('div')));
    let clock = 1000;
    const renders: number[] = [];
    terminal.onRender(() => renders.push(clock));
    const stop = renderIdleOutputAtOnce(terminal, { now: () => clock, isHidden: () => hidden });
    frames.run();
    renders.length = 0;
    return {
      terminal,
      frames,
      renders,
      stop,
      advance: (ms: number) => (clock += ms),
      done: () => {
        terminal.dispose();
        frames.restore();
      },
    };
  }

  it('draws output that finds the terminal idle without waiting for an animation frame', async () => {
    const t = setUp();
    t.advance(500);
    await writeTo(t.terminal, 'x');
    await settle();
    expect(t.renders).toHaveLength(1);
    expect(t.frames.pending).toBe(0);
    expect(t.terminal.element!.querySelector('.xterm-rows')!.textContent).toContain('x');
    t.done();
  });

  it('draws the first output at once, also right after the drawing of the opened widget', async () => {
    const t = setUp();
    t.advance(2);
    await writeTo(t.terminal, 'prompt');
    await settle();
    expect(t.renders).toHaveLength(1);
    expect(t.frames.pending).toBe(0);
    t.done();
  });

  it('leaves output that follows a render within a frame to the animation frame, once per frame', async () => {
    const t = setUp();
    t.advance(500);
    await writeTo(t.terminal, 'first');
    await settle();
    expect(t.renders).toHaveLength(1);
    for (let i = 0; i < 5; i++) {
      t.advance(2);
      await writeTo(t.terminal, ` ${i}`);
      await settle();
    }
    expect(t.renders).toHaveLength(1);
    expect(t.frames.pending).toBe(1);
    t.frames.run();
    expect(t.renders).toHaveLength(2);
    // A frame's time later the terminal counts as idle again.
    t.advance(IDLE_RENDER_GAP_MS);
    await writeTo(t.terminal, '!');
    await settle();
    expect(t.renders).toHaveLength(3);
    t.done();
  });

  it('draws the first output after input at once, also right after a render, and the rest on the frame', async () => {
    const t = setUp();
    t.advance(500);
    await writeTo(t.terminal, 'prompt');
    await settle();
    expect(t.renders).toHaveLength(1);
    // A key typed within a frame of the prompt's drawing: its echo is drawn at once.
    t.advance(2);
    t.terminal.input('x');
    await writeTo(t.terminal, 'x');
    await settle();
    expect(t.renders).toHaveLength(2);
    expect(t.frames.pending).toBe(0);
    // Output after the echo, with no new input, waits for the frame as before.
    t.advance(2);
    await writeTo(t.terminal, ' more');
    await settle();
    expect(t.renders).toHaveLength(2);
    expect(t.frames.pending).toBe(1);
    t.frames.run();
    expect(t.renders).toHaveLength(3);
    t.done();
  });

  it('draws nothing at once in a hidden window, nor once stopped', async () => {
    const hidden = setUp(true);
    hidden.advance(500);
    await writeTo(hidden.terminal, 'x');
    await settle();
    expect(hidden.renders).toHaveLength(0);
    hidden.done();

    const stopped = setUp();
    stopped.stop!.dispose();
    stopped.advance(500);
    await writeTo(stopped.terminal, 'x');
    await settle();
    expect(stopped.renders).toHaveLength(0);
    expect(stopped.frames.pending).toBe(1);
    stopped.done();
  });

  it('leaves a widget alone whose internals it does not know', () => {
    expect(renderIdleOutputAtOnce({} as Terminal)).toBeUndefined();
    expect(renderIdleOutputAtOnce({ _core: { _renderService: {} } } as unknown as Terminal)).toBeUndefined();
  });
});
