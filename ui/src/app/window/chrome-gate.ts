// When the window builds its chrome: the tab bar and the workspace header, the toast and the dialogs. The page
// has one thread, and from its first script until the first prompt it is never idle: everything built before
// that prompt delays it. So the chrome is built once the first pane has drawn its shell's first output, or a
// while after the start where no output comes (a shell that fails, a pane of another machine). The side menu is
// not part of it: its width decides the first pane's size, and building it later would resize that pane's
// shell under its prompt.
//
// A shell's start-up output comes in pieces (its title, the integration's marks, then the prompt), so the chrome
// waits until the output has rested a moment: built after the first piece, it would hold up the prompt that
// comes next. Output that does not rest (restored panes, a program that prints from the start) holds it up
// only a little longer.

import { Injectable, inject, signal } from '@angular/core';
import { Observable } from 'rxjs';
import { PaneSessionManager } from '../panes/pane-session-manager';
import { FirstPromptLoads } from '../core/first-prompt-loads';

// Without any output, or with output that never rests, the chrome comes after this long.
export const CHROME_WAIT_MS = 1500;
// How long the output rests before the chrome is built.
export const OUTPUT_REST_MS = 100;
// The longest the chrome waits for that rest once the first output came.
export const OUTPUT_REST_LIMIT_MS = 400;

export interface ChromeClock {
  frame(run: () => void): void;
  // Returns what cancels the call.
  later(run: () => void, ms: number): () => void;
}

const PAGE_CLOCK: ChromeClock = {
  frame: (run) => requestAnimationFrame(() => run()),
  later: (run, ms) => {
    const timer = setTimeout(run, ms);
    return () => clearTimeout(timer);
  },
};

// Calls `show` once: after the frame that follows the first rest of the output `facts` tells of, or after the
// wait.
export function gateChrome(facts: Observable<{ fact: unknown }>, show: () => void, clock: ChromeClock = PAGE_CLOCK): () => void {
  let done = false;
  let rest: (() => void) | undefined;
  const stop = () => {
    done = true;
    rest?.();
    limit?.();
    cancelWait();
    subscription.unsubscribe();
  };
  const open = () => {
    if (done) return;
    stop();
    show();
  };
  // The output is drawn in a frame of its own; the chrome is built after that frame is on the screen.
  const afterFrame = () => clock.frame(() => clock.later(open, 0));
  let limit: (() => void) | undefined;
  const subscription = facts.subscribe(({ fact }) => {
    if ((fact as { kind?: string }).kind !== 'outputReceived') return;
    rest?.();
    rest = clock.later(afterFrame, OUTPUT_REST_MS);
    limit ??= clock.later(afterFrame, OUTPUT_REST_LIMIT_MS);
  });
  const cancelWait = clock.later(open, CHROME_WAIT_MS);
  return stop;
}

@Injectable({ providedIn: 'root' })
export class ChromeGate {
  private readonly shownSignal = signal(false);
  readonly shown = this.shownSignal.asReadonly();

  constructor() {
    const loads = inject(FirstPromptLoads);
    gateChrome(inject(PaneSessionManager).facts$, () => {
      this.shownSignal.set(true);
      loads.release();
    });
  }
}
