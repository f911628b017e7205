// `app-side-menu`: the rail of panel buttons at the window's right edge and the open panels: pinned ones in a
// row beside the terminals, the floating one and an expanded one laid over the terminal area. Presses and focus
// outside the panels are watched while any panel is open, so that a quick look closes when the user works
// elsewhere.

import { NgComponentOutlet } from '@angular/common';
import { ChangeDetectionStrategy, Component, computed, DestroyRef, Directive, effect, ElementRef, inject, input, signal, Type } from '@angular/core';
import {
  mdiAbTesting,
  mdiArrowCollapse,
  mdiArrowExpand,
  mdiBell,
  mdiClose,
  mdiCog,
  mdiConnection,
  mdiFilter,
  mdiGit,
  mdiListBox,
  mdiPaletteSwatch,
  mdiPin,
  mdiPinOff,
  mdiRobot,
  mdiViewDashboard,
} from '@mdi/js';
import { DragDropService } from '../drag-drop/drag-drop-service';
import { Tooltip } from '../shared/tooltip';
import { TabListService } from '../tab-bar/tab-list-service';
import { besidePlace, BesidePlace } from './beside-placement';
import { SIDE_MENU_SERVICE } from './side-menu-providers';
import { MenuItem, MIN_PANEL_WIDTH } from './side-menu-service';

const RAIL_ICONS: Record<string, string> = {
  mdiAbTesting,
  mdiBell,
  mdiCog,
  mdiConnection,
  mdiFilter,
  mdiGit,
  mdiListBox,
  mdiPaletteSwatch,
  mdiRobot,
  mdiViewDashboard,
};

export const OPEN_GRACE_MS = 10;

// Puts an element that a panel made itself (its beside component) into the host element.
@Directive({ selector: '[appAttachElement]' })
export class AttachElement {
  readonly appAttachElement = input<HTMLElement | undefined>(undefined);
  constructor() {
    const host = inject<ElementRef<HTMLElement>>(ElementRef).nativeElement;
    effect((onCleanup) => {
      const element = this.appAttachElement();
      if (!element) return;
      host.appendChild(element);
      onCleanup(() => element.remove());
    });
  }
}
export const RESIZE_HANDLE_PX = 8;
export const REORDER_LEFT_MARGIN_PX = 24;

