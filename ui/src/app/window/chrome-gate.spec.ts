import { Subject } from 'rxjs';
import { describe, expect, it } from 'vitest';
import { CHROME_WAIT_MS, ChromeClock, gateChrome } from './chrome-gate';

// A clock whose frames and timers run when the test says.
function manualClock() {
  const frames: (() => void)[] = [];
  const timers: { run: () => void; ms: number }[] = [];
  const clock: ChromeClock = { frame: (run) => frames.push(run), later: (run, ms) => timers.push({ run, ms }) };
  const runFrames = () => frames.splice(0).forEach((run) => run());
  const runTimers = (upTo: number) => {
    const due = timers.filter((timer) => timer.ms <= upTo);
    due.forEach((timer) => timers.splice(timers.indexOf(timer), 1));
    due.forEach((timer) => timer.run());
  };
  return { clock, runFrames, runTimers };
}

describe('gateChrome', () => {
  it('shows the chrome once, after the frame that draws the first output', () => {
    const facts = new Subject<{ fact: unknown }>();
    const { clock, runFrames, runTimers } = manualClock();
    let shown = 0;
    gateChrome(facts, () => shown++, clock);

    facts.next({ fact: { kind: 'runtimeChanged' } });
    runFrames();
    runTimers(0);
    expect(shown).toBe(0);

    facts.next({ fact: { kind: 'outputReceived' } });
    runTimers(0);
    expect(shown).toBe(0);
    runFrames();
    expect(shown).toBe(0);
    runTimers(0);
    expect(shown).toBe(1);

    facts.next({ fact: { kind: 'outputReceived' } });
    runFrames();
    runTimers(CHROME_WAIT_MS);
    expect(shown).toBe(1);
    expect(facts.observed).toBe(false);
  });

  it('shows the chrome after the wait when no output comes', () => {
    const facts = new Subject<{ fact: unknown }>();
    const { clock, runTimers } = manualClock();
    let shown = 0;
    gateChrome(facts, () => shown++, clock);
    runTimers(CHROME_WAIT_MS - 1);
    expect(shown).toBe(0);
    runTimers(CHROME_WAIT_MS);
    expect(shown).toBe(1);
    expect(facts.observed).toBe(false);
  });

  it('shows nothing once stopped', () => {
    const facts = new Subject<{ fact: unknown }>();
    const { clock, runFrames, runTimers } = manualClock();
    let shown = 0;
    const stop = gateChrome(facts, () => shown++, clock);
    facts.next({ fact: { kind: 'outputReceived' } });
    stop();
    runFrames();
    runTimers(CHROME_WAIT_MS);
    expect(shown).toBe(0);
    expect(facts.observed).toBe(false);
  });
});
