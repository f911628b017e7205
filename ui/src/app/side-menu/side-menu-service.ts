// The side menu's state: which panels the features registered, which are pinned beside the terminals or float
// over them, which has the keyboard, which open expanded, their widths and the order the user dragged them in.
// Panels are known by their label. Runs on the page's script thread.

import { computed, Signal, signal, Type } from '@angular/core';
import { AppBus } from '../core/app-bus';
import { SideMenuItem as FeatureMenuItem, SideMenuPort } from '../features/feature-definition';
import { PanelRow } from './side-menu-repository';

export const DEFAULT_PANEL_WIDTH = 360;
export const MIN_PANEL_WIDTH = 280;
export const DISMISS_LISTENER_ID = 'side-menu.dismiss';
export const SAVE_SETTLE_MS = 500;

export interface MenuItem {
  label: string;
  icon: string;
  order?: number;
  bottom?: boolean;
  defaultPanelWidthInPixels?: number;
  actionName: string;
  component?: Type<unknown>;
  badgeColor?: string;
  id?: string;
}

export interface DismissKeys {
  registerListener(id: string, keys: readonly string[], handler: () => void): void;
  unregisterListener(id: string): void;
}

export interface SideMenuDeps {
  bus: Pick<AppBus, 'publish'>;
  keys?: DismissKeys;
  // Moves the keyboard into a panel that just got the focus.
  moveKeyboardInto?: (label: string) => void;
  save?: (rows: PanelRow[]) => Promise<void>;
  reportSaveFailure?: (error: unknown) => void;
}

const setOf = (values: Iterable<string>) => new Set(values);

export function clampWidth(width: number): number {
  return Math.max(MIN_PANEL_WIDTH, Math.round(width));
}

export class SideMenuService implements SideMenuPort {
  readonly menuItems = signal<readonly MenuItem[]>([]);
  readonly pinnedLabels = signal<ReadonlySet<string>>(new Set());
  readonly openPinnedLabels = signal<ReadonlySet<string>>(new Set());
  readonly floatingLabel = signal<string | undefined>(undefined);
  readonly focusedLabel = signal<string | undefined>(undefined);
  readonly expandingLabels = signal<ReadonlySet<string>>(new Set());
  readonly panelWidths = signal<ReadonlyMap<string, number>>(new Map());
  readonly draggedOrder = signal<readonly string[]>([]);
  readonly labelsToReopen = signal<ReadonlySet<string>>(new Set());
  readonly beside = signal<{ label: string; element: HTMLElement | Type<unknown> } | undefined>(undefined);

  readonly railItems: Signal<MenuItem[]> = computed(() => {
    const sorted = [...this.menuItems()].sort((a, b) => (a.order ?? 0) - (b.order ?? 0));
    return [...sorted.filter((item) => !item.bottom), ...sorted.filter((item) => item.bottom)];
  });
  readonly openItems = computed(() => this.railItems().filter((item) => this.isOpen(item.label)));
  readonly panelOrder = computed(() => [...new Set([...this.draggedOrder(), ...this.railItems().map((item) => item.label)])]);
  readonly keyboardInPinnedPanel = computed(() => this.focusedLabel() !== undefined && this.focusedLabel() !== this.floatingLabel());
  readonly hasOpenPinnedPanel = computed(() => this.openPinnedLabels().size > 0);
  readonly labelsToBringBack = computed(() => setOf([...this.openPinnedLabels(), ...this.labelsToReopen()]));

  private restored = false;
  private saveTimer?: ReturnType<typeof setTimeout>;
  private readonly pendingRemovals = new Map<string, MenuItem>();
  private keyboardHolds = 0;

  constructor(private readonly deps: SideMenuDeps) {}

  // ---- Items ----

  addMenuItem(item: MenuItem): void {
    this.pendingRemovals.delete(item.label);
    const items = this.menuItems();
    const index = items.findIndex((other) => other.label === item.label);
    this.menuItems.set(index >= 0 ? items.map((other, i) => (i === index ? { ...other, ...item } : other)) : [...items, item]);
    if (this.labelsToReopen().has(item.label)) {
      this.labelsToReopen.set(setOf([...this.labelsToReopen()].filter((label) => label !== item.label)));
      if (this.isPinned(item.label)) this.open(item.label, false);
    }
  }

  resolveComponent(label: string, component: Type<unknown>): void {
    this.menuItems.update((items) => items.map((item) => (item.label === label ? { ...item, component } : item)));
  }

  removeMenuItem(label: string): void {
    this.close(label);
    this.menuItems.update((items) => items.filter((item) => item.label !== label));
  }

  updateBadgeColor(label: string, color: string | undefined): void {
    this.menuItems.update((items) => items.map((item) => (item.label === label ? { ...item, badgeColor: color } : item)));
  }

  // ---- The features' port: items by id, panels by title ----

  addItem(item: FeatureMenuItem): void {
    this.addMenuItem({
      id: item.id,
      label: item.label,
      icon: item.icon,
      order: item.order,
      actionName: item.actionName,
      component: item.component,
      bottom: item.position === 'bottom',
    });
  }

