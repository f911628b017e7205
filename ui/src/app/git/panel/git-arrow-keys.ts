// `GitArrowKeys`: the arrow keys while the git panel has the focus, outside text fields and without
// modifiers: Up and Down step through the files of an open diff, else the history; Right opens the first file
// of the detail when no diff is open; Left closes the diff.

import type { KeyEventLike } from '../../keybindings/keybind-service';
import { GitViewModel } from './git-view';

export const ARROW_KEYS = ['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight'];

export function takesArrow(event: Pick<KeyEventLike, 'altKey' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'target'>): boolean {
  if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return false;
  const target = event.target as HTMLElement | null;
  if (!target || typeof target.closest !== 'function') return true;
  return !target.closest('input, textarea, select, [contenteditable=""], [contenteditable="true"]');
}

export interface ArrowDeps<F, S> {
  view: GitViewModel<S>;
  // The files the detail shows, in display order.
  files(): F[];
  sourceOf(file: F): S;
  same(a: S, file: F): boolean;
}

export function handleArrow<F, S>(key: string, deps: ArrowDeps<F, S>): boolean {
  const diff = deps.view.diff();
  switch (key) {
    case 'ArrowUp':
    case 'ArrowDown': {
      const delta = key === 'ArrowUp' ? -1 : 1;
      if (diff === undefined) {
        deps.view.step(delta);
        return true;
      }
      const files = deps.files();
      const at = files.findIndex((file) => deps.same(diff, file));
      const next = files[at + delta];
      if (at >= 0 && next !== undefined) deps.view.openDiff(deps.sourceOf(next));
      return true;
    }
    case 'ArrowRight': {
      const first = deps.files()[0];
      if (diff !== undefined || first === undefined) return false;
      deps.view.openDiff(deps.sourceOf(first));
      return true;
    }
    case 'ArrowLeft':
      if (diff === undefined) return false;
      deps.view.closeDiff();
      return true;
    default:
      return false;
  }
}
