import { describe, expect, it, vi } from 'vitest';
import { ActionCall, ActionHandler } from '../actions/action-handlers';
import { FirstPromptLoads, LateLoad } from '../core/first-prompt-loads';
import { ExceptionReport } from '../core/error-reporter';
import { COMPLETION_ACTIONS, CompletionAction, CompletionActions, handleCompletionActions } from './completion-actions';

const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

// The window's handlers and a completion window whose module loads when the test lets it.
function setup(taken: Partial<Record<CompletionAction, boolean>> = {}) {
  const handlers = new Map<string, ActionHandler>();
  const loads = new FirstPromptLoads();
  const calls: [CompletionAction, ActionCall][] = [];
  const window: CompletionActions = {
    actions: Object.fromEntries(
      COMPLETION_ACTIONS.map((name) => [
        name,
        (call: ActionCall) => {
          calls.push([name, call]);
          return taken[name] ?? true;
        },
      ]),
    ) as CompletionActions['actions'],
  };
  let finish: (outcome: 'loads' | 'fails') => void = () => undefined;
  const load = vi.fn(
    () =>
      new Promise<CompletionActions>((resolve, reject) => {
        finish = (outcome) => (outcome === 'loads' ? resolve(window) : reject(new Error('chunk gone')));
      }),
  );
  const reports: ExceptionReport[] = [];
  const late = new LateLoad({ name: 'CompletionWindow', load, loads, reporter: { reportException: (report) => reports.push(report) } });
  handleCompletionActions({ has: (name) => handlers.has(name), handle: (name, handler) => void handlers.set(name, handler) }, late);
  const fire = (name: CompletionAction, call: ActionCall = { terminalId: 't1' }) => handlers.get(name)!(call);
  return { loads, load, calls, reports, fire, finish: (outcome: 'loads' | 'fails') => finish(outcome) };
}

describe('the completion actions while the completion window loads after the first prompt', () => {
  it('handles every action from the start and loads the window only once the first prompt is drawn', async () => {
    const s = setup();
    await settled();
    expect(s.load).not.toHaveBeenCalled();
    s.loads.release();
    await settled();
    expect(s.load).toHaveBeenCalledTimes(1);
    s.finish('loads');
    await settled();
    expect(s.fire('trigger_autocomplete')).toBe(true);
    expect(s.calls).toEqual([['trigger_autocomplete', { terminalId: 't1' }]]);
  });

  it.each([
    ['trigger_autocomplete' as const, true],
    ['trigger_command_history' as const, true],
    // No panel can be open before the window is there: Tab goes on to the terminal.
    ['cycle_tab' as const, false],
  ])('before the window has loaded, %s takes the key: %s', async (name, takes) => {
    const s = setup();
    expect(s.fire(name)).toBe(takes);
    s.finish('loads');
    await settled();
    expect(s.calls.map(([called]) => called)).toEqual(takes ? [name] : []);
    // Asked before the first prompt, the window was loaded for it, once.
    expect(s.load).toHaveBeenCalledTimes(takes ? 1 : 0);
  });

  it('passes on what the loaded window says about the key', async () => {
    const s = setup({ cycle_tab: false, trigger_autocomplete: false });
    s.loads.release();
    await settled();
    s.finish('loads');
    await settled();
    expect(s.fire('cycle_tab')).toBe(false);
    expect(s.fire('trigger_autocomplete')).toBe(false);
  });

  it('reports a window that does not load and tries again at the next key', async () => {
    const s = setup();
    s.loads.release();
    await settled();
    s.finish('fails');
    await settled();
    expect(s.reports).toMatchObject([{ handled: true, source: 'FirstPromptLoads', context: { operation: 'late-load', part: 'CompletionWindow' } }]);
    expect(s.fire('trigger_command_history')).toBe(true);
    expect(s.load).toHaveBeenCalledTimes(2);
    s.finish('loads');
    await settled();
    expect(s.calls.map(([called]) => called)).toEqual(['trigger_command_history']);
  });
});
