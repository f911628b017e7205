// Busy indicators: the signs that something works in a terminal. `BusyIndicatorService` collects the
// registrations that the bus carries, `TerminalActivity` makes the terminal's own registrations from its
// busy and output facts, `BusyBeat` keeps the window-wide beat classes that move every sign of one kind in
// step, and `app-busy-indicator` shows the strongest registration of a terminal or a tab.

import { ChangeDetectionStrategy, Component, DestroyRef, Injectable, computed, inject, input } from '@angular/core';
import { toObservable, toSignal } from '@angular/core/rxjs-interop';
import { BehaviorSubject, Observable, distinctUntilChanged, map, of, switchMap } from 'rxjs';
import { AppBus, BusMessage } from '../core/app-bus';
import { Indicator, StatusIndicator } from '../shared/status-indicator';

export interface BusyRegistration {
  readonly registrationId: string;
  readonly terminalId: string;
  readonly indicator: Indicator;
  // The higher wins.
  readonly priority: number;
}

export const BUSY_REGISTER = 'BusyIndicatorRegister';
export const BUSY_UNREGISTER = 'BusyIndicatorUnregister';
export const BUSY_CLEAR_FOR_TERMINAL = 'BusyIndicatorClearForTerminal';

const signature = (registrations: readonly BusyRegistration[]) =>
  JSON.stringify(registrations.map((r) => [r.registrationId, r.terminalId, r.priority, r.indicator.motif, r.indicator.mood]));

// The registration shown: the highest priority, the first of equal ones.
export function strongest(registrations: readonly BusyRegistration[]): BusyRegistration | undefined {
  let best: BusyRegistration | undefined;
  for (const registration of registrations) if (!best || registration.priority > best.priority) best = registration;
  return best;
}

@Injectable({ providedIn: 'root' })
export class BusyIndicatorService {
  private readonly registrations = new BehaviorSubject<readonly BusyRegistration[]>([]);
  readonly all$: Observable<readonly BusyRegistration[]> = this.registrations.asObservable();
  // Which terminals a tab holds; the grid list sets it and emits again when its grids change.
  private readonly tabs = new BehaviorSubject<(tabId: string) => readonly string[]>(() => []);

  constructor() {
    const bus = inject(AppBus);
    const releases = [
      bus.listen<BusMessage<BusyRegistration>>(BUSY_REGISTER, (message) => message.payload && this.register(message.payload)),
      bus.listen<BusMessage<{ registrationId: string }>>(BUSY_UNREGISTER, (message) => message.payload && this.unregister(message.payload.registrationId)),
      bus.listen<BusMessage<{ terminalId: string }>>(
        BUSY_CLEAR_FOR_TERMINAL,
        (message) => message.payload && this.clearForTerminal(message.payload.terminalId),
      ),
    ];
    inject(DestroyRef).onDestroy(() => releases.forEach((release) => release()));
  }

  // One with the same id replaces the earlier one, in its place.
  register(registration: BusyRegistration): void {
    const list = this.registrations.value;
    const index = list.findIndex((r) => r.registrationId === registration.registrationId);
    this.registrations.next(index < 0 ? [...list, registration] : list.map((r, i) => (i === index ? registration : r)));
  }

  unregister(registrationId: string): void {
    const list = this.registrations.value;
    if (list.some((r) => r.registrationId === registrationId)) {
      this.registrations.next(list.filter((r) => r.registrationId !== registrationId));
    }
  }

  clearForTerminal(terminalId: string): void {
    const list = this.registrations.value;
    if (list.some((r) => r.terminalId === terminalId)) this.registrations.next(list.filter((r) => r.terminalId !== terminalId));
  }

  setTabTerminals(terminalsOf: (tabId: string) => readonly string[]): void {
    this.tabs.next(terminalsOf);
  }

  forTerminal$(terminalId: string): Observable<readonly BusyRegistration[]> {
    return this.all$.pipe(
      map((list) => list.filter((r) => r.terminalId === terminalId)),
      distinctUntilChanged((a, b) => signature(a) === signature(b)),
    );
  }