@Component({
  selector: 'app-side-menu',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [NgComponentOutlet, Tooltip, AttachElement],
  host: { class: 'side-menu', '[class.empty]': 'menu.railItems().length === 0' },
  template: `
    <div class="pinned-row" [hidden]="coveredByTerminal()">
      @for (item of pinnedRow(); track item.label) {
        @if (menu.isExpanded(item.label)) {
          <div class="placeholder" [style.width.px]="widthOf(item.label)"></div>
        }
        <section class="side-menu-panel pinned" tabindex="-1" [attr.data-label]="item.label"
                 [class.expanded]="menu.isExpanded(item.label)" [class.without-keyboard]="menu.focusedLabel() !== item.label"
                 [class.mark-before]="mark() === item.label + ':before'" [class.mark-after]="mark() === item.label + ':after'"
                 [style.width.px]="menu.isExpanded(item.label) ? null : widthOf(item.label)">
          <div class="resize" (mousedown)="startResize($event, item.label)"></div>
          <header (mousedown)="startReorder($event, item)">
            <span class="label">{{ item.label }}</span>
            <button type="button" [attr.aria-label]="'Unpin panel'" appTooltip="Unpin panel" (click)="menu.togglePin(item.label)"><svg viewBox="0 0 24 24"><path [attr.d]="icons.pin" /></svg></button>
            <button type="button" [attr.aria-label]="menu.isExpanded(item.label) ? 'Restore panel' : 'Expand panel'"
                    [appTooltip]="menu.isExpanded(item.label) ? 'Restore panel' : 'Expand panel'" (click)="expand(item.label)">
              <svg viewBox="0 0 24 24"><path [attr.d]="menu.isExpanded(item.label) ? icons.collapse : icons.expand" /></svg>
            </button>
            <button type="button" aria-label="Close" appTooltip="Close" (click)="menu.close(item.label)"><svg viewBox="0 0 24 24"><path [attr.d]="icons.close" /></svg></button>
          </header>
          <div class="content">
            @if (item.component) {
              <ng-container *ngComponentOutlet="item.component" />
            }
          </div>
        </section>
      }
    </div>
    @if (floating(); as item) {
      <section class="side-menu-panel floating" tabindex="-1" [attr.data-label]="item.label" [class.expanded]="menu.isExpanded(item.label)"
               [class.without-keyboard]="menu.focusedLabel() !== item.label" [style.width.px]="menu.isExpanded(item.label) ? null : widthOf(item.label)">
        <div class="resize" (mousedown)="startResize($event, item.label)"></div>
        <header>
          <span class="label">{{ item.label }}</span>
          <button type="button" aria-label="Pin panel" appTooltip="Pin panel" (click)="menu.togglePin(item.label)"><svg viewBox="0 0 24 24"><path [attr.d]="icons.pinOff" /></svg></button>
          <button type="button" [attr.aria-label]="menu.isExpanded(item.label) ? 'Restore panel' : 'Expand panel'"
                  [appTooltip]="menu.isExpanded(item.label) ? 'Restore panel' : 'Expand panel'" (click)="expand(item.label)">
            <svg viewBox="0 0 24 24"><path [attr.d]="menu.isExpanded(item.label) ? icons.collapse : icons.expand" /></svg>
          </button>
          <button type="button" aria-label="Close" appTooltip="Close" (click)="menu.close(item.label)"><svg viewBox="0 0 24 24"><path [attr.d]="icons.close" /></svg></button>
        </header>
        <div class="content">
          @if (item.component) {
            <ng-container *ngComponentOutlet="item.component" />
          }
        </div>
      </section>
    }
    @if (besideShown(); as beside) {
      <div class="side-menu-beside" [attr.data-beside-label]="beside.label" [style.right.px]="place()?.right"
           [style.width.px]="place()?.width" [hidden]="!place()" [appAttachElement]="elementOf(beside.element)">
        @if (componentOf(beside.element); as component) {
          <ng-container *ngComponentOutlet="component" />
        }
      </div>
    }
    <nav class="rail" (mousedown)="$event.preventDefault()">
      @for (item of menu.railItems(); track item.label; let last = $last) {
        @if (item.bottom && !bottomStarted(item)) {
          <div class="spacer"></div>
        }
        <button type="button" class="rail-button" [attr.aria-label]="item.label" [attr.data-rail-label]="item.label"
                [class.floating]="menu.floatingLabel() === item.label" [class.pinned-open]="menu.openPinnedLabels().has(item.label)"
                [class.has-keyboard]="menu.focusedLabel() === item.label"
                [appTooltip]="item.label + (menu.isPinned(item.label) ? ' (pinned)' : '')" [appTooltipSecondary]="tabs.shortcut(item.actionName)"
                (click)="menu.toggle(item.label)">
          <svg viewBox="0 0 24 24"><path [attr.d]="iconOf(item)" /></svg>
          @if (item.badgeColor) {
            <span class="badge" [style.background]="'var(--color-' + item.badgeColor + ', ' + item.badgeColor + ')'"></span>
          }
        </button>
      }
    </nav>
  `,
  styles: `
    :host { --rail-width: 32px; order: 2; position: relative; display: flex; height: 100%; flex: none; }
    :host(.empty) .rail { width: 0; margin: 0; }
    .pinned-row { display: flex; height: 100%; min-width: 0; }
    .pinned-row[hidden] { display: none; }
    .rail { display: flex; flex-direction: column; align-items: center; gap: 4px; width: var(--rail-width); padding: 6px 0; box-sizing: border-box; }
    .spacer { flex: 1; }
    .rail-button { position: relative; width: 26px; height: 26px; border: 0; border-radius: 6px; background: none; color: inherit; cursor: pointer; opacity: 0.75; }
    .rail-button:hover, .rail-button.floating, .rail-button.has-keyboard { opacity: 1; background: color-mix(in srgb, var(--tint) 10%, transparent); }
    .rail-button.pinned-open::before { content: ''; position: absolute; left: -3px; top: 4px; bottom: 4px; width: 2px; background: var(--highlight, #3d8fd6); }
    .badge { position: absolute; right: 2px; top: 2px; width: 7px; height: 7px; border-radius: 50%; }
    svg { width: 16px; height: 16px; fill: currentColor; }
    .side-menu-panel { position: relative; display: flex; flex-direction: column; min-width: ${MIN_PANEL_WIDTH}px; height: 100%; box-sizing: border-box;
                       background: var(--panel-background, #111b25); border-left: 1px solid var(--pane-border, #233140); outline: none;
                       animation: slide 0.12s ease-out; }
    .side-menu-panel.pinned { flex: 0 1 auto; }
    .side-menu-panel.floating { position: absolute; top: 0; bottom: 0; right: 100%; z-index: 30; box-shadow: -6px 0 18px #0007; }
    .side-menu-panel.expanded { position: fixed; top: var(--header-height, 34px); bottom: 0; left: 0; right: var(--rail-width); width: auto; z-index: 40; }
    .side-menu-panel.without-keyboard header { opacity: 0.75; }
    .side-menu-panel.mark-before::before, .side-menu-panel.mark-after::after { content: ''; position: absolute; top: 0; bottom: 0; width: 2px; background: var(--highlight, #3d8fd6); }
    .side-menu-panel.mark-before::before { left: -1px; }
    .side-menu-panel.mark-after::after { right: -1px; }
    .resize { position: absolute; left: -4px; top: 0; bottom: 0; width: ${RESIZE_HANDLE_PX}px; cursor: col-resize; z-index: 1; }
    header { display: flex; align-items: center; gap: 2px; height: 28px; padding: 0 4px 0 10px; font-size: 12px; user-select: none; }
    header .label { flex: 1; font-weight: 600; }
    header button { display: inline-flex; border: 0; background: none; color: inherit; padding: 3px; border-radius: 4px; cursor: pointer; }
    header button:hover { background: color-mix(in srgb, var(--tint) 10%, transparent); }
    .content { flex: 1; min-height: 0; overflow: auto; }
    .placeholder { flex: none; height: 100%; }
    .side-menu-beside { position: absolute; top: 0; bottom: 0; z-index: 35; display: flex; flex-direction: column; box-sizing: border-box;
                        background: var(--panel-background, #111b25); border-left: 1px solid var(--pane-border, #233140); box-shadow: -6px 0 18px #0007; }
    .side-menu-beside[hidden] { display: none; }
    .side-menu-beside > * { flex: 1; min-height: 0; }
    @keyframes slide { from { opacity: 0; transform: translateX(24px); } }
  `,
})
export class SideMenu {
  protected readonly menu = inject(SIDE_MENU_SERVICE);
  protected readonly tabs = inject(TabListService);
  private readonly drag = inject(DragDropService);
  private readonly host = inject<ElementRef<HTMLElement>>(ElementRef).nativeElement;
  // The pixels the pinned panels may take from the terminals.
  readonly roomBesideTerminals = input<() => number>(() => Number.POSITIVE_INFINITY);
  // A maximised pane covers the pinned panels.
  readonly coveredByTerminal = input(false);
  protected readonly icons = { pin: mdiPin, pinOff: mdiPinOff, expand: mdiArrowExpand, collapse: mdiArrowCollapse, close: mdiClose };
  protected readonly mark = signal<string | undefined>(undefined);

