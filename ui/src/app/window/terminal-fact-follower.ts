// Follows the facts of every terminal the window registers: busy, folder and title go to the facts that the
// busy check and the side panels read; what deserves a notice goes to the terminals' notification source;
// focusing a terminal or typing into it clears its unread mark, the one the pane header and the tab show;
// ArrowUp on a command line's first row, which the line editor took from the shell, opens the history
// dropdown through its action, which waits for the completion's window while that is still loading (the key
// must not be lost then: it reaches neither the shell nor a dropdown).

import { inject, Injectable } from '@angular/core';
import { Observable, Subscription, takeUntil, filter } from 'rxjs';
import { actionEvent } from '../actions/action-event';
import { AppBus } from '../core/app-bus';
import { UnreadMarks } from '../notifications/badge-channel';
import { TerminalFact, TerminalNotifications } from '../notifications/terminal-notifications';
import { SessionRegistry } from '../terminal/session-registry';
import { TerminalFactsHub } from './terminal-facts';

// A terminal's fact as its session host reports it; read by kind, so that kinds this window does not know
// pass by.
export type ReportedFact = { kind: string } & Record<string, unknown>;

export interface FactSinks {
  facts: Pick<TerminalFactsHub, 'publish'>;
  notify: (terminalId: string, fact: TerminalFact) => void;
  clearMark: (terminalId: string) => void;
  openHistory: (terminalId: string) => void;
}

function text(value: unknown): string | undefined {
  return typeof value === 'string' ? value : undefined;
}

export function routeFact(terminalId: string, fact: ReportedFact, sinks: FactSinks): void {
  switch (fact.kind) {
    case 'busyChanged':
      sinks.facts.publish(terminalId, { kind: 'busyChanged', isBusy: fact['isBusy'] === true });
      return;
    case 'cwdReported':
      if (text(fact['cwd']) !== undefined) sinks.facts.publish(terminalId, { kind: 'cwdReported', cwd: fact['cwd'] as string });
      return;
    case 'titleChanged':
      sinks.facts.publish(terminalId, { kind: 'titleChanged', title: text(fact['title']) ?? '' });
      return;
    case 'focusChanged':
      if (fact['focused'] === true) sinks.clearMark(terminalId);
      return;
    case 'unreadCleared':
      sinks.clearMark(terminalId);
      return;
    case 'commandHistoryRequested':
      sinks.openHistory(terminalId);
      return;
    case 'notificationRequested': {
      const message = text(fact['message']);
      if (message !== undefined) sinks.notify(terminalId, { kind: 'notificationRequested', message, title: text(fact['title']) });
      return;
    }
    case 'commandCompleted': {
      const command = fact['command'] as { command?: unknown; duration?: unknown; returnCode?: unknown } | undefined;
      if (!command || typeof command.command !== 'string') return;
      sinks.notify(terminalId, {
        kind: 'commandCompleted',
        command: command.command,
        durationMs: typeof command.duration === 'number' ? command.duration : undefined,
        returnCode: typeof command.returnCode === 'number' ? command.returnCode : undefined,
      });
      return;
    }
    case 'linkCopied': {
      const target = text(fact['target']);
      if (target !== undefined) sinks.notify(terminalId, { kind: 'linkCopied', text: target });
      return;
    }
    case 'untrustedSequencesIgnored':
      if (typeof fact['count'] === 'number') sinks.notify(terminalId, { kind: 'untrustedSequencesIgnored', count: fact['count'] });
      return;
    case 'integrationMissing':
      sinks.notify(terminalId, { kind: 'integrationMissing', shellType: text(fact['shellType']) ?? 'unknown' });
      return;
    case 'outputDegraded': {
      const reason = fact['reason'] === 'chunksLost' ? 'chunksLost' : 'ackFailed';
      sinks.notify(terminalId, { kind: 'outputDegraded', reason, detail: text(fact['detail']) ?? '' });
      return;
    }
  }
}

@Injectable({ providedIn: 'root' })
export class TerminalFactFollower {
  private readonly subscription = new Subscription();

  constructor() {
    const registry = inject(SessionRegistry);
    const notifications = inject(TerminalNotifications);
    const marks = inject(UnreadMarks);
    const bus = inject(AppBus);
    const removed$ = bus.on$('TerminalRemoved');
    const sinks: FactSinks = {
      facts: inject(TerminalFactsHub),
      notify: (terminalId, fact) => notifications.notify(terminalId, fact),
      clearMark: (terminalId) => marks.clear(terminalId),
      openHistory: (terminalId) => bus.publish(actionEvent({ actionName: 'trigger_command_history' }, terminalId)),
    };
    const follow = (terminalId: string, facts$: Observable<ReportedFact>) =>
      this.subscription.add(
        facts$.pipe(takeUntil(removed$.pipe(filter((message) => message.payload === terminalId)))).subscribe((fact) => routeFact(terminalId, fact, sinks)),
      );
    for (const entry of registry.all()) follow(entry.terminalId, entry.host.facts$ as unknown as Observable<ReportedFact>);
    this.subscription.add(registry.registered$.subscribe((entry) => follow(entry.terminalId, entry.host.facts$ as unknown as Observable<ReportedFact>)));
  }
}
