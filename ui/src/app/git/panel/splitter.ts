// `app-git-splitter`: the edge between two panels of the git panel; dragging it changes the named panel's
// width within its bounds, a double click returns it to its default width.

import { ChangeDetectionStrategy, Component, inject, input } from '@angular/core';
import { GitView, PanelName } from './git-view';

export const MIN_PANEL_PX = 160;
export const CENTRE_RESERVE_PX = 240;

// At least 160 px, at most the body's width less the other two panels and 240 px for the centre.
export function clampPanelWidth(width: number, body: number, others: number): number {
  return Math.round(Math.max(MIN_PANEL_PX, Math.min(width, body - others - CENTRE_RESERVE_PX)));
}

@Component({
  selector: 'app-git-splitter',
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: { role: 'separator', '(pointerdown)': 'start($event)', '(dblclick)': 'reset()' },
  template: ``,
  styles: `
    :host { width: 4px; flex: none; cursor: col-resize; background: transparent; }
    :host(:hover) { background: color-mix(in srgb, var(--highlight, #3d8fd6) 40%, transparent); }
  `,
})
export class GitSplitter {
  readonly panel = input.required<PanelName>();
  // The references panel grows to the right, the others to the left.
  readonly grows = input<'right' | 'left'>('left');
  private readonly view = inject(GitView);

  protected start(event: PointerEvent): void {
    const handle = event.currentTarget as HTMLElement;
    const body = handle.parentElement;
    const target = body?.querySelector<HTMLElement>(`[data-panel="${this.panel()}"]`);
    if (!body || !target) return;
    event.preventDefault();
    const startX = event.clientX;
    const startWidth = target.getBoundingClientRect().width;
    const others = Array.from(body.querySelectorAll<HTMLElement>('[data-panel]'))
      .filter((element) => element !== target)
      .reduce((sum, element) => sum + element.getBoundingClientRect().width, 0);
    const bodyWidth = body.getBoundingClientRect().width;
    const move = (moved: PointerEvent) => {
      const delta = (moved.clientX - startX) * (this.grows() === 'right' ? 1 : -1);
      const width = clampPanelWidth(startWidth + delta, bodyWidth, others);
      this.view.update({ panelWidths: { ...this.view.stored().panelWidths, [this.panel()]: width } });
    };
    const end = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', end);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', end);
  }

  protected reset(): void {
    const widths = { ...this.view.stored().panelWidths };
    delete widths[this.panel()];
    this.view.update({ panelWidths: widths });
  }
}
