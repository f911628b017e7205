// What the remote machines panel does: connect and disconnect machines, start shells on them, bring their shells
// into this window laid out as they are there, end shells, rename and remove machines. While the feature is on it
// also follows the settings that make this machine reachable and what it offers paired machines, and answers the
// pairing requests of other machines in dialogs.

import { inject, Injectable, signal } from '@angular/core';
import { combineLatest, Subscription } from 'rxjs';
import { AppBus } from '../core/app-bus';
import { isHostError } from '../bridge/host-error';
import { newId } from '../core/ids';
import { HostsService, RemoteState } from '../core/services/hosts-service';
import { LOG_SINK, NOTICE_SINK } from '../core/notices';
import { ErrorReporter } from '../core/error-reporter';
import { PaneSessionManager } from '../panes/pane-session-manager';
import type { PaneConfig } from '../panes/split-tree';
import { ConfigService } from '../settings/config-service';
import { DialogService } from '../shared/dialog';
import { WINDOW_WORKSPACES } from '../window/window-ports';
import { TerminalActivity, TerminalNavigation } from '../window/terminal-services';
import { GridListService } from '../panes/grid-list.service';
import type { Side, SplitDirection } from '../panes/split-tree';
import { layoutShells, relayOf, ShellRow } from './remote-model';
import { PairingRequestView, PairingStore, RemoteHosts, RemoteSessions } from './remote-state';
import { PairingCheckDialog, PairingConfirmDialog } from './remote-dialogs';

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

interface RemoteSplit {
  terminalId: string;
  direction: SplitDirection;
  side: Side;
  host: string;
}

export const NOT_PAIRED_BODY = (name: string) => `${name} did not go on with the pairing.`;

@Injectable({ providedIn: 'root' })
export class RemoteService {
  private readonly hosts = inject(HostsService);
  private readonly remoteHosts = inject(RemoteHosts);
  private readonly sessions = inject(RemoteSessions);
  readonly pairing = inject(PairingStore);
  private readonly bus = inject(AppBus);
  private readonly notices = inject(NOTICE_SINK);
  private readonly log = inject(LOG_SINK);
  private readonly reporter = inject(ErrorReporter);
  private readonly workspaces = inject(WINDOW_WORKSPACES);
  private readonly navigation = inject(TerminalNavigation);
  private readonly panes = inject(PaneSessionManager);
  private readonly config = inject(ConfigService);
  private readonly dialogs = inject(DialogService);
  private readonly activity = inject(TerminalActivity);
  private readonly grids = inject(GridListService);

  // The failure of the last operation: under the machine it concerns, or at the top.
  readonly failure = signal<{ host?: string; message: string } | undefined>(undefined);
  private active?: Subscription;
  // The first asks of other machines that are still open, by request id: their watch's end.
  private readonly continuedAsks = new Map<number, () => void>();

  // ---- The feature's life cycle ----

  modeChanged(mode: 'on' | 'off'): void {
    if (mode === 'on') this.start();
    else this.stop();
  }

  private start(): void {
    if (this.active) return;
    const active = new Subscription();
    this.active = active;
    active.add(this.pairing.requests$.subscribe((request) => this.showRequest(request)));
    // A machine just paired is reachable now: it is connected rather than listed offline until clicked.
    active.add(this.pairing.paired$.subscribe((host) => void this.connectPaired(host)));
    let lastRelay: string | undefined;
    active.add(
      combineLatest([this.config.select$<string>('feature.remote.relay'), this.config.select$<string>('feature.remote.relay_ca_file')]).subscribe(
        ([relay, caFile]) => {
          const value = relayOf(relay);
          const authorities = value && caFile ? caFile : undefined;
          const key = JSON.stringify([value ?? null, authorities ?? null]);
          if (key === lastRelay) return;
          lastRelay = key;
          this.pairing.enable(value, authorities).catch((error: unknown) => this.log.warn(`[remote] could not switch pairing: ${messageOf(error)}`));
        },
      ),
    );
    active.add(this.hostsFollower());
    active.add(
      this.bus.listen<{ type: string; payload?: RemoteSplit }>('SplitRemotePane', (message) => message.payload && void this.splitRemote(message.payload)),
    );
  }

