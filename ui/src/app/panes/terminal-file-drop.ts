// Files dropped on the window from outside: the window shell reports its native drag-and-drop events with
// the paths and the pointer position in device pixels. A drop inside a pane types the paths into its
// terminal, each quoted as the pane's shell needs, separated by single spaces.

import { Injectable, InjectionToken, inject } from '@angular/core';
import { Observable, share } from 'rxjs';
import { fromListener, listenHere } from '../bridge/ipc';
import { ShellProfile } from '../core/host-records';
import { Platform } from '../core/settings';
import { createPathAdapter } from '../shell-integration/path-adapter';
import { initialShellContext } from '../shell-integration/shell-context';

// The window shell's event: "enter", "over", "drop" or "leave", with the dragged paths and the position.
export interface NativeDragDrop {
  readonly type: 'enter' | 'over' | 'drop' | 'leave';
  readonly paths?: readonly string[];
  readonly position?: { readonly x: number; readonly y: number };
}

export const NATIVE_DRAG_DROP_EVENT = 'drag-drop';

export const NATIVE_DRAG_DROP = new InjectionToken<Observable<NativeDragDrop>>('NativeDragDrop', {
  providedIn: 'root',
  factory: () => fromListener<NativeDragDrop>((emit) => listenHere<NativeDragDrop>(NATIVE_DRAG_DROP_EVENT, emit)).pipe(share()),
});

// The text a drop types: every path rendered for the shell as a command-line argument.
export function droppedPathsText(paths: readonly string[], profile: ShellProfile, os: Platform, host?: string): string {
  const adapter = createPathAdapter(initialShellContext(profile, os, host));
  return paths
    .map((path) => {
      try {
        return adapter.render(adapter.normalize(path), { purpose: 'insert_arg' });
      } catch {
        return undefined;
      }
    })
    .filter((text): text is string => !!text)
    .join(' ');
}

export function dropLandsIn(drop: NativeDragDrop, box: DOMRect | { left: number; top: number; right: number; bottom: number }, ratio: number): boolean {
  if (drop.type !== 'drop' || !drop.position || !drop.paths?.length) return false;
  const x = drop.position.x / (ratio || 1);
  const y = drop.position.y / (ratio || 1);
  return x >= box.left && x < box.right && y >= box.top && y < box.bottom;
}

@Injectable({ providedIn: 'root' })
export class TerminalFileDrop {
  private readonly events = inject(NATIVE_DRAG_DROP);

  // Calls `insert` with the paths of every drop inside `element`; returns the release.
  follow(element: HTMLElement, insert: (paths: readonly string[]) => void): () => void {
    const subscription = this.events.subscribe({
      next: (drop) => {
        if (dropLandsIn(drop, element.getBoundingClientRect(), window.devicePixelRatio)) insert(drop.paths!);
      },
      error: () => undefined,
    });
    return () => subscription.unsubscribe();
  }
}
