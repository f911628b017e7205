import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppBus } from './app-bus';
import { ExceptionReport } from './error-reporter';
import { BehaviorSubject, defer } from 'rxjs';
import { FirstPromptLoads, fromFirstPrompt, LateLoad, loadPanelView } from './first-prompt-loads';

describe('FirstPromptLoads', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('holds loads until the first prompt, runs them in a task of their own, and later ones at once', () => {
    const loads = new FirstPromptLoads();
    const ran: string[] = [];
    loads.afterFirstPrompt(() => ran.push('a'));
    loads.afterFirstPrompt(() => ran.push('b'));
    expect(ran).toEqual([]);
    loads.release();
    loads.release();
    expect(ran).toEqual([]);
    vi.runAllTimers();
    expect(ran).toEqual(['a', 'b']);
    loads.afterFirstPrompt(() => ran.push('c'));
    expect(ran).toEqual(['a', 'b', 'c']);
  });

  it('runs nothing more once the window is gone, and does not report a load that was under way then', async () => {
    const ran: string[] = [];
    const waiting = new FirstPromptLoads();
    waiting.afterFirstPrompt(() => ran.push('waiting'));
    waiting.ngOnDestroy();
    waiting.release();
    const released = new FirstPromptLoads();
    released.afterFirstPrompt(() => ran.push('released'));
    released.release();
    released.ngOnDestroy();
    released.afterFirstPrompt(() => ran.push('after'));
    vi.runAllTimers();
    expect(ran).toEqual([]);

    const loads = new FirstPromptLoads();
    const reports: ExceptionReport[] = [];
    let fail: (error: Error) => void = () => undefined;
    const part = new LateLoad({
      name: 'Part',
      load: () => new Promise<never>((_, reject) => (fail = reject)),
      loads,
      reporter: { reportException: (report) => reports.push(report) },
    });
    const asked = part.now();
    loads.ngOnDestroy();
    fail(new Error('NG0205: Injector has already been destroyed.'));
    await expect(asked).rejects.toThrow('NG0205');
    expect(reports).toEqual([]);
  });
});

describe('a panel view loaded after the first prompt', () => {
  class View {}

  function setup(load: () => Promise<unknown>) {
    const bus = new AppBus();
    const loads = new FirstPromptLoads();
    const resolved: unknown[] = [];
    const reports: ExceptionReport[] = [];
    const loader = vi.fn(load);
    loadPanelView({
      label: 'Settings',
      load: loader as () => Promise<typeof View>,
      resolve: (component) => resolved.push(component),
      bus,
      loads,
      reporter: { reportException: (report) => reports.push(report) },
    });
    return { bus, loads, resolved, reports, loader };
  }

  const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

  it.each([
    ['the first prompt', (s: ReturnType<typeof setup>) => s.loads.release()],
    ['its panel opening first', (s: ReturnType<typeof setup>) => s.bus.publish({ type: 'SideMenuViewOpened', payload: { label: 'Settings' } })],
  ])('is fetched once, after %s', async (_, trigger) => {
    const s = setup(() => Promise.resolve(View));
    s.bus.publish({ type: 'SideMenuViewOpened', payload: { label: 'Other' } });
    await settled();
    expect(s.loader).not.toHaveBeenCalled();
    trigger(s);
    s.loads.release();
    s.bus.publish({ type: 'SideMenuViewOpened', payload: { label: 'Settings' } });
    await settled();
    expect(s.loader).toHaveBeenCalledTimes(1);
    expect(s.resolved).toEqual([View]);
  });

  it('reports a chunk that does not load', async () => {
    const s = setup(() => Promise.reject(new Error('gone')));
    s.loads.release();
    await settled();
    await settled();
    expect(s.resolved).toEqual([]);
    expect(s.reports).toMatchObject([{ handled: true, source: 'FirstPromptLoads', context: { operation: 'load-panel', panel: 'Settings' } }]);
  });
});

describe('a stream followed from the first prompt on', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const cases: { name: string; before: number[]; after: number[]; seen: number[]; leaveEarly?: boolean }[] = [
    { name: 'sees only the latest of the values before it', before: [1, 2, 3], after: [], seen: [3] },
    { name: 'sees every value after it', before: [], after: [1, 2], seen: [0, 1, 2] },
    { name: 'sees the latest value before it, then the later ones', before: [1], after: [2], seen: [1, 2] },
    { name: 'never subscribes the source when left before it', before: [1], after: [2], seen: [], leaveEarly: true },
  ];
  it.each(cases)('$name', ({ before, after, seen, leaveEarly }) => {
    const loads = new FirstPromptLoads();
    const source = new BehaviorSubject(0);
    let subscribed = 0;
    const values: number[] = [];
    const counted = defer(() => {
      subscribed++;
      return source;
    });
    const follower = fromFirstPrompt(loads, counted).subscribe((value) => values.push(value));
    before.forEach((value) => source.next(value));
    if (leaveEarly) follower.unsubscribe();
    loads.release();
    vi.runAllTimers();
    after.forEach((value) => source.next(value));
    expect(values).toEqual(seen);
    expect(subscribed).toBe(leaveEarly ? 0 : 1);
    follower.unsubscribe();
  });
});