  private stop(): void {
    if (!this.active) return;
    this.active.unsubscribe();
    this.active = undefined;
    this.pairing.disable().catch((error: unknown) => this.log.warn(`[remote] could not switch pairing: ${messageOf(error)}`));
  }

  // The shells of the connected machines are read while the feature is on.
  private hostsFollower(): Subscription {
    const follow = (connections: Record<string, RemoteState>) =>
      this.sessions.follow(
        Object.entries(connections)
          .filter(([, state]) => state.status === 'connected')
          .map(([id]) => id),
      );
    follow(this.remoteHosts.connections());
    const subscription = this.remoteHosts.connections$.subscribe(follow);
    subscription.add(() => this.sessions.follow([]));
    return subscription;
  }

  panelOpened(open: boolean): void {
    this.sessions.followOpenedHere(open);
  }

  // ---- Pairing requests of other machines ----

  private showRequest(request: PairingRequestView & { answer(yes: boolean): void }): void {
    // A first ask and the number check that follows it are one request: the check ends the ask's watch, so a
    // pairing that went on to the end is not told as abandoned.
    if (request.check) this.continuedAsks.get(request.id)?.();
    const config = { title: 'Pairing', closeOnBackdropClick: false, width: '32rem', maxWidth: 'calc(100vw - 2rem)', data: request };
    const ref = request.check ? this.dialogs.open<boolean>(PairingCheckDialog, config) : this.dialogs.open<boolean>(PairingConfirmDialog, config);
    let continued = false;
    const ended = this.pairing.requestEnded$.subscribe((id) => {
      if (id !== request.id) return;
      ended.unsubscribe();
      this.continuedAsks.delete(request.id);
      if (!ref.isClosed) ref.close(undefined);
      if (continued && !request.check)
        this.notices.publish({ header: 'Not paired', body: NOT_PAIRED_BODY(request.name), type: 'error', timestamp: Date.now() });
    });
    if (!request.check)
      this.continuedAsks.set(request.id, () => {
        this.continuedAsks.delete(request.id);
        ended.unsubscribe();
      });
    void ref.result.then((answer) => {
      if (answer === undefined && ended.closed) return;
      continued = answer === true;
      request.answer(answer === true);
      if (!request.check && !continued) ended.unsubscribe();
      if (request.check) ended.unsubscribe();
    });
  }

  // ---- Operations of the panel ----

  private fail(error: unknown, host?: string): void {
    if (isHostError(error, 'hungUp')) return;
    this.failure.set({ host, message: messageOf(error) });
  }

  private nameOf(host: string): string {
    return this.pairing.labelOf(host);
  }

  private async connectPaired(host: string): Promise<void> {
    try {
      await this.hosts.connect(host);
    } catch (error: unknown) {
      if (!isHostError(error, 'hungUp')) this.log.warn(`[remote] could not connect to ${this.nameOf(host)}, just paired: ${messageOf(error)}`);
    }
  }

  async connect(host: string): Promise<void> {
    this.failure.set(undefined);
    try {
      await this.hosts.connect(host);
    } catch (error: unknown) {
      this.fail(error, host);
      if (!isHostError(error, 'hungUp'))
        this.notices.publish({ header: `Could not connect to ${this.nameOf(host)}`, body: messageOf(error), type: 'error', timestamp: Date.now() });
    }
  }

  async disconnect(host: string): Promise<void> {
    this.failure.set(undefined);
    await this.hosts.disconnect(host).catch((error: unknown) => this.fail(error, host));
  }

