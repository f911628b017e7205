// `app-tab-list`: the tab bar of the active workspace. Slots are ordered with CSS order numbers so that the
// gap a dragged pane aims at can open between them: slot i has order 2i+1, the gap before it 2i, the gap at the
// end 2n; inside an expanded stack member j has order 2j+2 and its gaps 2j+1 and 2j+3. Tabs and stacks are
// dragged along the bar with their own pointer logic (placements are applied while dragging and animated);
// dragged panes open gaps in the bar.

import { ChangeDetectionStrategy, Component, computed, DestroyRef, ElementRef, inject, signal, TemplateRef, viewChild } from '@angular/core';
import { mdiChevronDown, mdiChevronRight, mdiClose, mdiPlus } from '@mdi/js';
import { BusyIndicator } from '../panes/busy-indicators';
import { ContextMenuOverlayService } from '../shared/context-menu';
import { StartEllipsis } from '../shared/start-ellipsis';
import { Tooltip } from '../shared/tooltip';
import { ColorSelect } from '../themes/color-select';
import { DragDropService } from '../drag-drop/drag-drop-service';
import { barPlacement, BarSpot, Dragged, DropTarget, paneBarTarget, shareOf } from '../drag-drop/drag-model';
import { TabListService } from './tab-list-service';
import { currentTabOfSlot, displayTitle, Tab, TabStack } from './tab-slots';

export const SLIDE_MS = 80;
export const DWELL_SELECT_MS = 1200;
export const LEAVE_MS = 150;

interface ColorRow {
  kind: 'tab' | 'stack';
  id: string;
  color?: string;
}

