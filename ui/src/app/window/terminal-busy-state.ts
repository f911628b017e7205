// Which of the window's terminals are busy, and the check that asks before busy terminals are closed or the
// window quits ("Running Processes").
//
// A terminal is busy from a busy fact until an idle fact or until the bus says "TerminalRemoved" for it.

import { inject, Injectable } from '@angular/core';
import { AppBus, BusMessage } from '../core/app-bus';
import { CONFIRM_DIALOGS, ConfirmDialogs } from './confirm-dialog';
import { TerminalFactsHub } from './terminal-facts';
import { WINDOW_WORKSPACES, WindowWorkspaces } from './window-ports';

export function busyMessage(count: number, verb: string): string {
  const subject = count === 1 ? '1 terminal is still busy' : `${count} terminals are still busy`;
  return `${subject}. Do you really want to ${verb}?`;
}

function removedId(message: BusMessage): string | undefined {
  const payload = message.payload;
  if (typeof payload === 'string') return payload;
  if (typeof payload === 'object' && payload !== null && typeof (payload as { terminalId?: unknown }).terminalId === 'string') {
    return (payload as { terminalId: string }).terminalId;
  }
  return undefined;
}

@Injectable({ providedIn: 'root' })
export class TerminalBusyStateService {
  private readonly busy = new Set<string>();
  private readonly dialogs: ConfirmDialogs = inject(CONFIRM_DIALOGS);
  private readonly workspaces: WindowWorkspaces = inject(WINDOW_WORKSPACES);

  constructor() {
    inject(TerminalFactsHub).facts$.subscribe((fact) => {
      if (fact.kind !== 'busyChanged') return;
      if (fact.isBusy) this.busy.add(fact.terminalId);
      else this.busy.delete(fact.terminalId);
    });
    inject(AppBus).listen('TerminalRemoved', (message) => {
      const id = removedId(message);
      if (id) this.busy.delete(id);
    });
  }

  isBusy(terminalId: string): boolean {
    return this.busy.has(terminalId);
  }

  hasBusyTerminals(): boolean {
    return this.busy.size > 0;
  }

  getBusyTerminalCount(): number {
    return this.busy.size;
  }

  hasBusyTerminalsInWorkspace(workspaceId: string): boolean {
    return this.getBusyTerminalCountInWorkspace(workspaceId) > 0;
  }

  getBusyTerminalCountInWorkspace(workspaceId: string): number {
    return this.workspaces.terminalIdsInWorkspace(workspaceId).filter((id) => this.busy.has(id)).length;
  }

  confirmProceedIfNoBusyTerminals(verb: string): Promise<boolean> {
    return this.confirmProceed(verb, this.getBusyTerminalCount());
  }

  confirmProceedIfNoBusyTerminalsInWorkspace(verb: string, workspaceId: string): Promise<boolean> {
    return this.confirmProceed(verb, this.getBusyTerminalCountInWorkspace(workspaceId));
  }

  // The check for the given terminals only (a pane or the tabs being closed): `true` at once, without a turn of
  // the event loop, when none of them is busy.
  confirmProceedIfNoneBusyAmong(verb: string, terminalIds: readonly string[]): true | Promise<boolean> {
    const count = new Set(terminalIds.filter((id) => this.busy.has(id))).size;
    return count === 0 ? true : this.confirmProceed(verb, count);
  }

  private async confirmProceed(verb: string, count: number): Promise<boolean> {
    if (count === 0) return true;
    const answer = await this.dialogs.confirm({
      title: 'Running Processes',
      message: busyMessage(count, verb),
      buttons: ['Yes', 'No'],
      closable: false,
      width: '32rem',
      maxWidth: 'calc(100vw - 2rem)',
    });
    return answer === 'Yes';
  }
}
