// Panes whose terminal runs on a paired machine that cannot be reached yet: `WaitingPanes` connects to that
// machine's host, looks for the shell there and calls back once it is found; meanwhile `app-waiting-pane`
// says what it waits for and offers to retry or close.

import {
  ApplicationRef,
  ChangeDetectionStrategy,
  Component,
  ComponentRef,
  EnvironmentInjector,
  Injectable,
  computed,
  createComponent,
  inject,
  input,
  output,
} from '@angular/core';
import { Subscription } from 'rxjs';
import { actionEvent } from '../actions/action-event';
import { AppBus } from '../core/app-bus';
import { HostError, toHostError } from '../bridge/host-error';
import { messageOf } from '../core/fault-reporter';
import { SessionEntry } from '../core/host-records';
import { HostsService } from '../core/services/hosts-service';
import { PAIRED_MACHINES } from './paired-machines';
import { LeafData } from './split-tree';

export type WaitingState =
  | { readonly kind: 'connecting' }
  | { readonly kind: 'lookingForShell' }
  | { readonly kind: 'connectFailed'; readonly failure: HostError }
  | { readonly kind: 'noAnswer'; readonly message: string }
  | { readonly kind: 'shellGone' };

export interface WaitingTexts {
  readonly line: string;
  readonly detail?: string;
  readonly canClose: boolean;
  // The label of the retry button; none when retrying makes no sense.
  readonly retry?: string;
}

export function waitingTexts(state: WaitingState, host: string): WaitingTexts {
  switch (state.kind) {
    case 'connecting':
      return { line: `Connecting to ${host}…`, canClose: false };
    case 'lookingForShell':
      return { line: `Looking for the shell on ${host}…`, canClose: false };
    case 'connectFailed': {
      const hungUp = state.failure.code === 'hungUp';
      return {
        line: hungUp ? `Not connected to ${host}` : `Could not connect to ${host}`,
        detail: hungUp ? undefined : state.failure.message,
        canClose: true,
        retry: state.failure.code === 'notPaired' ? undefined : hungUp ? 'Connect' : 'Retry',
      };
    }
    case 'noAnswer':
      return { line: `${host} did not say whether the shell runs`, detail: state.message, canClose: true, retry: 'Retry' };
    case 'shellGone':
      return { line: `The shell no longer runs on ${host}`, canClose: true };
  }
}