@Component({
  selector: 'app-tab-list',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [BusyIndicator, StartEllipsis, Tooltip, ColorSelect],
  host: { class: 'tab-list', '[class.dragging]': 'drag.dragged() !== undefined' },
  template: `
    <div class="bar" #bar data-drag-region>
      @for (slot of tabs.slots(); track slot.id; let i = $index) {
        @if (gapBefore() === slot.id) {
          <div class="gap" [style.order]="2 * i"><span class="ghost">{{ ghostTitle() }}</span></div>
        }
        @if (slot.kind === 'tab') {
          <div class="tab" role="tab" [attr.data-slot-id]="slot.id" [attr.data-tab-id]="slot.id" [style.order]="2 * i + 1"
               [class.active]="slot.isActive" [class.aimed]="aimedSlot() === slot.id" [class.dwelling]="dwelling() === slot.id"
               [style.--tab-color]="slot.color ? 'var(--color-' + slot.color + ')' : null"
               [appTooltip]="slot.userTitle ?? slot.systemTitle" [appTooltipSecondary]="tabs.shortcut('select_tab_' + (i + 1))"
               (mousedown)="press($event, { kind: 'tab', tabId: slot.id })" (mouseup)="release($event, slot.id)"
               (contextmenu)="openTabMenu($event, slot)">
            <app-busy-indicator [targetId]="slot.id" targetKind="tab" />
            @if (tabs.showRename() === slot.id) {
              <input class="rename" [value]="title(slot)" (keydown)="renameKey($event)" (blur)="commit($event)" (mousedown)="$event.stopPropagation()" />
            } @else {
              <span class="title" [appStartEllipsis]="title(slot)"></span>
            }
            <button type="button" class="close" aria-label="Close Tab" (mousedown)="$event.stopPropagation()" (click)="tabs.closeTab(slot.id)">
              <svg viewBox="0 0 24 24"><path [attr.d]="icons.close" /></svg>
            </button>
          </div>
        } @else {
          <div class="stack" role="group" [attr.data-slot-id]="slot.id" [style.order]="2 * i + 1" [class.expanded]="slot.isExpanded"
               [class.active]="holdsActive(slot)" [class.aimed]="aimedSlot() === slot.id"
               [style.--tab-color]="slot.color ? 'var(--color-' + slot.color + ')' : null">
            <div class="head" (mousedown)="press($event, { kind: 'stack', stackId: slot.id })" (mouseup)="release($event, slot.id)"
                 (contextmenu)="openStackMenu($event, slot)">
              <app-busy-indicator [targetId]="busyMemberOf(slot)" targetKind="tab" />
              <span class="count">{{ slot.tabs.length }}</span>
              @if (tabs.showRename() === slot.id) {
                <input class="rename" [value]="slot.name" (keydown)="renameKey($event)" (blur)="commit($event)" (mousedown)="$event.stopPropagation()" />
              } @else {
                <span class="title" [appStartEllipsis]="slot.name"></span>
              }
              <button type="button" class="chevron" [attr.aria-label]="slot.isExpanded ? 'Collapse stack' : 'Expand stack'"
                      (mousedown)="$event.stopPropagation()" (click)="tabs.toggleStack(slot.id)">
                <svg viewBox="0 0 24 24"><path [attr.d]="slot.isExpanded ? icons.down : icons.right" /></svg>
              </button>
            </div>
            @if (slot.isExpanded) {
              <div class="members">
                @for (member of slot.tabs; track member.id; let j = $index) {
                  @if (gapSegment() === member.id + ':before') {
                    <div class="gap small" [style.order]="2 * j + 1"><span class="ghost">{{ ghostTitle() }}</span></div>
                  }
                  <div class="tab member" role="tab" [attr.data-member-id]="member.id" [attr.data-tab-id]="member.id" [attr.data-stack-id]="slot.id"
                       [style.order]="2 * j + 2" [class.active]="member.isActive"
                       [style.--tab-color]="member.color ? 'var(--color-' + member.color + ')' : null"
                       [appTooltip]="member.userTitle ?? member.systemTitle"
                       (mousedown)="press($event, { kind: 'tab', tabId: member.id })" (mouseup)="release($event, member.id)"
                       (contextmenu)="openTabMenu($event, member)">
                    <app-busy-indicator [targetId]="member.id" targetKind="tab" />
                    @if (tabs.showRename() === member.id) {
                      <input class="rename" [value]="title(member)" (keydown)="renameKey($event)" (blur)="commit($event)" (mousedown)="$event.stopPropagation()" />
                    } @else {
                      <span class="title" [appStartEllipsis]="title(member)"></span>
                    }
                    <button type="button" class="close" aria-label="Close Tab" (mousedown)="$event.stopPropagation()" (click)="tabs.closeTab(member.id)">
                      <svg viewBox="0 0 24 24"><path [attr.d]="icons.close" /></svg>
                    </button>
                  </div>
                  @if (gapSegment() === member.id + ':after') {
                    <div class="gap small" [style.order]="2 * j + 3"><span class="ghost">{{ ghostTitle() }}</span></div>
                  }
                }
              </div>
            }
          </div>
        }
      }
      @if (gapAtEnd()) {
        <div class="gap" [style.order]="2 * tabs.slots().length"><span class="ghost">{{ ghostTitle() }}</span></div>
      }
      <button type="button" class="new-tab" aria-label="New Tab" [style.order]="2 * tabs.slots().length + 1"
              appTooltip="New Tab" [appTooltipSecondary]="tabs.shortcut('new_tab')" (mousedown)="$event.preventDefault()" (click)="tabs.addDefaultTab()">
        <svg viewBox="0 0 24 24"><path [attr.d]="icons.plus" /></svg>
      </button>
    </div>
    <ng-template #colorRow let-row>
      <div class="color-row">
        <app-color-select [selectedColorName]="row.color" (colorSelected)="pickColor(row, $event)" />
      </div>
    </ng-template>
  `,
  styles: `
    :host { display: flex; flex: 1; min-width: 0; height: 100%; align-items: flex-end; }
    .bar { display: flex; align-items: flex-end; gap: 2px; flex: 1; min-width: 0; height: 100%; padding: 0 4px; overflow: hidden; }
    .tab { position: relative; display: flex; align-items: center; gap: 4px; box-sizing: border-box; height: 26px; flex: 0 1 240px;
           max-width: 240px; min-width: 32px; padding: 0 4px 0 8px; border-radius: 6px 6px 0 0; font-size: 12px; cursor: default;
           user-select: none; background: var(--tab-background, #16222e); border-top: 2px solid var(--tab-color, transparent);
           animation: enter 0.1s ease-out; }
    .tab.active { background: var(--tab-active-background, #22364a); }
    .tab.aimed, .stack.aimed > .head { outline: 1px dashed var(--highlight, #3d8fd6); }
    .tab.dwelling::after { content: ''; position: absolute; left: 0; bottom: 0; height: 2px; background: var(--highlight, #3d8fd6);
                           animation: dwell 1.2s linear forwards; }
    .title { flex: 1; min-width: 0; white-space: nowrap; overflow: hidden; }
    .rename { flex: 1; min-width: 0; font: inherit; color: inherit; background: #0008; border: 1px solid var(--highlight, #3d8fd6); border-radius: 3px; padding: 0 3px; }
    .stack { display: flex; align-items: flex-end; gap: 2px; flex: 0 1 auto; min-width: 32px; }
    .stack > .head { display: flex; align-items: center; gap: 4px; height: 26px; padding: 0 4px 0 8px; border-radius: 6px 6px 0 0; font-size: 12px;
                     background: var(--tab-background, #16222e); border-top: 2px solid var(--tab-color, transparent); user-select: none; min-width: 32px; max-width: 240px; }
    .stack.active > .head { background: var(--tab-active-background, #22364a); }
    .members { display: flex; align-items: flex-end; gap: 2px; }
    .member { height: 20px; max-width: 200px; }
    .count { font-size: 10px; opacity: 0.7; padding: 0 4px; border-radius: 8px; background: color-mix(in srgb, var(--tint) 10%, transparent); }
    button { display: inline-flex; align-items: center; justify-content: center; border: 0; background: none; color: inherit; padding: 2px; border-radius: 4px; cursor: pointer; }
    button:hover { background: color-mix(in srgb, var(--tint) 10%, transparent); }
    svg { width: 14px; height: 14px; fill: currentColor; }
    .new-tab { height: 26px; width: 26px; align-self: flex-end; }
    .gap { display: flex; align-items: flex-end; flex: 0 0 166px; height: 26px; animation: open 0.15s ease-out; }
    .gap.small { flex-basis: 96px; height: 20px; }
    .ghost { flex: 1; height: 100%; box-sizing: border-box; border: 1px dashed var(--highlight, #3d8fd6); border-radius: 6px 6px 0 0;
             font-size: 12px; padding: 4px 8px; opacity: 0.8; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
    .color-row { padding: 4px 10px; }
    @keyframes enter { from { opacity: 0; transform: translateY(6px); } }
    @keyframes open { from { flex-basis: 0; } }
    @keyframes dwell { from { width: 0; } to { width: 100%; } }
  `,
})
export class TabList {
  protected readonly tabs = inject(TabListService);
  protected readonly drag = inject(DragDropService);
  private readonly menus = inject(ContextMenuOverlayService);
  private readonly bar = viewChild.required<ElementRef<HTMLElement>>('bar');
  private readonly colorRow = viewChild.required<TemplateRef<{ $implicit: unknown }>>('colorRow');
  protected readonly icons = { close: mdiClose, plus: mdiPlus, down: mdiChevronDown, right: mdiChevronRight };

