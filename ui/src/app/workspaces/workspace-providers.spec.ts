import { Subject } from 'rxjs';
import { PaneFact } from '../panes/pane-session-manager';
import { firstPrompt } from './workspace-providers';

describe('the window being ready for actions', () => {
  afterEach(() => vi.useRealTimers());

  it('comes with the first prompt of any of its terminals, not with mere output', async () => {
    const facts = new Subject<PaneFact>();
    let ready = false;
    void firstPrompt(facts, 60_000).then(() => (ready = true));
    facts.next({ terminalId: 'TE1', fact: { kind: 'outputReceived' } });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(ready).toBe(false);
    facts.next({ terminalId: 'TE2', fact: { kind: 'promptReported' } });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(ready).toBe(true);
    expect(facts.observed).toBe(false);
  });

  it('comes a task after the first prompt, once the promises of the task that reported it have settled', async () => {
    const facts = new Subject<PaneFact>();
    let live = false;
    let liveWhenReady: boolean | undefined;
    void firstPrompt(facts, 60_000).then(() => (liveWhenReady = live));
    // The shell's start is answered in the task that also brings its first prompt: the session takes input a
    // few promise turns later.
    void Promise.resolve()
      .then(() => undefined)
      .then(() => undefined)
      .then(() => (live = true));
    facts.next({ terminalId: 'TE1', fact: { kind: 'promptReported' } });
    facts.next({ terminalId: 'TE1', fact: { kind: 'outputReceived' } });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(liveWhenReady).toBe(true);
  });

  it('comes after the bound from the first word of a terminal that reports no prompt, or much later without one', async () => {
    vi.useFakeTimers();
    const cases = [
      { name: 'a terminal speaks after 40 s', speaksAt: 40_000, readyAt: 55_000 },
      { name: 'a terminal speaks at once', speaksAt: 0, readyAt: 15_000 },
      { name: 'no terminal ever speaks', speaksAt: undefined, readyAt: 60_000 },
    ];
    for (const c of cases) {
      const facts = new Subject<PaneFact>();
      let ready = false;
      void firstPrompt(facts, 15_000).then(() => (ready = true));
      if (c.speaksAt !== undefined) {
        await vi.advanceTimersByTimeAsync(c.speaksAt);
        facts.next({ terminalId: 'TE1', fact: { kind: 'outputReceived' } });
        facts.next({ terminalId: 'TE1', fact: { kind: 'outputReceived' } });
      }
      await vi.advanceTimersByTimeAsync(c.readyAt - (c.speaksAt ?? 0) - 1);
      expect(ready, c.name).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(ready, c.name).toBe(true);
    }
  });
});