@Component({
  selector: 'app-waiting-pane',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <div class="box" role="status">
      <p class="line">{{ texts().line }}</p>
      @if (texts().detail) {
        <p class="detail">{{ texts().detail }}</p>
      }
      <div class="buttons">
        @if (texts().retry) {
          <button type="button" class="retry" (click)="retry.emit()">{{ texts().retry }}</button>
        }
        @if (texts().canClose) {
          <button type="button" class="close" (click)="closePane.emit()">Close</button>
        }
      </div>
    </div>
  `,
  styles: `
    :host { display: flex; align-items: center; justify-content: center; width: 100%; height: 100%; }
    .box { max-width: 80%; text-align: center; font-size: 13px; }
    .detail { opacity: 0.7; white-space: pre-wrap; }
    .buttons { display: flex; gap: 8px; justify-content: center; }
  `,
})
export class WaitingPane {
  readonly host = input.required<string>();
  readonly state = input.required<WaitingState>();
  readonly retry = output<void>();
  readonly closePane = output<void>();
  protected readonly texts = computed(() => waitingTexts(this.state(), this.host()));
}

// Failures that finding the machine does not mend: it is not paired, pairing is off, or the user hung up.
const retriesWhenFound = (failure: HostError) => !['notPaired', 'pairingOff', 'hungUp'].includes(failure.code);

export interface FoundShell {
  readonly session: SessionEntry;
  readonly os: string;
}

interface Waiting {
  readonly pane: LeafData;
  readonly onFound?: (found: FoundShell) => void;
  state: WaitingState;
  attempt: number;
  view?: ComponentRef<WaitingPane>;
}

@Injectable({ providedIn: 'root' })
export class WaitingPanes {
  private readonly hosts = inject(HostsService);
  private readonly bus = inject(AppBus);
  private readonly app = inject(ApplicationRef);
  private readonly injector = inject(EnvironmentInjector);
  private readonly machines = inject(PAIRED_MACHINES);
  private readonly waiting = new Map<string, Waiting>();
  private connections?: Subscription;

  isWaiting(terminalId: string): boolean {
    return this.waiting.has(terminalId);
  }

  state(terminalId: string): WaitingState | undefined {
    return this.waiting.get(terminalId)?.state;
  }

  // Once per terminal: connect to the pane's machine and look for its shell there.
  wait(pane: LeafData, onFound: (found: FoundShell) => void): void {
    const terminalId = pane.terminalId;
    if (!terminalId || !pane.host || this.waiting.has(terminalId)) return;
    this.waiting.set(terminalId, { pane, onFound, state: { kind: 'connecting' }, attempt: 0 });
    this.followConnections();
    void this.connect(terminalId);
  }

  showGone(pane: LeafData): void {
    const terminalId = pane.terminalId;
    if (!terminalId) return;
    const entry = this.waiting.get(terminalId) ?? { pane, state: { kind: 'shellGone' }, attempt: 0 };
    entry.attempt++;
    this.waiting.set(terminalId, entry);
    this.setState(entry, { kind: 'shellGone' });
  }

  mount(terminalId: string, element: HTMLElement): void {
    const entry = this.waiting.get(terminalId);
    if (!entry) return;
    if (!entry.view) {
      const view = createComponent(WaitingPane, { environmentInjector: this.injector });
      view.setInput('host', this.machines.labelOf(entry.pane.host ?? ''));
      view.setInput('state', entry.state);
      view.instance.retry.subscribe(() => void this.connect(terminalId));
      view.instance.closePane.subscribe(() => this.bus.publish(actionEvent({ actionName: 'close_terminal' }, terminalId)));
      this.app.attachView(view.hostView);
      entry.view = view;
    }
    element.append(entry.view.location.nativeElement);
    entry.view.changeDetectorRef.detectChanges();
  }

  stop(terminalId: string): void {
    const entry = this.waiting.get(terminalId);
    if (!entry) return;
    this.waiting.delete(terminalId);
    entry.attempt++;
    if (entry.view) {
      this.app.detachView(entry.view.hostView);
      entry.view.destroy();
    }
  }

  private async connect(terminalId: string): Promise<void> {
    const entry = this.waiting.get(terminalId);
    if (!entry || !entry.pane.host) return;
    const attempt = ++entry.attempt;
    const current = () => this.waiting.get(terminalId) === entry && entry.attempt === attempt;
    this.setState(entry, { kind: 'connecting' });
    let os: string;
    try {
      os = (await this.hosts.connect(entry.pane.host)).os;
    } catch (error: unknown) {
      if (current()) this.setState(entry, { kind: 'connectFailed', failure: toHostError(error) });
      return;
    }
    if (!current()) return;
    const lookup = ++entry.attempt;
    this.setState(entry, { kind: 'lookingForShell' });
    try {
      const session = await this.hosts.session(entry.pane.host, terminalId);
      if (this.waiting.get(terminalId) !== entry || entry.attempt !== lookup) return;
      const onFound = entry.onFound;
      this.stop(terminalId);
      onFound?.({ session, os });
    } catch (error: unknown) {
      if (this.waiting.get(terminalId) !== entry || entry.attempt !== lookup) return;
      const failure = toHostError(error);
      if (failure.code === 'sessionNotFound') this.setState(entry, { kind: 'shellGone' });
      else if (failure.code === 'notConnected' || failure.code === 'connectionLost') void this.connect(terminalId);
      else this.setState(entry, { kind: 'noAnswer', message: messageOf(failure) });
    }
  }

  private setState(entry: Waiting, state: WaitingState): void {
    entry.state = state;
    if (entry.view) {
      entry.view.setInput('state', state);
      entry.view.changeDetectorRef.detectChanges();
    }
  }

  // Panes that failed to connect try again when their own machine's connection comes up or the machine is found
  // on the network, and those that failed because pairing was off when it is switched on. Changed names reach
  // the views.
  private followConnections(): void {
    if (this.connections) return;
    const connections = new Subscription();
    this.connections = connections;
    connections.add(this.hosts.connectionsChanged$.subscribe(() => void this.connectWhereConnected()));
    connections.add(
      this.machines.switchedOn$.subscribe(() => {
        for (const [terminalId, entry] of this.waiting) {
          if (entry.state.kind === 'connectFailed' && entry.state.failure.code === 'pairingOff') void this.connect(terminalId);
        }
      }),
    );
    // A dial gives up when the machine was not found within its time; once it is found, the panes of that
    // machine that gave up try again by themselves.
    connections.add(
      this.machines.found$.subscribe((host) => {
        for (const [terminalId, entry] of this.waiting) {
          if (entry.pane.host === host && entry.state.kind === 'connectFailed' && retriesWhenFound(entry.state.failure)) void this.connect(terminalId);
        }
      }),
    );
    connections.add(
      this.machines.namesChanged$.subscribe(() => {
        for (const entry of this.waiting.values()) {
          if (!entry.view) continue;
          entry.view.setInput('host', this.machines.labelOf(entry.pane.host ?? ''));
          entry.view.changeDetectorRef.detectChanges();
        }
      }),
    );
  }

  private async connectWhereConnected(): Promise<void> {
    const failed = () => [...this.waiting].filter(([, entry]) => entry.state.kind === 'connectFailed');
    if (failed().length === 0) return;
    let states: Record<string, { status: string }>;
    try {
      states = await this.hosts.connections();
    } catch {
      return;
    }
    for (const [terminalId, entry] of failed()) {
      if (entry.pane.host && states[entry.pane.host]?.status === 'connected') void this.connect(terminalId);
    }
  }
}