  // What a dragged pane aims at in the bar.
  private readonly paneTarget = signal<DropTarget | undefined>(undefined);
  protected readonly ghostTitle = signal('');
  protected readonly aimedSlot = signal<string | undefined>(undefined);
  protected readonly dwelling = signal<string | undefined>(undefined);
  protected readonly gapBefore = computed(() => {
    const target = this.paneTarget();
    return target?.kind === 'gap' && target.place?.kind === 'slot' ? target.place.id : undefined;
  });
  protected readonly gapSegment = computed(() => {
    const target = this.paneTarget();
    return target?.kind === 'gap' && target.place?.kind === 'segment' ? `${target.place.id}:${target.place.side}` : undefined;
  });
  protected readonly gapAtEnd = computed(() => {
    const target = this.paneTarget();
    return target?.kind === 'gap' && target.place === undefined;
  });

  private dwellTimer?: ReturnType<typeof setTimeout>;
  private lastPlacement = '';
  private pressedId?: string;

  constructor() {
    const release = this.drag.addZone({
      move: (event, dragged) => this.moveOver(event, dragged),
      leave: () => this.clearAim(),
      end: () => this.clearAim(),
    });
    inject(DestroyRef).onDestroy(() => {
      release();
      clearTimeout(this.dwellTimer);
    });
  }

  protected title(tab: Tab): string {
    return displayTitle(tab);
  }

  protected holdsActive(stack: TabStack): boolean {
    return stack.tabs.some((tab) => tab.isActive);
  }

  protected busyMemberOf(stack: TabStack): string {
    return currentTabOfSlot(stack).id;
  }

  // ---- Pressing, selecting, closing ----

  protected press(event: MouseEvent, dragged: Dragged): void {
    // The active terminal keeps the keyboard.
    event.preventDefault();
    if (event.button !== 0) return;
    const id = dragged.kind === 'tab' ? dragged.tabId : dragged.kind === 'stack' ? dragged.stackId : '';
    if (this.tabs.showRename() === id) return;
    this.pressedId = id;
    const element = (event.currentTarget as HTMLElement).closest<HTMLElement>('[data-slot-id], [data-member-id]');
    this.lastPlacement = '';
    this.drag.start(
      event,
      dragged,
      (moved) => {
        if (!moved) {
          if (dragged.kind === 'tab') this.tabs.selectTab(dragged.tabId);
          else if (dragged.kind === 'stack') this.tabs.selectStack(dragged.stackId);
        }
      },
      element ? new TabDragFollower(element, this.bar().nativeElement) : undefined,
    );
  }