  forTab$(tabId: string): Observable<readonly BusyRegistration[]> {
    return this.tabs.pipe(
      switchMap((terminalsOf) =>
        this.all$.pipe(
          map((list) => {
            const terminals = new Set(terminalsOf(tabId));
            return list.filter((r) => terminals.has(r.terminalId));
          }),
        ),
      ),
      distinctUntilChanged((a, b) => signature(a) === signature(b)),
    );
  }

  // Per terminal, its strongest registration: what the panels show.
  readonly status$: Observable<ReadonlyMap<string, { indicator: Indicator; priority: number }>> = this.all$.pipe(
    map((list) => {
      const byTerminal = new Map<string, BusyRegistration[]>();
      for (const r of list) byTerminal.set(r.terminalId, [...(byTerminal.get(r.terminalId) ?? []), r]);
      const status = new Map<string, { indicator: Indicator; priority: number }>();
      for (const [terminalId, registrations] of byTerminal) {
        const best = strongest(registrations)!;
        status.set(terminalId, { indicator: best.indicator, priority: best.priority });
      }
      return status;
    }),
  );

  snapshot(): readonly BusyRegistration[] {
    return this.registrations.value;
  }
}

export const ACTIVITY_IDLE_MS = 2000;

// A terminal's own sign: the moving equalizer while output flows, the calm one 2 seconds after it pauses,
// none once its command ended.
export class TerminalActivity {
  private readonly watched = new Map<string, { timer?: ReturnType<typeof setTimeout>; active: boolean }>();

  constructor(private readonly service: Pick<BusyIndicatorService, 'register' | 'unregister'>) {}

  busyChanged(terminalId: string, busy: boolean): void {
    if (!busy) {
      this.stop(terminalId);
      return;
    }
    if (!this.watched.has(terminalId)) this.watched.set(terminalId, { active: false });
    this.activity(terminalId);
  }

  // Output arrived; only watched (busy) terminals count it.
  activity(terminalId: string): void {
    const watch = this.watched.get(terminalId);
    if (!watch) return;
    clearTimeout(watch.timer);
    if (!watch.active) {
      watch.active = true;
      this.service.unregister(idleId(terminalId));
      this.service.register({ registrationId: activeId(terminalId), terminalId, indicator: { motif: 'equalizer', mood: 'busy' }, priority: 2 });
    }
    watch.timer = setTimeout(() => {
      watch.active = false;
      this.service.unregister(activeId(terminalId));
      this.service.register({ registrationId: idleId(terminalId), terminalId, indicator: { motif: 'equalizer', mood: 'calm' }, priority: 1 });
    }, ACTIVITY_IDLE_MS);
  }

  stop(terminalId: string): void {
    const watch = this.watched.get(terminalId);
    if (watch) clearTimeout(watch.timer);
    this.watched.delete(terminalId);
    this.service.unregister(activeId(terminalId));
    this.service.unregister(idleId(terminalId));
  }

  dispose(): void {
    for (const terminalId of [...this.watched.keys()]) this.stop(terminalId);
  }
}

const activeId = (terminalId: string) => `terminal-busy-active-${terminalId}`;
const idleId = (terminalId: string) => `terminal-busy-idle-${terminalId}`;

// On and off times of each beat, in milliseconds.
export const BEATS: Readonly<Record<string, readonly [on: number, off: number]>> = {
  read: [1400, 450],
  nudge: [300, 2600],
  steady: [1000, 1000],
  amble: [1200, 1200],
  drift: [2250, 2250],
};

// The beats an indicator moves to.
export function beatsOf(indicator: Indicator): string[] {
  if (indicator.motif === 'face') {
    if (indicator.mood === 'busy') return ['read'];
    if (indicator.mood === 'asking') return ['nudge'];
    return [];
  }
  if (indicator.mood === 'busy') return ['steady', 'amble'];
  if (indicator.mood === 'calm') return ['drift'];
  return [];
}

export interface BeatEnvironment {
  readonly root: Element;
  isHidden(): boolean;
  prefersReducedMotion(): boolean;
  // Calls back whenever either of the two changes; returns the release.
  onChange(callback: () => void): () => void;
}

