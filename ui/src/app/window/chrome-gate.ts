// When the window builds its chrome: the tab bar and the workspace header, the toast and the dialogs. The page
// has one thread, and from its first script until the first prompt it is never idle: everything built before
// that prompt delays it. So the chrome is built once the first pane has drawn its shell's first output, or a
// while after the start where no output comes (a shell that fails, a pane of another machine). The side menu is
// not part of it: its width decides the first pane's size, and building it later would resize that pane's
// shell under its prompt.

import { Injectable, inject, signal } from '@angular/core';
import { Observable } from 'rxjs';
import { PaneSessionManager } from '../panes/pane-session-manager';

// Without any output the chrome comes after this long.
export const CHROME_WAIT_MS = 1500;

export interface ChromeClock {
  frame(run: () => void): void;
  later(run: () => void, ms: number): void;
}

const PAGE_CLOCK: ChromeClock = {
  frame: (run) => requestAnimationFrame(() => run()),
  later: (run, ms) => setTimeout(run, ms),
};

// Calls `show` once, after the frame that draws the first output that `facts` tells of, or after the wait.
export function gateChrome(facts: Observable<{ fact: unknown }>, show: () => void, clock: ChromeClock = PAGE_CLOCK): () => void {
  let done = false;
  const open = () => {
    if (done) return;
    done = true;
    subscription.unsubscribe();
    show();
  };
  const subscription = facts.subscribe(({ fact }) => {
    if ((fact as { kind?: string }).kind !== 'outputReceived') return;
    // The output is drawn in the next frame; the chrome is built after that frame is on the screen.
    clock.frame(() => clock.later(open, 0));
  });
  clock.later(open, CHROME_WAIT_MS);
  return () => {
    done = true;
    subscription.unsubscribe();
  };
}

@Injectable({ providedIn: 'root' })
export class ChromeGate {
  private readonly shownSignal = signal(false);
  readonly shown = this.shownSignal.asReadonly();

  constructor() {
    gateChrome(inject(PaneSessionManager).facts$, () => this.shownSignal.set(true));
  }
}
