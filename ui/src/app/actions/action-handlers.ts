// The one handler of each action name, and the registry of the action names the features declare.
//
// A fired action (the bus message "ActionFired") goes to its handler, whose result says whether it performed.
// An action aimed at every terminal (`broadcast`, `workspace`) never counts as performed, so that its key is
// consumed by the trigger alone. A handler that answers with a promise settles the message later; for the key
// that fired it that counts as not performed.

import { inject, Injectable } from '@angular/core';
import { ACTION_FIRED, ActionDefinition, actionEvent, ActionEvent, Trigger } from './action-event';
import { CORE_ACTIONS } from './action-catalogue';
import { AppBus } from '../core/app-bus';

export interface ActionCall {
  args?: string[];
  terminalId?: string;
  trigger?: Trigger;
}

export type ActionHandler = (call: ActionCall) => boolean | void | Promise<boolean | void>;

@Injectable({ providedIn: 'root', useFactory: () => new ActionHandlers(inject(AppBus)) })
export class ActionHandlers {
  private readonly handlers = new Map<string, ActionHandler>();

  constructor(bus: AppBus) {
    bus.listen<ActionEvent>(ACTION_FIRED, (message) => this.run(message));
  }

  handle(name: string, handler: ActionHandler): void {
    if (this.handlers.has(name)) throw new Error(`Action already has a handler: ${name}`);
    this.handlers.set(name, handler);
  }

  // Registers the handler; the returned release removes it if it is still the registered one.
  handleWhileActive(name: string, handler: ActionHandler): () => void {
    this.handle(name, handler);
    return () => {
      if (this.handlers.get(name) === handler) this.handlers.delete(name);
    };
  }

  has(name: string): boolean {
    return this.handlers.has(name);
  }

  // The catalogue's actions that nothing handles.
  unhandledCoreActions(): string[] {
    return CORE_ACTIONS.map((entry) => entry.name).filter((name) => !this.handlers.has(name));
  }

  private run(message: ActionEvent): void {
    const handler = this.handlers.get(message.payload);
    if (!handler) return;
    const settle = (result: boolean | void) => {
      const everywhere = message.trigger?.broadcast === true || message.trigger?.workspace === true;
      message.performed = result !== false && !everywhere;
      if (message.performed) message.defaultPrevented = true;
    };
    const result = handler({ args: message.args ? [...message.args] : undefined, terminalId: message.terminalId, trigger: message.trigger });
    if (result instanceof Promise) void result.then(settle, () => undefined);
    else settle(result);
  }
}

// The action names that features declare (their panel actions and further actions).
@Injectable({ providedIn: 'root' })
export class ActionNameRegistry {
  private readonly names = new Set<string>();

  register(names: Iterable<string>): void {
    for (const name of names) this.names.add(name);
  }

  has(name: string): boolean {
    return this.names.has(name);
  }

  list(): string[] {
    return [...this.names];
  }
}

// Fires an action as if it was chosen from a menu or the palette: aimed at no terminal.
@Injectable({ providedIn: 'root', useFactory: () => new ActionDispatcher(inject(AppBus)) })
export class ActionDispatcher {
  constructor(private readonly bus: AppBus) {}

  dispatchAction(definition: ActionDefinition): { performed: boolean } {
    return { performed: this.bus.publish(actionEvent(definition)).performed };
  }
}
