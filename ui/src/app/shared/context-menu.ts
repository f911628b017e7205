// Context menus: `app-context-menu` draws a list of items, `ContextMenuOverlayService` opens one at a point or
// below an element, keeps it inside the viewport and closes it on a press outside, on Escape and when the
// window changes size. Only one menu is open at a time.

import { NgTemplateOutlet } from '@angular/common';
import {
  ApplicationRef,
  ChangeDetectionStrategy,
  Component,
  ComponentRef,
  EnvironmentInjector,
  Injectable,
  TemplateRef,
  createComponent,
  inject,
  input,
} from '@angular/core';
import { Subscription } from 'rxjs';
import { FOCUS_FALLBACK, focusIsWithin, returnFocus } from './focus-return';
import { LetterBadge, LetterBadgeData } from './badges';
import { placeMenu } from './context-menu-placement';
import { ToggleSwitch } from './small-controls';

interface Selectable {
  readonly action: () => void;
  readonly disabled?: boolean;
  // False keeps the menu open after the item ran.
  readonly closeOnSelect?: boolean;
}

export type ContextMenuItem =
  | { readonly kind: 'separator' }
  | { readonly kind: 'custom'; readonly data: unknown }
  | { readonly kind: 'header'; readonly label: string }
  | (Selectable & { readonly kind: 'toggle'; readonly label: string; readonly toggled: boolean })
  | (Selectable & {
      readonly kind?: 'item';
      readonly label: string;
      readonly keybinding?: string;
      readonly badge?: LetterBadgeData;
      readonly color?: string;
      readonly dimmed?: boolean;
      // Defined for every item of a menu that has a check column.
      readonly checked?: boolean;
    });

export interface ContextMenuInputs {
  readonly items: readonly ContextMenuItem[];
  readonly maxHeight?: number;
  readonly customItemTemplate?: TemplateRef<{ $implicit: unknown }>;
}

export interface ContextMenuOptions {
  readonly alignRight?: boolean;
  // A second open on the same element closes the menu instead.
  readonly toggle?: boolean;
}

export interface OpenMenu {
  close(): void;
  isOpen(): boolean;
}

@Component({
  selector: 'app-context-menu',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [NgTemplateOutlet, LetterBadge, ToggleSwitch],
  template: `
    <div class="menu" role="menu" [style.max-height]="'min(' + (maxHeight() ?? 10000) + 'px, calc(100vh - 16px))'">
      @for (item of items(); track $index) {
        @switch (item.kind) {
          @case ('separator') {
            <div class="separator" role="separator"></div>
          }
          @case ('header') {
            <div class="header">{{ item.label }}</div>
          }
          @case ('custom') {
            <ng-container *ngTemplateOutlet="customItemTemplate() ?? null; context: { $implicit: item.data }" />
          }
          @case ('toggle') {
            <button type="button" role="menuitemcheckbox" class="item" [disabled]="item.disabled"
                    [attr.aria-checked]="item.toggled" (click)="choose(item)">
              <span class="label">{{ item.label }}</span>
              <span class="state">{{ item.toggled ? 'On' : 'Off' }}</span>
              <app-toggle-switch [checked]="item.toggled" />
            </button>
          }
          @default {
            <button type="button" role="menuitem" class="item" [disabled]="item.disabled" [class.dimmed]="item.dimmed"
                    [style.color]="item.color ? 'var(--color-' + item.color + ')' : null" (click)="choose(item)">
              @if (item.checked !== undefined) {
                <span class="check">{{ item.checked ? '✓' : '' }}</span>
              }
              @if (item.badge) {
                <app-letter-badge [badge]="item.badge" />
              }
              <span class="label">{{ item.label }}</span>
              @if (item.keybinding) {
                <span class="keys">{{ item.keybinding }}</span>
              }
            </button>
          }
        }
      }
    </div>
  `,
  styles: `
    .menu {
      min-width: 180px; max-width: 360px; overflow: auto; box-sizing: border-box; padding: 4px 0;
      background: var(--menu-background, #1d2733); color: var(--menu-foreground, #d8e1ea);
      border: 1px solid var(--menu-border, #34465a); border-radius: 6px; box-shadow: 0 6px 20px #0008;
      font-size: 13px; animation: drop-in 0.1s ease-out;
    }
    @keyframes drop-in { from { opacity: 0; transform: translateY(-4px); } }
    .item {
      display: flex; align-items: center; gap: 8px; width: 100%; padding: 4px 12px; border: 0;
      background: none; color: inherit; font: inherit; text-align: left; cursor: pointer; white-space: nowrap;
    }
    .item:hover:not(:disabled), .item:focus-visible { background: var(--menu-hover, #2a3a4c); }
    .item:disabled, .dimmed { opacity: 0.5; }
    .item:disabled { cursor: default; }
    .label { flex: 1; overflow: hidden; text-overflow: ellipsis; }
    .keys, .state { opacity: 0.6; }
    .check { width: 1em; }
    .separator { height: 1px; margin: 4px 0; background: var(--menu-border, #34465a); }
    .header { padding: 4px 12px; font-size: 11px; opacity: 0.7; text-transform: uppercase; }
  `,
})
export class ContextMenu {
  readonly items = input.required<readonly ContextMenuItem[]>();
  readonly maxHeight = input<number>();
  readonly customItemTemplate = input<TemplateRef<{ $implicit: unknown }>>();
  readonly close = input<() => void>(() => undefined);