export function documentBeatEnvironment(): BeatEnvironment {
  const motion = typeof matchMedia === 'function' ? matchMedia('(prefers-reduced-motion: reduce)') : undefined;
  return {
    root: document.documentElement,
    isHidden: () => document.visibilityState === 'hidden',
    prefersReducedMotion: () => motion?.matches === true,
    onChange: (callback) => {
      document.addEventListener('visibilitychange', callback);
      motion?.addEventListener?.('change', callback);
      return () => {
        document.removeEventListener('visibilitychange', callback);
        motion?.removeEventListener?.('change', callback);
      };
    },
  };
}

// Toggles "beat-<name>" on the root element for each wanted beat, on and off by the beat's times. Nothing
// beats while the document is hidden or reduced motion is preferred.
export class BusyBeat {
  private wanted = new Set<string>();
  private readonly running = new Map<string, ReturnType<typeof setTimeout>>();
  private readonly release: () => void;

  constructor(private readonly env: BeatEnvironment) {
    this.release = env.onChange(() => this.apply());
  }

  want(beats: Iterable<string>): void {
    this.wanted = new Set([...beats].filter((beat) => Object.hasOwn(BEATS, beat)));
    this.apply();
  }

  dispose(): void {
    this.release();
    this.wanted.clear();
    this.apply();
  }

  private apply(): void {
    const allowed = !this.env.isHidden() && !this.env.prefersReducedMotion();
    for (const beat of [...this.running.keys()]) {
      if (!allowed || !this.wanted.has(beat)) this.stop(beat);
    }
    if (!allowed) return;
    for (const beat of this.wanted) if (!this.running.has(beat)) this.phase(beat, true);
  }

  private phase(beat: string, on: boolean): void {
    this.env.root.classList.toggle(`beat-${beat}`, on);
    const [onMs, offMs] = BEATS[beat];
    this.running.set(
      beat,
      setTimeout(() => this.phase(beat, !on), on ? onMs : offMs),
    );
  }

  private stop(beat: string): void {
    clearTimeout(this.running.get(beat));
    this.running.delete(beat);
    this.env.root.classList.remove(`beat-${beat}`);
  }
}

// Keeps the window's beat on the strongest registration of every terminal.
@Injectable({ providedIn: 'root' })
export class BusyBeatKeeper {
  private readonly beat = new BusyBeat(documentBeatEnvironment());

  constructor() {
    const subscription = inject(BusyIndicatorService).status$.subscribe((status) =>
      this.beat.want([...status.values()].flatMap((entry) => beatsOf(entry.indicator))),
    );
    inject(DestroyRef).onDestroy(() => {
      subscription.unsubscribe();
      this.beat.dispose();
    });
  }
}

@Component({
  selector: 'app-busy-indicator',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [StatusIndicator],
  template: `
    @if (shown(); as registration) {
      <app-status-indicator [indicator]="registration.indicator" />
    }
  `,
  styles: `:host { display: inline-flex; }`,
})
export class BusyIndicator {
  readonly targetId = input.required<string>();
  readonly targetKind = input<'terminal' | 'tab'>('terminal');
  private readonly service = inject(BusyIndicatorService);
  private readonly registrations = toSignal(
    toObservable(computed(() => [this.targetId(), this.targetKind()] as const)).pipe(
      switchMap(([id, kind]) => (id ? (kind === 'tab' ? this.service.forTab$(id) : this.service.forTerminal$(id)) : of([]))),
    ),
    { initialValue: [] },
  );
  protected readonly shown = computed(() => strongest(this.registrations()));

  constructor() {
    inject(BusyBeatKeeper);
  }
}

// Feeds the terminals' busy and output facts to their own busy signs.
@Injectable({ providedIn: 'root' })
export class TerminalBusyWatch {
  private readonly activity = new TerminalActivity(inject(BusyIndicatorService));

  // The facts come from the pane sessions, which live above this file; the caller hands them in.
  follow(facts$: Observable<{ terminalId: string; fact: { kind: string } }>, removed$: Observable<string>): () => void {
    const facts = facts$.subscribe(({ terminalId, fact }) => {
      if (fact.kind === 'busyChanged') this.activity.busyChanged(terminalId, (fact as { busy?: boolean }).busy === true);
      else if (fact.kind === 'outputReceived') this.activity.activity(terminalId);
    });
    const removed = removed$.subscribe((terminalId) => this.activity.stop(terminalId));
    return () => {
      facts.unsubscribe();
      removed.unsubscribe();
      this.activity.dispose();
    };
  }
}
