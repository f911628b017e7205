// Which actions the command line and coding agents may run in this window, and running them.
//
// Core actions always run; a feature's action runs only while its feature is active. The window tells the core
// after every reconciliation of the features, so that `velto action list` and the agents see the same list.

import { inject, Injectable, InjectionToken } from '@angular/core';
import { invoke, listenHereFromStart } from '../bridge/ipc';
import { FEATURE_HOST } from '../features/feature-services';
import { LOG_SINK, LogSink, NOTICE_SINK, NoticeSink } from '../core/notices';
import { parseActionText } from './action-event';
import { CORE_ACTIONS, isCoreAction } from './action-catalogue';
import { ActionDispatcher, ActionNameRegistry } from './action-handlers';

export type ActionClass = 'dispatched' | 'inactive' | 'unknown';

// Whether the feature that owns an action is active.
export const ACTION_ACTIVITY = new InjectionToken<(name: string) => boolean>('ActionActivity', {
  providedIn: 'root',
  factory: () => {
    const host = inject(FEATURE_HOST);
    return (name) => host.isActionActive(name);
  },
});

@Injectable({
  providedIn: 'root',
  useFactory: () => new RunnableActions(inject(ActionNameRegistry), inject(ACTION_ACTIVITY), inject(ActionDispatcher)),
})
export class RunnableActions {
  constructor(
    private readonly featureActions: ActionNameRegistry,
    private readonly isActive: (name: string) => boolean,
    private readonly dispatcher: Pick<ActionDispatcher, 'dispatchAction'>,
  ) {}

  classify(name: string): ActionClass {
    if (isCoreAction(name)) return 'dispatched';
    if (this.featureActions.has(name)) return this.isActive(name) ? 'dispatched' : 'inactive';
    return 'unknown';
  }

  run(name: string, args?: string[]): ActionClass {
    const found = this.classify(name);
    if (found === 'dispatched') this.dispatcher.dispatchAction(args && args.length > 0 ? { actionName: name, args } : { actionName: name });
    return found;
  }

  // The two lists of `set_runnable_actions`.
  lists(): { dispatched: string[]; inactive: string[] } {
    const dispatched = CORE_ACTIONS.map((entry) => entry.name);
    const inactive: string[] = [];
    for (const name of this.featureActions.list()) (this.isActive(name) ? dispatched : inactive).push(name);
    return { dispatched, inactive };
  }
}

export type CoreInvoke = (command: string, args: Record<string, unknown>) => Promise<unknown>;

// Tells the core what this window can run; a failure changes nothing for the window.
export async function publishRunnableActions(actions: RunnableActions, call: CoreInvoke = invoke): Promise<void> {
  try {
    await call('set_runnable_actions', actions.lists());
  } catch {
    // The core keeps the previous lists; the next reconciliation sends them again.
  }
}

// Runs the action texts that the command line sends to this window ("cli-action") and shows its notices.
export class CommandLineActions {
  constructor(
    private readonly actions: RunnableActions,
    private readonly log: LogSink,
    private readonly notices: NoticeSink,
    private readonly now: () => number = Date.now,
  ) {}

  onAction(text: string): void {
    const { actionName, args } = parseActionText(text);
    const found = this.actions.run(actionName, args);
    if (found === 'unknown') this.log.warn(`The command line asked for the unknown action "${actionName}"`);
    else if (found === 'inactive') this.log.warn(`The command line asked for the action "${actionName}", whose feature is off`);
  }

  onNotice(text: string): void {
    this.notices.publish({ header: 'Command line', body: text, type: 'warning', timestamp: this.now() });
  }
}

export const COMMAND_LINE_ACTIONS = new InjectionToken<CommandLineActions>('CommandLineActions', {
  providedIn: 'root',
  factory: () => new CommandLineActions(inject(RunnableActions), inject(LOG_SINK), inject(NOTICE_SINK)),
});

// Resolves once the window can run actions. The action of the command line that started the application is
// sent as the window opens, long before its terminals run; it waits for this.
export const WINDOW_READY = new InjectionToken<Promise<void>>('WindowReady', {
  providedIn: 'root',
  factory: () => Promise.resolve(),
});

// Follows the command line's events to this window; resolves to the function that stops following them.
// Actions run in the order they came, none before `ready`.
export async function followCommandLine(
  actions: CommandLineActions,
  listen: (event: string, callback: (payload: string) => void) => Promise<() => void>,
  ready: Promise<void> = Promise.resolve(),
): Promise<() => void> {
  const stops = await Promise.all([
    listen('cli-action', (text) => void ready.then(() => actions.onAction(String(text)))),
    listen('cli-notice', (text) => actions.onNotice(String(text))),
  ]);
  return () => stops.forEach((stop) => stop());
}

// Tells the core after every reconciliation of the features.
export const RUNNABLE_ACTIONS_PUBLISHER = new InjectionToken<void>('RunnableActionsPublisher', {
  providedIn: 'root',
  factory: () => {
    const actions = inject(RunnableActions);
    // The features may have been reconciled before this started: the first lists go now.
    void publishRunnableActions(actions);
    inject(FEATURE_HOST).reconciled$.subscribe(() => void publishRunnableActions(actions));
  },
});

// Follows "cli-action" and "cli-notice" for the whole life of the page.
export const COMMAND_LINE_FOLLOWER = new InjectionToken<Promise<() => void>>('CommandLineFollower', {
  providedIn: 'root',
  factory: () => followCommandLine(inject(COMMAND_LINE_ACTIONS), (event, callback) => listenHereFromStart<string>(event, callback), inject(WINDOW_READY)),
});
