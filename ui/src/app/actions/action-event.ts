// An action fired on the window's bus: a name with optional text arguments, how it was triggered, and the
// terminal it is aimed at.

import { BusMessage } from '../core/app-bus';

export const ACTION_FIRED = 'ActionFired';

// The prefixes of a keybind line; present only when the line has at least one.
export interface Trigger {
  always: boolean;
  performable: boolean;
  broadcast: boolean;
  workspace: boolean;
  unconsumed: boolean;
}

export interface ActionDefinition {
  actionName: string;
  trigger?: Trigger;
  args?: string[];
}

export interface ActionEvent extends BusMessage<string> {
  type: typeof ACTION_FIRED;
  payload: string;
  trigger?: Trigger;
  args?: string[];
  terminalId?: string;
  // The key sequence that fired it, steps joined by ">".
  key?: string;
}

export function actionEvent(definition: ActionDefinition, terminalId?: string): ActionEvent {
  return {
    type: ACTION_FIRED,
    payload: definition.actionName,
    trigger: definition.trigger ? { ...definition.trigger } : undefined,
    args: definition.args ? [...definition.args] : undefined,
    terminalId,
  };
}

// "name:arg:arg" as the command line and menus write an action: split at every ":".
export function parseActionText(text: string): ActionDefinition {
  const [actionName, ...args] = text.split(':');
  return args.length > 0 ? { actionName, args } : { actionName };
}