  protected release(event: MouseEvent, id: string): void {
    if (event.button === 1) {
      event.preventDefault();
      this.tabs.closeTab(id);
    }
  }

  // ---- Renaming ----

  protected renameKey(event: KeyboardEvent): void {
    event.stopPropagation();
    if (event.key === 'Escape') {
      event.preventDefault();
      this.tabs.closeRename();
    } else if (event.key === 'Enter') {
      event.preventDefault();
      this.tabs.commitRename((event.target as HTMLInputElement).value);
    }
  }

  protected commit(event: FocusEvent): void {
    const input = event.target as HTMLInputElement;
    if (!this.tabs.commitRename(input.value) && this.tabs.showRename() !== undefined) queueMicrotask(() => input.isConnected && input.focus());
  }

  // ---- Menus ----

  protected openTabMenu(event: MouseEvent, tab: Tab): void {
    event.preventDefault();
    const items = this.tabs.buildContextMenu(tab.id, { kind: 'custom', data: { kind: 'tab', id: tab.id, color: tab.color } satisfies ColorRow });
    this.menus.open(event, { items, customItemTemplate: this.colorRow() });
    this.focusRenameSoon();
  }

  protected openStackMenu(event: MouseEvent, stack: TabStack): void {
    event.preventDefault();
    const items = this.tabs.buildStackContextMenu(stack.id, { kind: 'custom', data: { kind: 'stack', id: stack.id, color: stack.color } satisfies ColorRow });
    this.menus.open(event, { items, customItemTemplate: this.colorRow() });
    this.focusRenameSoon();
  }

  protected pickColor(row: ColorRow, color: string | undefined): void {
    if (row.kind === 'tab') this.tabs.setColor(row.id, color);
    else this.tabs.setStackColor(row.id, color);
  }

  // The rename input opens focused with its text selected.
  private focusRenameSoon(): void {
    const watch = () => {
      const input = this.bar().nativeElement.querySelector<HTMLInputElement>('input.rename');
      if (input && document.activeElement !== input) {
        input.focus();
        input.select();
      }
    };
    const observer = new MutationObserver(watch);
    observer.observe(this.bar().nativeElement, { childList: true, subtree: true });
    setTimeout(() => observer.disconnect(), 10000);
  }

  // ---- Dragging over the bar ----

  private spotAt(event: MouseEvent): { spot?: BarSpot; element?: HTMLElement } {
    const hit = document.elementFromPoint(event.clientX, event.clientY);
    const member = hit?.closest<HTMLElement>('[data-member-id]');
    if (member && this.bar().nativeElement.contains(member)) {
      return { spot: { kind: 'segment', id: member.dataset['memberId']!, stackId: member.dataset['stackId']! }, element: member };
    }
    const slot = hit?.closest<HTMLElement>('[data-slot-id]');
    if (slot && this.bar().nativeElement.contains(slot)) {
      const id = slot.dataset['slotId']!;
      const found = this.tabs.slotsOf().find((candidate) => candidate.id === id);
      return { spot: { kind: 'slot', id, isExpandedStack: found?.kind === 'stack' && found.isExpanded }, element: slot };
    }
    return {};
  }

  private moveOver(event: MouseEvent, dragged: Dragged): boolean {
    const box = this.bar().nativeElement.getBoundingClientRect();
    if (event.clientY < box.top || event.clientY > box.bottom || event.clientX < box.left || event.clientX > box.right) return false;
    const { spot, element } = this.spotAt(event);
    const rect = element?.getBoundingClientRect();
    const share = rect ? shareOf(event.clientX, rect.left, rect.width) : 0.5;
    if (dragged.kind === 'pane') {
      const target = paneBarTarget(spot, share, (id) => {
        const slots = this.tabs.slotsOf();
        return slots[slots.findIndex((slot) => slot.id === id) + 1]?.id;
      });
      this.ghostTitle.set(dragged.title);
      this.paneTarget.set(target);
      this.aimedSlot.set(target.kind === 'slot' ? target.id : undefined);
      this.drag.aim(target);
      this.dwellOn(target.kind === 'slot' ? target.id : undefined);
      return true;
    }
    if (dragged.kind !== 'tab' && dragged.kind !== 'stack') return false;
    const placement = spot ? barPlacement(dragged, spot, share, (tabId) => this.tabs.stackOfTab(tabId)?.id) : undefined;
    if (placement?.kind === 'join') {
      this.aimedSlot.set(placement.slotId);
      this.drag.aim({ kind: 'slot', id: placement.slotId });
      this.dwellOn(placement.slotId);
      return true;
    }
    this.aimedSlot.set(undefined);
    this.drag.aim(undefined);
    this.dwellOn(undefined);
    const key = JSON.stringify(placement ?? null);
    if (!placement || key === this.lastPlacement) return true;
    this.lastPlacement = key;
    this.animated(() => {
      if (placement.kind === 'place') this.tabs.placeSlot(placement.id, placement.targetId, placement.side);
      else if (placement.kind === 'placeInStack') this.tabs.placeTabInStack(placement.tabId, placement.stackId, placement.memberId, placement.side);
    });
    return true;
  }

