// The surfaces that hold the keyboard (open dialogs, a pinned panel): focus that moves from one held surface
// into another is not taken back by the first.

import { Injectable } from '@angular/core';

@Injectable({ providedIn: 'root' })
export class KeyboardHold {
  private readonly surfaces = new Set<Element>();

  // Returns the release.
  hold(surface: Element): () => void {
    this.surfaces.add(surface);
    return () => void this.surfaces.delete(surface);
  }

  isHeld(node: Node | null): boolean {
    if (!node) return false;
    for (const surface of this.surfaces) if (surface.contains(node)) return true;
    return false;
  }

  hasAny(): boolean {
    return this.surfaces.size > 0;
  }
}

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(',');

export function focusableIn(root: Element): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (element) => element.getAttribute('tabindex') !== '-1' && !element.closest('[inert]'),
  );
}

// The element Tab (forward) or Shift+Tab (backward) moves to within `root`, round; none when the root has
// nothing to focus.
export function nextFocusable(root: Element, from: Element | null, backward: boolean): HTMLElement | undefined {
  const all = focusableIn(root);
  if (all.length === 0) return undefined;
  const index = from ? all.indexOf(from as HTMLElement) : -1;
  if (index < 0) return backward ? all[all.length - 1] : all[0];
  return all[(index + (backward ? -1 : 1) + all.length) % all.length];
}
