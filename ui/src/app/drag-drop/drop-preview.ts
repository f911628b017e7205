// `app-drop-preview`: while a pane or tab aims at a pane, one labelled box per pane of the active tab shows the
// layout the drop would make. Boxes start where the panes are now (a dragged pane new to the tab starts as a
// strip on the aimed edge), move to their planned places on the second animation frame, and go back when the
// aim leaves, before the overlay fades.

import { ChangeDetectionStrategy, Component, DestroyRef, effect, ElementRef, inject, signal, untracked } from '@angular/core';
import { GridListService } from '../panes/grid-list.service';
import { leaf, SplitNode } from '../panes/split-tree';
import { DragDropService } from './drag-drop-service';
import { layoutRectangles, planDrop, Rect } from './drag-model';

export const MOVE_MS = 150;
export const LEAVE_FADE_MS = 160;
export const FADE_AFTER_MS = 150;
export const EMPTY_AFTER_MS = 130;

interface Box extends Rect {
  id: string;
  label: string;
  landing: boolean;
}

@Component({
  selector: 'app-drop-preview',
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: { '[class.visible]': 'visible()', '[class.moving]': 'moving()' },
  template: `
    @for (box of boxes(); track box.id) {
      <div class="box" [class.landing]="box.landing" [attr.data-preview-terminal]="box.id"
           [style.left.px]="box.x" [style.top.px]="box.y" [style.width.px]="box.width" [style.height.px]="box.height">
        <span>{{ box.label }}</span>
      </div>
    }
  `,
  styles: `
    :host { position: absolute; inset: 0; z-index: 25; pointer-events: none; opacity: 0; transition: opacity ${FADE_AFTER_MS}ms; }
    :host(.visible) { opacity: 1; }
    .box { position: absolute; box-sizing: border-box; display: flex; align-items: center; justify-content: center; overflow: hidden;
           border: 1px solid var(--pane-border-focused, #3d5d7f); border-radius: var(--frame-border-radius, 6px);
           background: color-mix(in srgb, var(--background, #0f1720) 80%, transparent); font-size: 12px; }
    :host(.moving) .box { transition: left ${MOVE_MS}ms, top ${MOVE_MS}ms, width ${MOVE_MS}ms, height ${MOVE_MS}ms; }
    .box.landing { border-color: var(--highlight, #3d8fd6); background: color-mix(in srgb, var(--highlight, #3d8fd6) 22%, transparent); }
  `,
})
export class DropPreview {
  private readonly drag = inject(DragDropService);
  private readonly grids = inject(GridListService);
  private readonly host = inject<ElementRef<HTMLElement>>(ElementRef).nativeElement;
  protected readonly boxes = signal<Box[]>([]);
  protected readonly visible = signal(false);
  protected readonly moving = signal(false);
  private timers: ReturnType<typeof setTimeout>[] = [];
  private frames: number[] = [];
  private gap?: number;

  constructor() {
    effect(() => {
      const dragged = this.drag.dragged();
      const target = this.drag.target();
      untracked(() => {
        if (!dragged) return this.clear();
        if (dragged.kind === 'pane' || dragged.kind === 'tab') {
          if (target?.kind === 'pane')
            return this.show(
              dragged.kind === 'pane' ? dragged.terminalId : undefined,
              dragged.kind === 'tab' ? dragged.tabId : undefined,
              target.terminalId,
              target.side,
            );
        }
        this.leave();
      });
    });
    inject(DestroyRef).onDestroy(() => this.clear());
  }

  // Where the panes of the active tab stand now, relative to the overlay.
  private currentRects(): Map<string, Rect> {
    const origin = this.host.getBoundingClientRect();
    const rects = new Map<string, Rect>();
    const tab = this.grids.activeTabId();
    const grid = tab === undefined ? undefined : this.host.parentElement?.querySelector(`.tab-grid[data-tab-id="${CSS.escape(tab)}"]`);
    for (const pane of Array.from(grid?.querySelectorAll<HTMLElement>('app-pane[data-terminal-id]') ?? [])) {
      const rect = pane.getBoundingClientRect();
      rects.set(pane.dataset['terminalId']!, { x: rect.left - origin.left, y: rect.top - origin.top, width: rect.width, height: rect.height });
    }
    const maximized = this.grids.maximizedTerminalId();
    if (maximized !== undefined && rects.has(maximized)) {
      return new Map([[maximized, { x: 0, y: 0, width: origin.width, height: origin.height }]]);
    }
    return rects;
  }

