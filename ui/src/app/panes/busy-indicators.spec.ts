import { TestBed } from '@angular/core/testing';
import { firstValueFrom } from 'rxjs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppBus } from '../core/app-bus';
import { BeatEnvironment, BusyBeat, BusyIndicatorService, TerminalActivity, beatsOf, strongest } from './busy-indicators';

const face = { motif: 'face', mood: 'busy' } as const;
const calm = { motif: 'equalizer', mood: 'calm' } as const;

describe('busy registrations', () => {
  it('registers, replaces, unregisters and clears through the bus', async () => {
    const service = TestBed.inject(BusyIndicatorService);
    const bus = TestBed.inject(AppBus);
    bus.publish({ type: 'BusyIndicatorRegister', payload: { registrationId: 'agent', terminalId: 'a', indicator: face, priority: 5 } });
    bus.publish({ type: 'BusyIndicatorRegister', payload: { registrationId: 'x', terminalId: 'a', indicator: calm, priority: 1 } });
    bus.publish({ type: 'BusyIndicatorRegister', payload: { registrationId: 'agent', terminalId: 'a', indicator: calm, priority: 3 } });
    bus.publish({ type: 'BusyIndicatorRegister', payload: { registrationId: 'y', terminalId: 'b', indicator: face, priority: 1 } });
    expect(service.snapshot().map((r) => [r.registrationId, r.priority])).toEqual([
      ['agent', 3],
      ['x', 1],
      ['y', 1],
    ]);
    service.setTabTerminals((tabId) => (tabId === 'T1' ? ['b'] : []));
    expect((await firstValueFrom(service.forTab$('T1'))).map((r) => r.registrationId)).toEqual(['y']);
    bus.publish({ type: 'BusyIndicatorUnregister', payload: { registrationId: 'x' } });
    bus.publish({ type: 'BusyIndicatorClearForTerminal', payload: { terminalId: 'b' } });
    expect(service.snapshot().map((r) => r.registrationId)).toEqual(['agent']);
  });

  it('shows the highest priority, the first of equal ones', () => {
    const r = (registrationId: string, priority: number) => ({ registrationId, terminalId: 't', indicator: calm, priority });
    expect(strongest([r('a', 1), r('b', 2), r('c', 2)])?.registrationId).toBe('b');
    expect(strongest([])).toBeUndefined();
  });
});

describe('terminal activity and the beat', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('moves from the busy to the calm equalizer 2 seconds after output stops, and back on output', () => {
    const shown: string[] = [];
    const list = new Map<string, string>();
    const activity = new TerminalActivity({
      register: (r) => {
        list.set(r.registrationId, r.indicator.mood);
        shown.push(`+${r.registrationId}`);
      },
      unregister: (id) => {
        if (list.delete(id)) shown.push(`-${id}`);
      },
    });
    activity.activity('a');
    expect(list.size).toBe(0);
    activity.busyChanged('a', true);
    expect([...list]).toEqual([['terminal-busy-active-a', 'busy']]);
    vi.advanceTimersByTime(1500);
    activity.activity('a');
    vi.advanceTimersByTime(1999);
    expect([...list]).toEqual([['terminal-busy-active-a', 'busy']]);
    vi.advanceTimersByTime(1);
    expect([...list]).toEqual([['terminal-busy-idle-a', 'calm']]);
    activity.activity('a');
    expect([...list]).toEqual([['terminal-busy-active-a', 'busy']]);
    activity.busyChanged('a', false);
    expect(list.size).toBe(0);
    vi.advanceTimersByTime(5000);
    expect(list.size).toBe(0);
    expect(shown.at(-1)).toBe('-terminal-busy-active-a');
  });

  it('names the beats of each indicator', () => {
    const cases: [string, string, string[]][] = [
      ['face', 'busy', ['read']],
      ['face', 'asking', ['nudge']],
      ['equalizer', 'busy', ['steady', 'amble']],
      ['equalizer', 'calm', ['drift']],
      ['face', 'sleeping', []],
    ];
    for (const [motif, mood, beats] of cases) expect(beatsOf({ motif: motif as 'face', mood }), `${motif} ${mood}`).toEqual(beats);
  });

  function environment() {
    const root = document.createElement('div');
    const state = { hidden: false, reduced: false };
    let changed = () => undefined as void;
    const env: BeatEnvironment = {
      root,
      isHidden: () => state.hidden,
      prefersReducedMotion: () => state.reduced,
      onChange: (callback) => {
        changed = callback;
        return () => undefined;
      },
    };
    return { root, state, env, change: () => changed() };
  }

  it('toggles each beat class on and off by its own times', () => {
    const { root, env } = environment();
    const beat = new BusyBeat(env);
    beat.want(['read', 'nudge']);
    const on = () => Array.from(root.classList).sort();
    const timeline: [number, string[]][] = [
      [0, ['beat-nudge', 'beat-read']],
      [300, ['beat-read']],
      [1400, []],
      [1850, ['beat-read']],
      [2900, ['beat-nudge', 'beat-read']],
    ];
    let now = 0;
    for (const [at, expected] of timeline) {
      vi.advanceTimersByTime(at - now);
      now = at;
      expect(on(), `at ${at} ms`).toEqual(expected);
    }
    beat.want(['nudge']);
    expect(on()).toEqual(['beat-nudge']);
    beat.dispose();
    expect(on()).toEqual([]);
  });

  it('sets no beat class while the window is hidden or reduced motion is preferred', () => {
    for (const key of ['hidden', 'reduced'] as const) {
      const { root, state, env, change } = environment();
      const beat = new BusyBeat(env);
      beat.want(['steady']);
      expect(root.classList.contains('beat-steady'), key).toBe(true);
      state[key] = true;
      change();
      expect(root.classList.length, key).toBe(0);
      vi.advanceTimersByTime(5000);
      expect(root.classList.length, key).toBe(0);
      state[key] = false;
      change();
      expect(root.classList.contains('beat-steady'), key).toBe(true);
      beat.dispose();
    }
  });
});
