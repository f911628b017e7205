// `app-status-indicator`: the small animated sign of something working in a terminal. The motif picks the
// drawing (a robot face or an equalizer), the mood a class; the window-wide beat classes on the root element
// (see BusyBeat) select the animation, so every sign of one kind moves in step. A new motif cross-fades in.

import { ChangeDetectionStrategy, Component, DestroyRef, effect, inject, input, signal } from '@angular/core';

export type IndicatorMotif = 'face' | 'equalizer';

export interface Indicator {
  readonly motif: IndicatorMotif;
  readonly mood: string;
}

const FADE_MS = 150;

@Component({
  selector: 'app-status-indicator',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    @for (layer of layers(); track layer.id) {
      <span class="layer" [attr.data-motif]="layer.indicator.motif"
            [class]="'layer mood-' + current().mood + (layer.leaving ? ' leaving' : '')">
        @if (layer.indicator.motif === 'face') {
          <svg viewBox="0 0 14 14" aria-hidden="true">
            <line class="antenna" x1="7" y1="1" x2="7" y2="3.5" />
            <rect class="head" x="2" y="3.5" width="10" height="8.5" rx="2.5" />
            <circle class="eye left" cx="5" cy="7.5" r="1.1" />
            <circle class="eye right" cx="9" cy="7.5" r="1.1" />
          </svg>
        } @else {
          <svg viewBox="0 0 14 14" aria-hidden="true">
            @for (bar of bars; track bar) {
              <rect [class]="'bar bar-' + bar" [attr.x]="1 + bar * 2.6" y="2" width="1.6" height="10" rx="0.8" />
            }
          </svg>
        }
      </span>
    }
  `,
  styles: `
    :host { position: relative; display: inline-block; width: 14px; height: 14px; flex: none; color: var(--highlight, #3d8fd6); }
    .layer { position: absolute; inset: 0; transition: opacity ${FADE_MS}ms; }
    .layer.leaving { opacity: 0; }
    svg { width: 100%; height: 100%; overflow: visible; }
    .head { fill: none; stroke: currentColor; stroke-width: 1.3; }
    .antenna { stroke: currentColor; stroke-width: 1.2; }
    .eye { fill: currentColor; transform-box: fill-box; transform-origin: center; transition: transform 0.3s; }
    .bar { fill: currentColor; transform-box: fill-box; transform-origin: bottom; transform: scaleY(0.3); transition: transform 0.45s ease-in-out; }
    :host-context(.beat-read) .mood-busy .eye { transform: translateX(0.8px); }
    :host-context(.beat-nudge) .mood-asking .antenna { transform: rotate(12deg); transform-origin: 7px 3.5px; }
    :host-context(.beat-steady) .mood-busy .bar-0, :host-context(.beat-steady) .mood-busy .bar-2,
    :host-context(.beat-steady) .mood-busy .bar-4 { transform: scaleY(1); }
    :host-context(.beat-amble) .mood-busy .bar-1, :host-context(.beat-amble) .mood-busy .bar-3 { transform: scaleY(0.85); }
    :host-context(.beat-drift) .mood-calm .bar { transform: scaleY(0.5); }
    .mood-calm { opacity: 0.7; }
  `,
})
export class StatusIndicator {
  readonly indicator = input.required<Indicator>();
  protected readonly bars = [0, 1, 2, 3, 4];
  protected readonly current = signal<Indicator>({ motif: 'equalizer', mood: 'calm' });
  protected readonly layers = signal<{ id: number; indicator: Indicator; leaving: boolean }[]>([]);
  private nextId = 0;

  constructor() {
    const timers = new Set<ReturnType<typeof setTimeout>>();
    inject(DestroyRef).onDestroy(() => timers.forEach(clearTimeout));
    effect(() => {
      const indicator = this.indicator();
      const shown = this.layers().filter((layer) => !layer.leaving);
      this.current.set(indicator);
      if (shown.length && shown[0].indicator.motif === indicator.motif) {
        // Same drawing, another mood: changed in place.
        this.layers.update((layers) => layers.map((layer) => (layer.leaving ? layer : { ...layer, indicator })));
        return;
      }
      const id = ++this.nextId;
      this.layers.update((layers) => [...layers.map((layer) => ({ ...layer, leaving: true })), { id, indicator, leaving: false }]);
      const timer = setTimeout(() => {
        timers.delete(timer);
        this.layers.update((layers) => layers.filter((layer) => !layer.leaving || layer.id > id));
      }, FADE_MS);
      timers.add(timer);
    });
  }
}
