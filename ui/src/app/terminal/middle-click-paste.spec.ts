import { Terminal } from '@xterm/xterm';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { pasteOnMiddleClick } from './middle-click-paste';
import { installWidgetDom } from './testing/dom';

describe('middle click on a terminal', () => {
  beforeAll(installWidgetDom);

  function setup(tracking: 'none' | 'vt200' = 'none') {
    let time = 0;
    const element = document.createElement('div');
    const inner = element.appendChild(document.createElement('textarea'));
    const terminal = { modes: { mouseTrackingMode: tracking }, focus: vi.fn() } as unknown as Terminal;
    const paste = vi.fn();
    const release = pasteOnMiddleClick(element, terminal, paste, () => time);
    const reachedInner: string[] = [];
    for (const type of ['mouseup', 'auxclick', 'paste']) inner.addEventListener(type, () => reachedInner.push(type));
    const click = (button: number, shiftKey = false) => {
      const down = new MouseEvent('mousedown', { button, shiftKey, bubbles: true, cancelable: true });
      inner.dispatchEvent(down);
      inner.dispatchEvent(new MouseEvent('mouseup', { button, shiftKey, bubbles: true, cancelable: true }));
      inner.dispatchEvent(new MouseEvent('auxclick', { button, bubbles: true, cancelable: true }));
      return down;
    };
    const nativePaste = () => {
      const event = new Event('paste', { bubbles: true, cancelable: true });
      inner.dispatchEvent(event);
      return event.defaultPrevented;
    };
    return { click, nativePaste, paste, terminal, reachedInner, release, later: (ms: number) => (time += ms) };
  }

  it('pastes once per middle click, focuses the terminal and keeps the web view from pasting too', () => {
    const { click, nativePaste, paste, terminal, reachedInner, later } = setup();
    expect(click(1).defaultPrevented).toBe(true);
    expect(paste).toHaveBeenCalledTimes(1);
    expect(terminal.focus).toHaveBeenCalled();
    expect(nativePaste()).toBe(true);
    expect(reachedInner).toEqual([]);
    // A paste of the user's own (Ctrl+Shift+V through the web view) long after is left alone.
    later(5_000);
    expect(nativePaste()).toBe(false);
  });

  it('leaves the other buttons alone', () => {
    const { click, paste, reachedInner } = setup();
    click(0);
    click(2);
    expect(paste).not.toHaveBeenCalled();
    expect(reachedInner).toEqual(['mouseup', 'auxclick', 'mouseup', 'auxclick']);
  });

  it('gives a program that follows the mouse the click, and pastes there with Shift', () => {
    const { click, nativePaste, paste } = setup('vt200');
    expect(click(1).defaultPrevented).toBe(false);
    expect(paste).not.toHaveBeenCalled();
    // The web view's paste of that click does not reach the program either.
    expect(nativePaste()).toBe(true);
    click(1, true);
    expect(paste).toHaveBeenCalledTimes(1);
  });

  it('stops when released', () => {
    const { click, paste, release } = setup();
    release();
    click(1);
    expect(paste).not.toHaveBeenCalled();
  });
});