  // A feature swaps an item (a loaded panel, a new order) by removing and adding it in one turn; only a removal
  // that stays closes the panel.
  removeItem(id: string): void {
    const item = this.menuItems().find((other) => other.id === id);
    if (!item) return;
    this.pendingRemovals.set(item.label, item);
    queueMicrotask(() => {
      if (this.pendingRemovals.get(item.label) === item) {
        this.pendingRemovals.delete(item.label);
        this.removeMenuItem(item.label);
      }
    });
  }

  setBadgeColor(title: string, color: string | undefined): void {
    this.updateBadgeColor(title, color);
  }

  // ---- Questions ----

  isRegistered(label: string): boolean {
    return this.menuItems().some((item) => item.label === label) && !this.pendingRemovals.has(label);
  }

  isOpen(label: string): boolean {
    return this.openPinnedLabels().has(label) || this.floatingLabel() === label;
  }

  isPinned(label: string): boolean {
    return this.pinnedLabels().has(label);
  }

  isExpanding(label: string): boolean {
    return this.expandingLabels().has(label);
  }

  isExpanded(label: string): boolean {
    return this.isExpanding(label) && this.focusedLabel() === label;
  }

  // ---- Opening and closing ----

  open(label: string, focus = true): void {
    if (!this.menuItems().some((item) => item.label === label)) return;
    if (!this.isOpen(label)) {
      if (this.isPinned(label)) {
        this.openPinnedLabels.set(setOf([...this.openPinnedLabels(), label]));
      } else {
        const floating = this.floatingLabel();
        if (floating !== undefined) this.hide(floating);
        this.floatingLabel.set(label);
      }
      this.deps.bus.publish({ type: 'SideMenuViewOpened', payload: { label } });
      this.changed();
    }
    if (focus) this.focus(label);
  }

  toggle(label: string): void {
    if (this.focusedLabel() === label) this.dismiss(label);
    else this.open(label);
  }

  close(label: string): void {
    if (!this.isOpen(label)) return;
    this.hide(label);
    if (this.focusedLabel() === undefined) this.deps.bus.publish({ type: 'FocusActiveTerminal' });
  }

  // Escape or a second press: a floating panel closes, a pinned one gives the keyboard back.
  dismiss(label: string | undefined = this.focusedLabel() ?? this.floatingLabel()): void {
    if (label === undefined) return;
    if (this.floatingLabel() === label) {
      this.close(label);
      return;
    }
    if (this.focusedLabel() === label) {
      this.blur();
      this.deps.bus.publish({ type: 'FocusActiveTerminal' });
    }
  }

  private hide(label: string): void {
    if (this.focusedLabel() === label) this.blur();
    if (this.floatingLabel() === label) this.floatingLabel.set(undefined);
    if (this.openPinnedLabels().has(label)) this.openPinnedLabels.set(setOf([...this.openPinnedLabels()].filter((l) => l !== label)));
    this.deps.bus.publish({ type: 'SideMenuViewClosed', payload: { label } });
    this.changed();
  }

  // ---- Keyboard ----

  focus(label: string): void {
    if (this.focusedLabel() === label) return;
    if (this.focusedLabel() !== undefined) this.blur();
    const floating = this.floatingLabel();
    if (floating !== undefined && floating !== label) this.hide(floating);
    this.focusedLabel.set(label);
    this.deps.keys?.registerListener(DISMISS_LISTENER_ID, ['Escape'], () => this.dismiss(label));
    this.deps.bus.publish({ type: 'SideMenuViewFocused', payload: { label } });
    queueMicrotask(() => {
      if (this.focusedLabel() === label) this.deps.moveKeyboardInto?.(label);
    });
  }

  blur(): void {
    const label = this.focusedLabel();
    if (label === undefined) return;
    this.focusedLabel.set(undefined);
    if (this.isPinned(label) && this.isExpanding(label)) {
      this.expandingLabels.set(setOf([...this.expandingLabels()].filter((l) => l !== label)));
      this.changed();
    }
    this.beside.set(undefined);
    this.deps.keys?.unregisterListener(DISMISS_LISTENER_ID);
    this.deps.bus.publish({ type: 'SideMenuViewBlurred', payload: { label } });
  }

  // A press in the window: on a panel it takes the keyboard there; elsewhere the floating panel closes and
  // the focused panel lets go.
  pointerDown(label: string | undefined): void {
    if (label !== undefined) {
      this.focus(label);
      return;
    }
    const floating = this.floatingLabel();
    if (floating !== undefined) this.close(floating);
    if (this.focusedLabel() !== undefined && this.keyboardHolds === 0) this.blur();
  }

  keyboardMovedTo(label: string | undefined): void {
    if (label !== undefined) this.focus(label);
    else if (this.focusedLabel() !== undefined && this.keyboardHolds === 0) this.blur();
  }

  // While held, focus leaving the panel (into a dialog the panel opened) does not blur it.
  keepKeyboardInPanel(): () => void {
    this.keyboardHolds++;
    let released = false;
    return () => {
      if (released) return;
      released = true;
      this.keyboardHolds--;
    };
  }

  keepsKeyboardInPanel(): boolean {
    return this.keyboardHolds > 0;
  }

