// The facts of the window's terminals that side panels and the busy check follow: busy or idle, the folder
// and the title they report. The pane sessions publish them here as their terminals report them.

import { Injectable } from '@angular/core';
import { Observable, Subject } from 'rxjs';

export type TerminalFactKind = { kind: 'busyChanged'; isBusy: boolean } | { kind: 'cwdReported'; cwd: string } | { kind: 'titleChanged'; title: string };

export type TerminalFactEvent = { terminalId: string } & TerminalFactKind;

@Injectable({ providedIn: 'root' })
export class TerminalFactsHub {
  private readonly facts = new Subject<TerminalFactEvent>();
  readonly facts$: Observable<TerminalFactEvent> = this.facts.asObservable();

  publish(terminalId: string, fact: TerminalFactKind): void {
    this.facts.next({ terminalId, ...fact });
  }
}
