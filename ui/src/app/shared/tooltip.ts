// `appTooltip`: a short text that appears below (or, without room, above) its host after a hover of 800 ms,
// or 150 ms after `tooltipVisible` turns true. The element lives on the page body so no clipping ancestor
// cuts it off.

import { DestroyRef, Directive, ElementRef, effect, inject, input } from '@angular/core';

export const HOVER_DELAY_MS = 800;
export const FORCED_DELAY_MS = 150;
const GAP = 6;

export interface Box {
  readonly left: number;
  readonly top: number;
  readonly width: number;
  readonly height: number;
}

// 6 pixels below the host and centred on it; above it when there is no room below; kept 6 pixels inside
// the viewport sideways.
export function placeTooltip(host: Box, tip: { width: number; height: number }, viewport: { width: number; height: number }) {
  let top = host.top + host.height + GAP;
  if (top + tip.height > viewport.height) top = host.top - GAP - tip.height;
  let left = host.left + host.width / 2 - tip.width / 2;
  left = Math.max(GAP, Math.min(left, viewport.width - GAP - tip.width));
  return { left, top };
}

@Directive({ selector: '[appTooltip]' })
export class Tooltip {
  readonly appTooltip = input<string>('');
  readonly appTooltipSecondary = input<string>('');
  readonly tooltipVisible = input<boolean | undefined>(undefined);

  private readonly host = inject<ElementRef<HTMLElement>>(ElementRef).nativeElement;
  private tip?: HTMLElement;
  private timer?: ReturnType<typeof setTimeout>;
  private byHover = false;

  constructor() {
    const enter = () => {
      if (this.tooltipVisible() !== undefined && this.tooltipVisible()) return;
      this.later(HOVER_DELAY_MS, () => {
        if (this.host.matches(':hover')) {
          this.byHover = true;
          this.show();
        }
      });
    };
    const leave = () => {
      if (!this.tooltipVisible()) this.hide();
    };
    const moved = (event: PointerEvent) => {
      if (this.byHover && this.tip && !this.host.contains(event.target as Node)) this.hide();
    };
    this.host.addEventListener('pointerenter', enter);
    this.host.addEventListener('pointerleave', leave);
    this.host.addEventListener('pointerdown', leave);
    document.addEventListener('pointermove', moved, true);
    inject(DestroyRef).onDestroy(() => {
      this.host.removeEventListener('pointerenter', enter);
      this.host.removeEventListener('pointerleave', leave);
      this.host.removeEventListener('pointerdown', leave);
      document.removeEventListener('pointermove', moved, true);
      this.hide();
    });
    effect(() => {
      const forced = this.tooltipVisible();
      if (forced === true) {
        this.later(FORCED_DELAY_MS, () => {
          this.byHover = false;
          this.show();
        });
      } else if (forced === false) {
        this.hide();
      }
    });
    effect(() => {
      this.appTooltip();
      this.appTooltipSecondary();
      if (this.tip) this.show();
    });
  }

  private later(delay: number, run: () => void): void {
    clearTimeout(this.timer);
    this.timer = setTimeout(run, delay);
  }

  private show(): void {
    const text = this.appTooltip();
    if (!text) {
      this.hide();
      return;
    }
    const tip = this.tip ?? document.createElement('div');
    tip.className = 'app-tooltip';
    tip.setAttribute('role', 'tooltip');
    Object.assign(tip.style, {
      position: 'fixed',
      zIndex: '10000',
      pointerEvents: 'none',
      padding: '3px 10px',
      borderRadius: '4px',
      maxWidth: 'calc(100vw - 24px)',
      whiteSpace: 'normal',
      fontSize: '12px',
      background: 'var(--tooltip-background, #0b1118)',
      color: 'var(--tooltip-foreground, #e6edf3)',
      boxShadow: '0 2px 8px #0008',
    });
    tip.textContent = text;
    const secondary = this.appTooltipSecondary();
    if (secondary) {
      const second = document.createElement('span');
      second.textContent = secondary;
      Object.assign(second.style, { marginLeft: '1rem', opacity: '0.5' });
      tip.append(second);
    }
    if (!this.tip) {
      document.body.appendChild(tip);
      tip.animate?.([{ opacity: 0 }, { opacity: 1 }], { duration: 120, easing: 'ease-out' });
    }
    this.tip = tip;
    const place = placeTooltip(this.host.getBoundingClientRect(), tip.getBoundingClientRect(), {
      width: window.innerWidth,
      height: window.innerHeight,
    });
    tip.style.left = `${place.left}px`;
    tip.style.top = `${place.top}px`;
  }

  private hide(): void {
    clearTimeout(this.timer);
    this.tip?.remove();
    this.tip = undefined;
    this.byHover = false;
  }
}
