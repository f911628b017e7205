// The question asked before the user closes panes or tabs whose terminals still run a program: closing them
// ends those programs, so a busy terminal is closed only once the user said yes (the same check that quitting
// and closing the window go through). A shell that ended by itself, or a tab emptied by its last pane, closes
// without asking: nothing runs there any more.
//
// The window binds the token to its busy-terminal check; the panes and the tab bar only ask it.

import { InjectionToken } from '@angular/core';

export interface CloseGuard {
  // `true` at once when none of the terminals is busy; else the user's answer, `verb` naming what is done
  // ("close this pane").
  confirmClosingTerminals(terminalIds: readonly string[], verb: string): true | Promise<boolean>;
  // The same for the terminals laid out in the tabs of the active workspace.
  confirmClosingTabs(tabIds: readonly string[], verb: string): true | Promise<boolean>;
}

export const CLOSE_GUARD = new InjectionToken<CloseGuard>('CloseGuard');

// Runs `close` once the answer is yes: in this same turn when nothing had to be asked, so that closing what is
// idle stays as immediate as before.
export function closeWhenConfirmed(answer: true | Promise<boolean>, close: () => void, onError?: (error: unknown) => void): void {
  if (answer === true) {
    close();
    return;
  }
  answer.then(
    (yes) => yes && close(),
    (error: unknown) => onError?.(error),
  );
}
