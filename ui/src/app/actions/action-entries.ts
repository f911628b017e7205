// The actions that menus and the command palette offer: every catalogue action, every bound action and every
// feature action, once each, with its bound definition (arguments included) and key.

import { ActionDefinition } from './action-event';
import { CORE_ACTIONS, catalogueEntry } from './action-catalogue';
import { BindingTable } from '../keybindings/key-matcher';

export interface ActionEntry {
  actionDefinition: ActionDefinition;
  // The catalogue label, or none.
  label?: string;
  // The shortcut text, or "".
  keybinding: string;
}

export function actionEntries(bindings: BindingTable, featureActionNames: readonly string[]): ActionEntry[] {
  const names = new Set<string>([...CORE_ACTIONS.map((entry) => entry.name), ...bindings.actions.keys(), ...featureActionNames]);
  return [...names].map((name) => {
    const bound = bindings.actions.get(name);
    return {
      actionDefinition: bound ? structuredClone(bound.definition) : { actionName: name },
      label: catalogueEntry(name)?.label,
      keybinding: bound?.shortcut ?? '',
    };
  });
}
