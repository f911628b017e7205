import { describe, expect, it, vi } from 'vitest';
import { FirstPromptLoads, LateLoad } from '../core/first-prompt-loads';
import { lateLifecycle } from './late-lifecycle';

const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

function setup() {
  const loads = new FirstPromptLoads();
  const ran: string[] = [];
  let finish: () => void = () => undefined;
  const owner = { name: 'panel' };
  const load = vi.fn(() => new Promise<typeof owner>((resolve) => (finish = () => resolve(owner))));
  const late = new LateLoad({ name: 'Panel', load, loads, reporter: { reportException: () => undefined } });
  const make = vi.fn(() => ({
    onOpen: () => ran.push('open'),
    onClose: () => ran.push('close'),
    onFocus: () => ran.push('focus'),
    onModeChange: () => ran.push('mode'),
  }));
  const lifecycle = lateLifecycle(late, ['onOpen', 'onClose', 'onFocus', 'onBlur'], make);
  return { loads, load, ran, make, lifecycle, finish: () => finish() };
}

describe('the hooks of a side-menu entry whose owner loads after the first prompt', () => {
  it('load nothing for a mode change, and make the owner’s hooks once it has loaded after the first prompt', async () => {
    const s = setup();
    expect(s.lifecycle.onModeChange).toBeUndefined();
    await settled();
    expect(s.load).not.toHaveBeenCalled();
    s.loads.release();
    await settled();
    s.finish();
    await settled();
    expect(s.make).toHaveBeenCalledTimes(1);
    s.lifecycle.onOpen!();
    s.lifecycle.onBlur!();
    expect(s.ran).toEqual(['open']);
  });

  it('run the hooks called before the owner is there in their order once it has loaded, and load it for them', async () => {
    const s = setup();
    s.lifecycle.onOpen!();
    s.lifecycle.onFocus!();
    s.lifecycle.onClose!();
    expect(s.load).toHaveBeenCalledTimes(1);
    expect(s.ran).toEqual([]);
    s.finish();
    await settled();
    s.lifecycle.onOpen!();
    expect(s.ran).toEqual(['open', 'focus', 'close', 'open']);
    expect(s.make).toHaveBeenCalledTimes(1);
  });
});
