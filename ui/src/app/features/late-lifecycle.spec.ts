import { describe, expect, it, vi } from 'vitest';
import { FirstPromptLoads, LateLoad } from '../core/first-prompt-loads';
import { lateLifecycle, modesAfterFirstPrompt } from './late-lifecycle';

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

describe('mode changes held until the first prompt', () => {
  const cases: { name: string; before: ('on' | 'off')[]; after: ('on' | 'off')[]; applied: string[] }[] = [
    { name: 'a feature on from the start starts after the prompt', before: ['on'], after: [], applied: ['on'] },
    { name: 'only the last of several changes is applied', before: ['on', 'off', 'on'], after: [], applied: ['on'] },
    { name: 'a feature off again by then is never started', before: ['on', 'off'], after: [], applied: [] },
    { name: 'later changes go at once, repeats once', before: [], after: ['on', 'on', 'off'], applied: ['on', 'off'] },
    { name: 'a held start, then a stop after the prompt', before: ['on'], after: ['off'], applied: ['on', 'off'] },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const loads = new FirstPromptLoads();
      const applied: string[] = [];
      const change = modesAfterFirstPrompt(loads, (mode) => applied.push(mode));
      c.before.forEach(change);
      await settled();
      expect(applied).toEqual([]);
      loads.release();
      await settled();
      c.after.forEach(change);
      expect(applied).toEqual(c.applied);
    });
  }
});
