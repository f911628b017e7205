import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppBus } from './app-bus';
import { ExceptionReport } from './error-reporter';
import { FirstPromptLoads, loadPanelView } from './first-prompt-loads';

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