  // A tab or pane resting on a slot whose current tab is not active selects it after a while.
  private dwellOn(slotId: string | undefined): void {
    if (this.dwelling() === slotId) return;
    clearTimeout(this.dwellTimer);
    const slot = slotId === undefined ? undefined : this.tabs.slotsOf().find((candidate) => candidate.id === slotId);
    if (!slot || currentTabOfSlot(slot).isActive) {
      this.dwelling.set(undefined);
      return;
    }
    this.dwelling.set(slotId);
    this.dwellTimer = setTimeout(() => {
      this.dwelling.set(undefined);
      const current = this.tabs.slotsOf().find((candidate) => candidate.id === slotId);
      if (current) this.tabs.selectTab(currentTabOfSlot(current).id);
    }, DWELL_SELECT_MS);
  }

  private clearAim(): void {
    this.paneTarget.set(undefined);
    this.aimedSlot.set(undefined);
    this.dwellOn(undefined);
  }

  // Applies a placement and slides every moved slot (not the lifted one) from its old place to its new one.
  private animated(apply: () => void): void {
    const bar = this.bar().nativeElement;
    const before = new Map<string, number>();
    for (const element of Array.from(bar.querySelectorAll<HTMLElement>('[data-slot-id], [data-member-id]'))) {
      before.set(element.dataset['slotId'] ?? element.dataset['memberId']!, element.getBoundingClientRect().left);
    }
    apply();
    requestAnimationFrame(() => {
      for (const element of Array.from(bar.querySelectorAll<HTMLElement>('[data-slot-id], [data-member-id]'))) {
        const id = element.dataset['slotId'] ?? element.dataset['memberId']!;
        const old = before.get(id);
        if (old === undefined || id === this.pressedId || element.classList.contains('lifted')) continue;
        const delta = old - element.getBoundingClientRect().left;
        if (Math.abs(delta) < 0.5) continue;
        element.animate([{ transform: `translateX(${delta}px)` }, { transform: 'translateX(0)' }], { duration: SLIDE_MS, easing: 'ease-out' });
      }
    });
  }
}

// The lifted tab follows the pointer along the bar, clamped between the first slot's left edge and the last
// slot's right edge, while the pointer stays within the bar's height; leaving the bar puts it back.
export class TabDragFollower {
  private following = false;

  constructor(
    private readonly element: HTMLElement,
    private readonly bar: HTMLElement,
  ) {}

  follow(event: MouseEvent): boolean {
    const bar = this.bar.getBoundingClientRect();
    if (event.clientY < bar.top || event.clientY > bar.bottom) {
      if (this.following) this.settle();
      return false;
    }
    const slots = Array.from(this.bar.querySelectorAll<HTMLElement>('[data-slot-id]'));
    if (slots.length === 0) return false;
    const first = slots.reduce((min, slot) => Math.min(min, slot.getBoundingClientRect().left), Infinity);
    const last = slots.reduce((max, slot) => Math.max(max, slot.getBoundingClientRect().right), -Infinity);
    this.element.style.transform = '';
    const own = this.element.getBoundingClientRect();
    const wanted = event.clientX - own.width / 2;
    const left = Math.min(Math.max(wanted, first), last - own.width);
    this.element.classList.add('lifted');
    this.element.style.zIndex = '5';
    this.element.style.transform = `translateX(${left - own.left}px)`;
    this.following = true;
    return true;
  }

  settle(): void {
    if (!this.following) return;
    this.following = false;
    const from = this.element.style.transform;
    this.element.style.transform = '';
    this.element.style.zIndex = '';
    this.element.classList.remove('lifted');
    if (from) this.element.animate([{ transform: from }, { transform: 'translateX(0)' }], { duration: SLIDE_MS, easing: 'ease-out' });
  }
}
