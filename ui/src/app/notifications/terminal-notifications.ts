// The terminals' notification source: turns what a terminal reports (a program's OSC 9 or OSC 777 message, a
// long command that finished, a copied link, ignored or missing shell-integration reports, lost output) into
// notifications on the bus, with the terminal's tab as their target when the window's layout knows it.
//
// The terminal side calls `notify(terminalId, fact)`; whether a notice is shown is for the dispatch to decide
// by its event switch and channels.

import { inject, Injectable, InjectionToken } from '@angular/core';
import { AppBus } from '../core/app-bus';
import { settingAt, SettingsTree } from '../core/settings';
import { SettingsSource } from '../settings/settings-source';
import { AppNotification, NotificationTarget, timespanText } from './notification';

export type TerminalFact =
  | { kind: 'notificationRequested'; title?: string; message: string }
  | { kind: 'commandCompleted'; command: string; durationMs?: number; returnCode?: number }
  | { kind: 'linkCopied'; text: string }
  | { kind: 'untrustedSequencesIgnored'; count: number }
  | { kind: 'integrationMissing'; shellType: string }
  | { kind: 'outputDegraded'; reason: 'chunksLost' | 'ackFailed'; detail: string };

// Where a terminal sits in the window's layout, when it is laid out here.
export type TerminalTargetLookup = (terminalId: string) => { workspaceId: string; tabId: string } | undefined;

export const TERMINAL_TARGET_LOOKUP = new InjectionToken<TerminalTargetLookup>('TerminalTargetLookup', {
  providedIn: 'root',
  factory: () => () => undefined,
});

const DEFAULT_MINIMUM_SECONDS = 10;

function durationText(ms: number | undefined): string {
  return ms === undefined ? 'unknown' : timespanText(ms) || '0ms';
}

// The notification of one fact, or nothing when the fact is not worth one.
export function terminalNotification(
  terminalId: string,
  fact: TerminalFact,
  settings: SettingsTree,
  target: NotificationTarget | undefined,
  now: number,
): AppNotification | undefined {
  const about = { terminalId, ...(target ? { target } : {}), timestamp: now };
  switch (fact.kind) {
    case 'notificationRequested':
      return {
        ...about,
        event: { source: 'terminal', id: 'osc9' },
        header: fact.title?.trim() ? fact.title : 'Terminal Notification',
        body: fact.message,
        type: 'info',
      };
    case 'commandCompleted': {
      const setting = settingAt(settings, 'notification.source.terminal.long_running_command.minimum_duration_seconds');
      const minimum = typeof setting === 'number' && Number.isFinite(setting) ? setting : DEFAULT_MINIMUM_SECONDS;
      if (fact.durationMs === undefined || fact.durationMs < minimum * 1000) return undefined;
      const duration = durationText(fact.durationMs);
      const code = fact.returnCode === undefined ? '' : ` | Exit code: ${fact.returnCode}`;
      return {
        ...about,
        event: { source: 'terminal', id: 'long_running_command' },
        header: `Command finished after ${duration}`,
        body: `${fact.command.trim()}\nDuration: ${duration}${code}`,
        type: fact.returnCode !== undefined && fact.returnCode !== 0 ? 'warning' : 'info',
      };
    }
    case 'linkCopied':
      return { header: 'Copied to clipboard', body: fact.text, type: 'info', timestamp: now, channels: { os: false, badge: false } };
    case 'untrustedSequencesIgnored':
      return {
        ...about,
        header: 'Untrusted Velto sequences ignored',
        body: `Something in this terminal's output pretends to be the Velto shell integration; ${fact.count} sequences were ignored.`,
        type: 'warning',
      };
    case 'integrationMissing':
      return {
        ...about,
        header: 'Shell integration did not load',
        body: `The ${fact.shellType} shell started, but Velto's integration never answered. Commands, directory and history are not tracked in this terminal; check the shell's startup files.`,
        type: 'warning',
      };
    case 'outputDegraded':
      return {
        ...about,
        header: fact.reason === 'chunksLost' ? 'Terminal output was lost' : 'Terminal output acknowledgement failed',
        body: `${fact.detail}. What the shell prints may be incomplete; if it seems stuck, press Enter or restart the terminal.`,
        type: 'warning',
      };
  }
}

@Injectable({ providedIn: 'root' })
export class TerminalNotifications {
  private readonly bus = inject(AppBus);
  private readonly settings = inject(SettingsSource);
  private readonly lookup = inject(TERMINAL_TARGET_LOOKUP);

  notify(terminalId: string, fact: TerminalFact): void {
    const place = this.lookup(terminalId);
    const target = place ? { ...place, terminalId } : undefined;
    const notification = terminalNotification(terminalId, fact, this.settings.current, target, Date.now());
    if (notification) this.bus.publish({ type: 'Notification', payload: notification });
  }
}