  protected readonly pinnedRow = computed(() => {
    const open = this.menu.openPinnedLabels();
    const items = new Map(this.menu.menuItems().map((item) => [item.label, item]));
    return this.menu
      .panelOrder()
      .filter((label) => open.has(label))
      .map((label) => items.get(label)!)
      .filter((item) => item !== undefined);
  });
  protected readonly floating = computed(() => {
    const label = this.menu.floatingLabel();
    return label === undefined ? undefined : this.menu.menuItems().find((item) => item.label === label);
  });

  // The beside component of the focused panel; hidden while a panel is dragged.
  protected readonly besideShown = computed(() => {
    const beside = this.menu.beside();
    if (!beside || this.menu.focusedLabel() !== beside.label || this.drag.dragged()?.kind === 'panel') return undefined;
    return beside;
  });
  protected readonly place = signal<BesidePlace | undefined>(undefined);

  private firstOpenedAt = 0;

  constructor() {
    const destroy = inject(DestroyRef);
    let listening = false;
    const press = (event: PointerEvent) => this.pressed(event);
    const focusIn = (event: FocusEvent) => this.focusMoved(event);
    effect(() => {
      const anyOpen = this.menu.openItems().length > 0;
      if (anyOpen && !listening) {
        listening = true;
        this.firstOpenedAt = performance.now();
        document.addEventListener('pointerdown', press, true);
        document.addEventListener('focusin', focusIn, true);
      } else if (!anyOpen && listening) {
        listening = false;
        document.removeEventListener('pointerdown', press, true);
        document.removeEventListener('focusin', focusIn, true);
      }
    });
    effect((onCleanup) => {
      const beside = this.besideShown();
      if (!beside) {
        this.place.set(undefined);
        return;
      }
      const measure = () => this.place.set(this.measureBeside(beside.label));
      const frame = requestAnimationFrame(measure);
      const observer = typeof ResizeObserver === 'undefined' ? undefined : new ResizeObserver(measure);
      const panel = this.panelElement(beside.label);
      if (observer && this.host.parentElement) observer.observe(this.host.parentElement);
      if (observer && panel) observer.observe(panel);
      onCleanup(() => {
        cancelAnimationFrame(frame);
        observer?.disconnect();
      });
    });
    const zone = this.drag.addZone({
      move: (event, dragged) => dragged.kind === 'panel' && this.reorderOver(event, dragged.label),
      leave: () => this.mark.set(undefined),
      end: () => this.mark.set(undefined),
    });
    destroy.onDestroy(() => {
      zone();
      document.removeEventListener('pointerdown', press, true);
      document.removeEventListener('focusin', focusIn, true);
    });
  }

