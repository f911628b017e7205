import { Subject } from 'rxjs';
import { describe, expect, it } from 'vitest';
import { CHROME_WAIT_MS, ChromeClock, OUTPUT_REST_LIMIT_MS, OUTPUT_REST_MS, gateChrome } from './chrome-gate';

// A clock of the test's own: time moves and frames are drawn when the test says.
function manualClock() {
  let now = 0;
  const frames: (() => void)[] = [];
  let timers: { run: () => void; at: number }[] = [];
  const clock: ChromeClock = {
    frame: (run) => frames.push(run),
    later: (run, ms) => {
      const timer = { run, at: now + ms };
      timers.push(timer);
      return () => (timers = timers.filter((t) => t !== timer));
    },
  };
  const advance = (ms: number) => {
    now += ms;
    for (let due = timers.filter((t) => t.at <= now); due.length > 0; due = timers.filter((t) => t.at <= now)) {
      timers = timers.filter((t) => !due.includes(t));
      due.forEach((timer) => timer.run());
    }
  };
  const drawFrame = () => frames.splice(0).forEach((run) => run());
  return { clock, advance, drawFrame, pending: () => timers.length + frames.length };
}

const output = { fact: { kind: 'outputReceived' } };

describe('gateChrome', () => {
  it('shows the chrome once, after the frame that follows the first rest of the output', () => {
    const facts = new Subject<{ fact: unknown }>();
    const time = manualClock();
    let shown = 0;
    gateChrome(facts, () => shown++, time.clock);

    facts.next({ fact: { kind: 'runtimeChanged' } });
    time.advance(OUTPUT_REST_MS);
    time.drawFrame();
    expect(shown).toBe(0);

    // The shell's start-up output comes in pieces: each one puts the rest off.
    facts.next(output);
    time.advance(OUTPUT_REST_MS - 1);
    facts.next(output);
    time.advance(OUTPUT_REST_MS - 1);
    time.drawFrame();
    expect(shown).toBe(0);

    time.advance(1);
    expect(shown).toBe(0);
    time.drawFrame();
    expect(shown).toBe(0);
    time.advance(0);
    expect(shown).toBe(1);

    facts.next(output);
    time.advance(CHROME_WAIT_MS);
    time.drawFrame();
    expect(shown).toBe(1);
    expect(facts.observed).toBe(false);
    expect(time.pending()).toBe(0);
  });

  it('shows the chrome after the wait when no output comes', () => {
    const facts = new Subject<{ fact: unknown }>();
    const time = manualClock();
    let shown = 0;
    gateChrome(facts, () => shown++, time.clock);
    time.advance(CHROME_WAIT_MS - 1);
    expect(shown).toBe(0);
    time.advance(1);
    expect(shown).toBe(1);
    expect(facts.observed).toBe(false);
    expect(time.pending()).toBe(0);
  });

  it('waits for a rest of output that never rests only so long after its first piece', () => {
    const facts = new Subject<{ fact: unknown }>();
    const time = manualClock();
    let shown = 0;
    gateChrome(facts, () => shown++, time.clock);
    time.advance(200);
    for (let waited = 0; waited < OUTPUT_REST_LIMIT_MS; waited += 10) {
      expect(shown).toBe(0);
      facts.next(output);
      time.advance(10);
      time.drawFrame();
      time.advance(0);
    }
    expect(shown).toBe(1);
    expect(facts.observed).toBe(false);
    time.advance(CHROME_WAIT_MS);
    time.drawFrame();
    time.advance(0);
    expect(shown).toBe(1);
    expect(time.pending()).toBe(0);
  });

  it('shows nothing once stopped', () => {
    const facts = new Subject<{ fact: unknown }>();
    const time = manualClock();
    let shown = 0;
    const stop = gateChrome(facts, () => shown++, time.clock);
    facts.next(output);
    stop();
    time.advance(CHROME_WAIT_MS);
    time.drawFrame();
    time.advance(0);
    expect(shown).toBe(0);
    expect(facts.observed).toBe(false);
  });
});
