// Where the keyboard goes when an overlay (a dialog, a menu) closes: back to the element that had it before
// the overlay opened, when the overlay still had it or nobody has it; else, when that element is gone or was
// nothing that takes keys, to where the window says (the window's terminal). Typing after a menu or a dialog
// closes then never goes nowhere.

import { InjectionToken } from '@angular/core';

export const FOCUS_FALLBACK = new InjectionToken<() => void>('FocusFallback', {
  providedIn: 'root',
  factory: () => () => undefined,
});

function takesKeys(element: Element | null): element is HTMLElement {
  return element instanceof HTMLElement && element.isConnected && element !== document.body && element !== document.documentElement;
}

// Whether the keyboard is inside `overlay` or with nobody: then the overlay's closing decides where it goes.
export function focusIsWithin(overlay: Element): boolean {
  const active = document.activeElement;
  return !active || active === document.body || overlay.contains(active);
}

// Call after the overlay left the page, with what `focusIsWithin` said before it left.
export function returnFocus(overlayHadIt: boolean, before: Element | null, fallback: () => void): void {
  if (!overlayHadIt) return;
  const active = document.activeElement;
  // Something the overlay's action opened (a rename field) took the keyboard meanwhile.
  if (active && active !== document.body && active.isConnected) return;
  if (takesKeys(before)) before.focus({ preventScroll: true });
  if (!takesKeys(document.activeElement)) fallback();
}