  protected elementOf(component: HTMLElement | Type<unknown>): HTMLElement | undefined {
    return typeof HTMLElement !== 'undefined' && component instanceof HTMLElement ? component : undefined;
  }

  protected componentOf(component: HTMLElement | Type<unknown>): Type<unknown> | undefined {
    return this.elementOf(component) ? undefined : (component as Type<unknown>);
  }

  private panelElement(label: string): HTMLElement | undefined {
    return Array.from(this.host.querySelectorAll<HTMLElement>('.side-menu-panel[data-label]')).find((panel) => panel.dataset['label'] === label);
  }

  // The beside component's place in the menu's own coordinates, from the panel's place in the grid area.
  private measureBeside(label: string): BesidePlace | undefined {
    const panel = this.panelElement(label);
    const container = this.host.parentElement;
    if (!panel || !container) return undefined;
    const area = container.getBoundingClientRect();
    const rect = panel.getBoundingClientRect();
    const place = besidePlace(area.width, rect.left - area.left, rect.width);
    const hostRight = this.host.getBoundingClientRect().right;
    return { right: place.right - (area.right - hostRight), width: place.width };
  }

  protected iconOf(item: MenuItem): string {
    return RAIL_ICONS[item.icon] ?? mdiAbTesting;
  }

  protected bottomStarted(item: MenuItem): boolean {
    const rail = this.menu.railItems();
    const index = rail.indexOf(item);
    return index > 0 && rail[index - 1].bottom === true;
  }