  private show(
    draggedTerminalId: string | undefined,
    draggedTabId: string | undefined,
    targetId: string,
    side: 'left' | 'right' | 'top' | 'bottom' | 'swap',
  ): void {
    this.cancelTimers();
    const state = this.grids.state();
    const tabId = state.activeTabId;
    const tree = tabId === undefined ? undefined : state.grids[tabId]?.tree;
    if (!tree) return;
    let dragged: SplitNode | undefined;
    if (draggedTerminalId) dragged = leaf({ terminalId: draggedTerminalId });
    else if (draggedTabId) dragged = state.grids[draggedTabId]?.tree.root;
    if (!dragged) return;
    const planned = planDrop(tree, dragged, draggedTerminalId, { terminalId: targetId, side });
    const size = this.host.getBoundingClientRect();
    this.gap ??= Number.parseFloat(getComputedStyle(this.host).getPropertyValue('--pane-gap')) || 0;
    const plan = layoutRectangles(planned.root, { x: 0, y: 0, width: size.width, height: size.height }, this.gap);
    const now = this.currentRects();
    const landing = new Set(draggedTerminalId ? [draggedTerminalId] : new SplitTreeIds(dragged).ids);
    const target = now.get(targetId) ?? { x: 0, y: 0, width: size.width, height: size.height };
    const strip = (): Rect => {
      switch (side) {
        case 'left':
          return { ...target, width: 0 };
        case 'right':
          return { ...target, x: target.x + target.width, width: 0 };
        case 'top':
          return { ...target, height: 0 };
        default:
          return { ...target, y: target.y + target.height, height: 0 };
      }
    };
    const starting = [...plan.keys()].map((id) => ({ id, label: this.grids.findTitleByTerminalId(id), landing: landing.has(id), ...(now.get(id) ?? strip()) }));
    const leaving = [...now.keys()].filter((id) => !plan.has(id));
    this.moving.set(false);
    this.boxes.set([...starting, ...leaving.map((id) => ({ id, label: this.grids.findTitleByTerminalId(id), landing: false, ...now.get(id)! }))]);
    this.visible.set(true);
    // Two frames: the boxes are drawn at their start before they move.
    this.frames.push(
      requestAnimationFrame(() =>
        this.frames.push(
          requestAnimationFrame(() => {
            this.moving.set(true);
            this.boxes.update((boxes) =>
              boxes.filter((box) => plan.has(box.id) || leaving.includes(box.id)).map((box) => (plan.has(box.id) ? { ...box, ...plan.get(box.id)! } : box)),
            );
          }),
        ),
      ),
    );
    if (leaving.length > 0) this.later(LEAVE_FADE_MS, () => this.boxes.update((boxes) => boxes.filter((box) => !leaving.includes(box.id))));
  }

  // The aim left the panes: boxes go back, then the overlay fades and empties.
  private leave(): void {
    if (!this.visible()) return;
    this.cancelTimers();
    const now = this.currentRects();
    this.moving.set(true);
    this.boxes.update((boxes) => boxes.filter((box) => now.has(box.id)).map((box) => ({ ...box, ...now.get(box.id)! })));
    this.later(FADE_AFTER_MS, () => {
      this.visible.set(false);
      this.later(EMPTY_AFTER_MS, () => this.boxes.set([]));
    });
  }

  private clear(): void {
    this.cancelTimers();
    this.gap = undefined;
    this.visible.set(false);
    this.moving.set(false);
    this.boxes.set([]);
  }

  private later(ms: number, run: () => void): void {
    this.timers.push(setTimeout(run, ms));
  }

  private cancelTimers(): void {
    this.timers.forEach(clearTimeout);
    this.frames.forEach(cancelAnimationFrame);
    this.timers = [];
    this.frames = [];
  }
}

class SplitTreeIds {
  readonly ids: string[] = [];
  constructor(node: SplitNode) {
    const walk = (n: SplitNode) => {
      if (n.kind === 'leaf') {
        if (n.data.terminalId) this.ids.push(n.data.terminalId);
      } else {
        walk(n.left);
        walk(n.right);
      }
    };
    walk(node);
  }
}