  // ---- Pinning, expanding, widths, order ----

  togglePin(label: string): void {
    const pinned = !this.isPinned(label);
    this.pinnedLabels.set(setOf(pinned ? [...this.pinnedLabels(), label] : [...this.pinnedLabels()].filter((l) => l !== label)));
    if (this.isOpen(label)) {
      if (pinned) {
        if (this.floatingLabel() === label) this.floatingLabel.set(undefined);
        this.openPinnedLabels.set(setOf([...this.openPinnedLabels(), label]));
      } else {
        this.openPinnedLabels.set(setOf([...this.openPinnedLabels()].filter((l) => l !== label)));
        const floating = this.floatingLabel();
        if (floating !== undefined && floating !== label) this.hide(floating);
        this.floatingLabel.set(label);
      }
    }
    this.changed();
  }

  toggleExpanding(label: string): void {
    const expanding = !this.isExpanding(label);
    this.expandingLabels.set(setOf(expanding ? [...this.expandingLabels(), label] : [...this.expandingLabels()].filter((l) => l !== label)));
    this.changed();
  }

  panelWidthInPixels(label: string): number {
    const stored = this.panelWidths().get(label);
    if (stored !== undefined) return stored;
    return this.menuItems().find((item) => item.label === label)?.defaultPanelWidthInPixels ?? DEFAULT_PANEL_WIDTH;
  }

  setPanelWidthInPixels(label: string, width: number): void {
    this.panelWidths.set(new Map(this.panelWidths()).set(label, clampWidth(width)));
    this.changed();
  }

  setPanelWidths(widths: ReadonlyMap<string, number>): void {
    this.panelWidths.set(new Map([...widths].map(([label, width]) => [label, clampWidth(width)])));
    this.changed();
  }

  placePanel(label: string, targetLabel: string, side: 'before' | 'after'): void {
    if (label === targetLabel) return;
    const order = this.panelOrder().filter((other) => other !== label);
    const at = order.indexOf(targetLabel);
    if (at < 0) return;
    order.splice(side === 'before' ? at : at + 1, 0, label);
    this.draggedOrder.set(order);
    this.changed();
  }

  showBeside(label: string, component: HTMLElement | Type<unknown> | undefined): void {
    if (component === undefined || this.focusedLabel() !== label) this.beside.set(undefined);
    else this.beside.set({ label, element: component });
  }

  // ---- Restoring ----

  restorePinnedLabels(labels: Iterable<string>): void {
    const pinned = setOf([...this.pinnedLabels(), ...labels]);
    this.pinnedLabels.set(pinned);
    const floating = this.floatingLabel();
    if (floating !== undefined && pinned.has(floating)) {
      this.floatingLabel.set(undefined);
      this.openPinnedLabels.set(setOf([...this.openPinnedLabels(), floating]));
    }
  }

  restoreExpandingLabels(labels: Iterable<string>): void {
    this.expandingLabels.set(setOf(labels));
  }

  restoreOrder(labels: readonly string[]): void {
    this.draggedOrder.set([...labels]);
  }

  reopen(labels: Iterable<string>): void {
    for (const label of labels) {
      if (this.menuItems().some((item) => item.label === label)) {
        if (this.isPinned(label)) this.open(label, false);
      } else {
        this.labelsToReopen.set(setOf([...this.labelsToReopen(), label]));
      }
    }
  }

  restore(rows: readonly PanelRow[]): void {
    this.restorePinnedLabels(rows.filter((row) => row.isPinned).map((row) => row.label));
    this.restoreExpandingLabels(rows.filter((row) => row.isExpanded && !row.isPinned).map((row) => row.label));
    this.setPanelWidths(new Map(rows.filter((row) => row.widthPixels !== null).map((row) => [row.label, row.widthPixels!])));
    this.restoreOrder(
      rows
        .filter((row) => row.position !== null)
        .sort((a, b) => a.position! - b.position!)
        .map((row) => row.label),
    );
    this.restored = true;
    this.reopen(rows.filter((row) => row.isOpen).map((row) => row.label));
  }

  // ---- Saving ----

  rowsToSave(): PanelRow[] {
    const pinned = this.pinnedLabels();
    const expanding = this.expandingLabels();
    const widths = this.panelWidths();
    const dragged = this.draggedOrder();
    const back = this.labelsToBringBack();
    const labels = [...new Set([...pinned, ...expanding, ...widths.keys(), ...dragged])];
    return labels.map((label) => ({
      label,
      isPinned: pinned.has(label),
      isExpanded: expanding.has(label),
      widthPixels: widths.get(label) ?? null,
      isOpen: back.has(label),
      position: dragged.includes(label) ? dragged.indexOf(label) : null,
    }));
  }

  private changed(): void {
    if (!this.restored || !this.deps.save) return;
    clearTimeout(this.saveTimer);
    this.saveTimer = setTimeout(() => {
      this.saveTimer = undefined;
      this.deps.save?.(this.rowsToSave()).catch((error: unknown) => this.deps.reportSaveFailure?.(error));
    }, SAVE_SETTLE_MS);
  }
}