  protected widthOf(label: string): number {
    return this.menu.panelWidthInPixels(label);
  }

  protected expand(label: string): void {
    this.menu.toggleExpanding(label);
    this.menu.focus(label);
  }

  private ignored(target: Element | null): boolean {
    if (!target) return true;
    if (target.closest('.rail')) return true;
    return target.closest('[role="dialog"], .cdk-overlay-container, .menu-overlay-host') !== null;
  }

  // The panel under a press or focus change; its beside component counts as the panel.
  private labelAt(target: Element | null): string | undefined {
    const panel = target?.closest<HTMLElement>('.side-menu-panel[data-label], .side-menu-beside[data-beside-label]');
    if (!panel || !this.host.contains(panel)) return undefined;
    return panel.dataset['label'] ?? panel.dataset['besideLabel'];
  }

  private pressed(event: PointerEvent): void {
    if (performance.now() - this.firstOpenedAt < OPEN_GRACE_MS) return;
    const target = event.target as Element | null;
    if (this.ignored(target)) return;
    this.menu.pointerDown(this.labelAt(target));
  }

  private focusMoved(event: FocusEvent): void {
    const target = event.target as Element | null;
    if (this.ignored(target)) return;
    this.menu.keyboardMovedTo(this.labelAt(target));
  }

  protected startResize(event: MouseEvent, label: string): void {
    if (event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    const startX = event.clientX;
    const start = this.widthOf(label);
    const room = this.menu.floatingLabel() === label ? Number.POSITIVE_INFINITY : this.roomBesideTerminals()();
    const move = (moved: MouseEvent) => {
      const width = start + (startX - moved.clientX);
      this.menu.setPanelWidthInPixels(label, Math.min(width, start + Math.max(0, room)));
    };
    const up = () => {
      window.removeEventListener('mousemove', move, true);
      window.removeEventListener('mouseup', up, true);
    };
    window.addEventListener('mousemove', move, true);
    window.addEventListener('mouseup', up, true);
  }

  protected startReorder(event: MouseEvent, item: MenuItem): void {
    if (event.button !== 0 || (event.target as Element).closest('button') || this.menu.isExpanded(item.label)) return;
    this.menu.focus(item.label);
    this.drag.start(event, { kind: 'panel', label: item.label });
  }

  // The pinned panel the dragged one would go before or after, by the pointer's place among the row's panels.
  private reorderOver(event: MouseEvent, label: string): boolean {
    const panels = Array.from(this.host.querySelectorAll<HTMLElement>('.pinned-row > .side-menu-panel:not(.expanded)'))
      .map((element) => ({ label: element.dataset['label']!, rect: element.getBoundingClientRect() }))
      .sort((a, b) => a.rect.left - b.rect.left);
    const row = this.host.getBoundingClientRect();
    if (panels.length === 0 || event.clientY < row.top || event.clientY > row.bottom) return false;
    let target: { label: string; side: 'before' | 'after' } | undefined;
    if (event.clientX >= panels[0].rect.left - REORDER_LEFT_MARGIN_PX) {
      const n = panels.filter((panel) => panel.rect.left + panel.rect.width / 2 < event.clientX).length;
      const own = panels.findIndex((panel) => panel.label === label);
      if (n !== own && n !== own + 1)
        target = n < panels.length ? { label: panels[n].label, side: 'before' } : { label: panels[panels.length - 1].label, side: 'after' };
    }
    this.mark.set(target ? `${target.label}:${target.side}` : undefined);
    this.drag.aim(target ? { kind: 'panel', ...target } : undefined);
    return true;
  }
}
