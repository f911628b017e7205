// Context menus: `app-context-menu` (context-menu-view.ts) draws a list of items, `ContextMenuOverlayService`
// opens one at a point or below an element, keeps it inside the viewport and closes it on a press outside, on
// Escape and when the window changes size. Only one menu is open at a time. The view is a chunk of its own,
// loaded after the window's first prompt: a menu opened before then shows once it has loaded, closing as any
// other menu in the meantime.

import { ApplicationRef, ComponentRef, EnvironmentInjector, Injectable, TemplateRef, Type, createComponent, inject } from '@angular/core';
import { Subscription } from 'rxjs';
import { ErrorReporter } from '../core/error-reporter';
import { FirstPromptLoads, LateLoad } from '../core/first-prompt-loads';
import { FOCUS_FALLBACK, focusIsWithin, returnFocus } from './focus-return';
import type { LetterBadgeData } from './badges';
import { placeMenu } from './context-menu-placement';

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

// Presses this close to the opening event belong to it (the press that opened the menu).
const OPENING_GRACE_MS = 2;

@Injectable({ providedIn: 'root' })
export class ContextMenuOverlayService {
  private readonly app = inject(ApplicationRef);
  private readonly injector = inject(EnvironmentInjector);
  private readonly focusFallback = inject(FOCUS_FALLBACK);
  private current?: { anchor?: Element; close: () => void };
  private readonly view = new LateLoad<Type<unknown>>({
    name: 'ContextMenu',
    load: () => import('./context-menu-view').then((m) => m.ContextMenu),
    loads: inject(FirstPromptLoads),
    reporter: inject(ErrorReporter),
  });

  // Resolves once the menus' view is there; a menu opened after that shows at once.
  ready(): Promise<void> {
    return this.view.now().then(() => undefined);
  }

  open(at: { x: number; y: number } | MouseEvent, inputs: ContextMenuInputs, options: ContextMenuOptions = {}, toggleAnchor?: Element): OpenMenu {
    this.current?.close();
    const before = document.activeElement;
    const point = 'clientX' in at ? { x: at.clientX, y: at.clientY } : at;
    const openedAt = 'timeStamp' in at ? at.timeStamp : performance.now();

    const host = document.createElement('div');
    host.className = 'menu-overlay-host';
    Object.assign(host.style, { position: 'fixed', left: `${point.x}px`, top: `${point.y + 2}px`, zIndex: '1000', visibility: 'hidden' });
    document.body.appendChild(host);
    let ref: ComponentRef<unknown> | undefined;
    let open = true;
    const subscriptions = new Subscription();
    const close = () => {
      if (!open) return;
      open = false;
      subscriptions.unsubscribe();
      const focusWasHere = focusIsWithin(host);
      if (ref) {
        this.app.detachView(ref.hostView);
        ref.destroy();
      }
      host.remove();
      if (this.current?.close === close) this.current = undefined;
      returnFocus(focusWasHere, before, this.focusFallback);
    };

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

    const show = (view: Type<unknown>) => {
      if (!open) return;
      ref = createComponent(view, { environmentInjector: this.injector, hostElement: host });
      ref.setInput('items', inputs.items);
      ref.setInput('maxHeight', inputs.maxHeight);
      ref.setInput('customItemTemplate', inputs.customItemTemplate);
      ref.setInput('close', close);
      this.app.attachView(ref.hostView);
      ref.changeDetectorRef.detectChanges();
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
    };
    const loaded = this.view.current;
    if (loaded) show(loaded);
    // A view that cannot load leaves no menu behind (the failure is reported).
    else this.view.now().then(show, close);

    this.current = { anchor: toggleAnchor, close };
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
