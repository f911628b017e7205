// The completion's actions from the window's start, while its window (dropdowns, spec suggestor, history
// panels: a large module that no first prompt needs) loads once the window is past that prompt.
//
// Page thread; one per window, made in the start-up initializer.

import type { ActionCall, ActionHandlers } from '../actions/action-handlers';
import type { LateLoad } from '../core/first-prompt-loads';

export const COMPLETION_ACTIONS = ['trigger_autocomplete', 'trigger_command_history', 'cycle_tab'] as const;
export type CompletionAction = (typeof COMPLETION_ACTIONS)[number];

export interface CompletionActions {
  readonly actions: Record<CompletionAction, (call: ActionCall) => boolean>;
}

// Handles the completion's actions for the window that `late` loads. Before it has loaded, a key that opens a
// panel is taken and opens it once loaded (it would have been taken with the window there, and the terminal
// must not get it instead); Tab cycles nothing, since no panel can be open yet, and goes on to the terminal.
export function handleCompletionActions(handlers: Pick<ActionHandlers, 'has' | 'handle'>, late: Pick<LateLoad<CompletionActions>, 'current' | 'now'>): void {
  const opens = (name: CompletionAction) => (call: ActionCall) => {
    const loaded = late.current;
    if (loaded) return loaded.actions[name](call);
    void late.now().then(
      (window) => window.actions[name](call),
      () => undefined,
    );
    return true;
  };
  const cycles = (call: ActionCall) => late.current?.actions.cycle_tab(call) ?? false;
  const actions: Record<CompletionAction, (call: ActionCall) => boolean> = {
    trigger_autocomplete: opens('trigger_autocomplete'),
    trigger_command_history: opens('trigger_command_history'),
    cycle_tab: cycles,
  };
  for (const name of COMPLETION_ACTIONS) if (!handlers.has(name)) handlers.handle(name, actions[name]);
}