  // Answers the failure's message, or nothing.
  async renameHost(host: string, name: string): Promise<string | undefined> {
    this.failure.set(undefined);
    try {
      await this.pairing.rename(host, name);
      return undefined;
    } catch (error: unknown) {
      return messageOf(error);
    }
  }

  async removeHost(host: string): Promise<void> {
    this.failure.set(undefined);
    const name = this.nameOf(host);
    try {
      await this.hosts.disconnect(host).catch(() => undefined);
      const reached = await this.pairing.remove(host);
      if (!reached)
        this.notices.publish({
          header: `Removed ${name} here only`,
          body: `${name} could not be reached to remove this machine too. This machine now refuses connections from it. To revoke access in both directions, remove this machine on ${name} too.`,
          type: 'warning',
          timestamp: Date.now(),
        });
    } catch (error: unknown) {
      this.fail(error, host);
    }
  }

  async show(host: string, shells: readonly ShellRow[]): Promise<void> {
    this.failure.set(undefined);
    await this.showOf(host, shells).catch((error: unknown) => this.fail(error, host));
  }

  async showOpenedHere(shell: ShellRow): Promise<void> {
    this.failure.set(undefined);
    await this.showHere(shell.terminalId).catch((error: unknown) => this.fail(error));
  }

  async openShell(host: string, profile?: string): Promise<void> {
    this.failure.set(undefined);
    try {
      await this.hosts.connect(host);
      const terminalId = await this.hosts.startShell(host, profile);
      await this.showOf(host, [{ terminalId, splits: [] }]);
    } catch (error: unknown) {
      if (isHostError(error, 'newShellsOff')) {
        const name = this.pairing.nameOf(host) ?? 'that machine';
        this.fail(new Error(`New shells are off on ${name}. Switch on feature.remote.new_shells there.`), host);
      } else this.fail(error, host);
    }
  }

  async end(host: string | undefined, shell: Pick<ShellRow, 'terminalId'>): Promise<void> {
    this.failure.set(undefined);
    try {
      await this.hosts.killSession(host, shell.terminalId);
    } catch (error: unknown) {
      if (!isHostError(error, 'sessionNotFound')) this.fail(error, host);
    }
  }

  // A new shell on the pane's machine in the pane's folder: beside the pane while its tab is active, else in a new
  // tab.
  async splitRemote({ terminalId, direction, side, host }: RemoteSplit): Promise<void> {
    try {
      const started = await this.hosts.startShell(host, undefined, this.activity.getCwd(terminalId));
      if (this.grids.isPaneInActiveTab(terminalId)) this.grids.split(terminalId, direction, side, { terminalId: started, host });
      else this.openTab({ terminalId: started, host });
    } catch (error: unknown) {
      this.notices.publish({ header: `No new shell on ${this.nameOf(host)}`, body: messageOf(error), type: 'warning', timestamp: Date.now() });
    }
  }

  // ---- Opening shells here ----

  // The shells not open in this window yet come in a new active tab that takes them over, split as they are
  // there; when all are open already, the first is brought forward.
  async showOf(host: string, shells: readonly Pick<ShellRow, 'terminalId' | 'splits'>[]): Promise<void> {
    const missing = shells.filter((shell) => !this.workspaces.locate(shell.terminalId));
    if (!missing.length) {
      if (shells[0]) await this.goTo(shells[0].terminalId);
      return;
    }
    this.openTab(layoutShells(missing, host));
  }

  async showHere(terminalId: string): Promise<void> {
    if (this.workspaces.locate(terminalId)) return this.goTo(terminalId);
    await this.hosts.session(undefined, terminalId);
    this.openTab({ terminalId });
  }

  private openTab(pane: PaneConfig): void {
    this.bus.publish({ type: 'CreateTab', payload: { tabId: newId('TB'), pane, isActive: true, takeOver: true } });
  }

  private async goTo(terminalId: string): Promise<void> {
    await this.navigation.navigateToTerminal(terminalId);
    await this.panes.takeBack(terminalId, true);
  }
}