  protected choose(item: Selectable): void {
    if (item.disabled) return;
    item.action();
    if (item.closeOnSelect !== false) this.close()();
  }
}

// Presses this close to the opening event belong to it (the press that opened the menu).
const OPENING_GRACE_MS = 2;

@Injectable({ providedIn: 'root' })
export class ContextMenuOverlayService {
  private readonly app = inject(ApplicationRef);
  private readonly injector = inject(EnvironmentInjector);
  private readonly focusFallback = inject(FOCUS_FALLBACK);
  private current?: { ref: ComponentRef<ContextMenu>; anchor?: Element; close: () => void };

  open(at: { x: number; y: number } | MouseEvent, inputs: ContextMenuInputs, options: ContextMenuOptions = {}, toggleAnchor?: Element): OpenMenu {
    this.current?.close();
    const before = document.activeElement;
    const point = 'clientX' in at ? { x: at.clientX, y: at.clientY } : at;
    const openedAt = 'timeStamp' in at ? at.timeStamp : performance.now();

    const host = document.createElement('div');
    host.className = 'menu-overlay-host';
    Object.assign(host.style, { position: 'fixed', left: `${point.x}px`, top: `${point.y + 2}px`, zIndex: '1000', visibility: 'hidden' });
    document.body.appendChild(host);
    const ref = createComponent(ContextMenu, { environmentInjector: this.injector, hostElement: host });
    let open = true;
    const subscriptions = new Subscription();
    const close = () => {
      if (!open) return;
      open = false;
      subscriptions.unsubscribe();
      const focusWasHere = focusIsWithin(host);
      this.app.detachView(ref.hostView);
      ref.destroy();
      host.remove();
      if (this.current?.ref === ref) this.current = undefined;
      returnFocus(focusWasHere, before, this.focusFallback);
    };
    ref.setInput('items', inputs.items);
    ref.setInput('maxHeight', inputs.maxHeight);
    ref.setInput('customItemTemplate', inputs.customItemTemplate);
    ref.setInput('close', close);
    this.app.attachView(ref.hostView);
    ref.changeDetectorRef.detectChanges();

    const onPress = (event: PointerEvent) => {
      if (Math.abs(event.timeStamp - openedAt) < OPENING_GRACE_MS) return;
      const target = event.target as Node | null;
      if (target && (host.contains(target) || toggleAnchor?.contains(target))) return;
      close();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopPropagation();
      close();
    };
    document.addEventListener('pointerdown', onPress, true);
    document.addEventListener('keydown', onKey, true);
    subscriptions.add(() => {
      document.removeEventListener('pointerdown', onPress, true);
      document.removeEventListener('keydown', onKey, true);
    });
    // The page's own resize event: the component kit's viewport ruler would bring its whole scrolling module
    // into the window's first script.
    window.addEventListener('resize', close);
    subscriptions.add(() => window.removeEventListener('resize', close));

    const frame = requestAnimationFrame(() => {
      if (!open) return;
      const box = host.getBoundingClientRect();
      const placed = placeMenu({
        x: point.x,
        y: point.y + 2,
        width: box.width,
        height: box.height,
        viewportWidth: window.innerWidth,
        viewportHeight: window.innerHeight,
        alignRight: options.alignRight,
      });
      host.style.left = `${placed.left}px`;
      host.style.top = `${placed.top}px`;
      if (placed.maxWidth !== undefined) {
        host.style.maxWidth = `${placed.maxWidth}px`;
        host.style.overflowX = 'auto';
      }
      host.style.visibility = 'visible';
      (host.querySelector('button:not(:disabled)') as HTMLElement | null)?.focus({ preventScroll: true });
    });
    subscriptions.add(() => cancelAnimationFrame(frame));

    this.current = { ref, anchor: toggleAnchor, close };
    return { close, isOpen: () => open };
  }

  // Opens below the element's lower-left corner (lower-right when right-aligned).
  openAtElement(element: Element, inputs: ContextMenuInputs, options: ContextMenuOptions = {}): OpenMenu {
    if (options.toggle && this.current?.anchor === element) {
      const { close } = this.current;
      close();
      return { close, isOpen: () => false };
    }
    const box = element.getBoundingClientRect();
    return this.open({ x: options.alignRight ? box.right : box.left, y: box.bottom }, inputs, options, element);
  }

  isOpen(): boolean {
    return this.current !== undefined;
  }

  closeAll(): void {
    this.current?.close();
  }
}
