// The window's answers in the core's quit handshake, one per phase: "confirm" asks about busy terminals,
// "persist" saves the open workspaces and records the commands the quit aborts, "save" (the desktop session
// ends) saves the workspaces. A saving step is awaited at most its budget, so that a save that hangs cannot
// keep the window from answering before the core stops waiting for it.

import { QuitPhase } from '../core/services/app-services';

export const SAVE_BUDGET_MS = 3000;

export interface QuitStepDeps {
  busy: { hasBusyTerminals(): boolean; confirmProceedIfNoBusyTerminals(verb: string): Promise<boolean> };
  workspaces: { persistOpenWorkspaces(): Promise<void>; recordAbortedCommands(): Promise<void> };
  // Brings the window to the front, so the question is seen.
  reveal: () => Promise<void>;
  log: { warn(message: string): void };
  budgetMs?: number;
}

// Resolves when the work settles or the budget runs out, whichever is first; the work's failure is the
// caller's to log, never the answer's.
export function withinBudget(work: () => Promise<unknown>, ms: number, onFailure: (error: unknown) => void): Promise<void> {
  return new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, ms);
    let running: Promise<unknown>;
    try {
      running = work();
    } catch (error: unknown) {
      running = Promise.reject(error);
    }
    running.then(
      () => {
        clearTimeout(timer);
        resolve();
      },
      (error: unknown) => {
        clearTimeout(timer);
        onFailure(error);
        resolve();
      },
    );
  });
}

export function quitStep(deps: QuitStepDeps): (phase: QuitPhase) => Promise<boolean> {
  const budget = deps.budgetMs ?? SAVE_BUDGET_MS;
  const saving = (what: string, work: () => Promise<unknown>) =>
    withinBudget(work, budget, (error) => deps.log.warn(`Could not ${what} before quitting: ${String(error)}`));
  return async (phase) => {
    switch (phase) {
      case 'confirm':
        if (!deps.busy.hasBusyTerminals()) return true;
        await deps.reveal().catch((error: unknown) => deps.log.warn(`Could not bring the window forward: ${String(error)}`));
        return deps.busy.confirmProceedIfNoBusyTerminals('quit the application');
      case 'save':
        await saving('save the open workspaces', () => deps.workspaces.persistOpenWorkspaces());
        return true;
      default:
        // Both run at once, within one budget: the core waits for the answer only a little longer.
        await Promise.all([
          saving('save the open workspaces', () => deps.workspaces.persistOpenWorkspaces()),
          saving('record the aborted commands', () => deps.workspaces.recordAbortedCommands()),
        ]);
        return true;
    }
  };
}
