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

  it('comes after the bound for a window whose terminals report no prompt', async () => {
    vi.useFakeTimers();
    const facts = new Subject<PaneFact>();
    let ready = false;
    void firstPrompt(facts, 15_000).then(() => (ready = true));
    await vi.advanceTimersByTimeAsync(14_999);
    expect(ready).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(ready).toBe(true);
  });
});
