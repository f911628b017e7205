// How the terminal a pane names comes to life in this window: a new shell is spawned, a shell that still runs
// in this machine's host is shown again, a shell that another client shows is shown here as "shown
// elsewhere" until taken over, or the pane of a paired machine waits until that machine can be reached.
// `PaneSessionManager` keeps the open record of every pane, mounts its view into the pane's dock and reacts
// to the facts of its session (handed back, already running, gone, lost).
//
// Runs on the page's thread. Host answers arrive later: every continuation checks that the record it
// started from is still the terminal's current one.

import { Injectable, InjectionToken, inject } from '@angular/core';
import { Observable, Subject, Subscription } from 'rxjs';
import { AppBus, BusMessage } from '../core/app-bus';
import { isHostError } from '../bridge/host-error';
import { FAULT_REPORTER } from '../core/fault-reporter';
import { randomHex } from '../core/ids';
import { Attached, OtherVelto, SessionEntry, ShellProfile, VELTO_SESSION_TOKEN } from '../core/host-records';
import { HostsService } from '../core/services/hosts-service';
import { Platform } from '../core/settings';
import { ConfigService } from '../settings/config-service';
import { PLATFORM } from '../settings/environment-service';
import { Backend, HostFact, SessionHost } from '../terminal/session-host';
import { PendingSnapshots } from '../terminal/pending-snapshots';
import { SessionHostOpener, SessionStart, ShellDetection, ShellsFoundAtStart } from '../terminal/session-registry';
import { NEW_SHELL_IN_PANE, PaneView, REATTACH_TERMINAL } from './pane-view';
import { LeafData } from './split-tree';
import { PANE_VIEWS } from './terminal-pane';
import { FoundShell, WaitingPanes } from './waiting-panes';

export const TERMINAL_REMOVED = 'TerminalRemoved';

// What the manager needs to know of a shell that already runs.
export interface FoundDescription {
  readonly profile: ShellProfile;
  readonly attached?: Attached;
  readonly shownInThisWindow?: boolean;
}

// How a found shell is shown: taken over here when asked to, when nobody shows it, or when this very window
// showed it; otherwise read along as shown elsewhere.
export function showing(configured: ShellProfile, found: FoundDescription, takeOver: boolean): SessionStart {
  const token = found.profile.env?.[VELTO_SESSION_TOKEN];
  const integration = found.profile.enable_shell_integration ?? configured.enable_shell_integration ?? false;
  const profile: ShellProfile = {
    ...configured,
    shell_type: found.profile.shell_type,
    enable_shell_integration: token !== undefined && integration,
  };
  const attached = found.attached ?? { to: 'nowhere' };
  const by: OtherVelto = attached.to === 'otherClient' ? attached.by : {};
  const shell = {
    profile,
    sessionToken: token ?? randomHex(16),
    shownInThisWindow: found.shownInThisWindow === true,
    ...(attached.to === 'otherClient' ? { shownBy: attached.by } : {}),
  };
  if (takeOver || attached.to === 'nowhere' || shell.shownInThisWindow) return { kind: 'showRunning', shell };
  return { kind: 'shownElsewhere', shell, by };
}

// The shell profile a pane starts with: the detected default shell of this machine, in the pane's folder.
export interface PaneProfiles {
  prepare(): Promise<void>;
  configured(pane: LeafData): ShellProfile;
}

@Injectable({ providedIn: 'root' })
export class DetectedPaneProfiles implements PaneProfiles {
  private readonly detection = inject(ShellDetection);
  private profile?: ShellProfile;
  private failure: unknown = new Error('The shell profiles are not prepared yet.');

  // A failed detection is kept: panes that show running shells need no profile of their own.
  async prepare(): Promise<void> {
    if (this.profile) return;
    try {
      this.profile = await this.detection.defaultProfile();
    } catch (error: unknown) {
      this.failure = error;
    }
  }

  configured(pane: LeafData): ShellProfile {
    if (!this.profile) throw this.failure;
    return pane.workingDir ? { ...this.profile, working_dir: pane.workingDir } : { ...this.profile };
  }
}

// The profile a pane starts with: the settings' profile that the pane's shell name names, else their default
// profile. The detected default shell stands in only while the settings hold no profile (not loaded yet).
@Injectable({ providedIn: 'root' })
export class ConfiguredPaneProfiles implements PaneProfiles {
  private readonly config = inject(ConfigService);
  private readonly detected = inject(DetectedPaneProfiles);

  async prepare(): Promise<void> {
    if (!this.fromSettings()) await this.detected.prepare();
  }

  configured(pane: LeafData): ShellProfile {
    const profile = this.fromSettings(pane.shellName);
    if (!profile) return this.detected.configured(pane);
    return pane.workingDir ? { ...profile, working_dir: pane.workingDir } : profile;
  }

  private fromSettings(name?: string): ShellProfile | undefined {
    try {
      return this.config.getShellProfileOrDefault(name) as unknown as ShellProfile;
    } catch {
      return undefined;
    }
  }
}

export const PANE_PROFILES = new InjectionToken<PaneProfiles>('PaneProfiles', {
  providedIn: 'root',
  factory: () => inject(ConfiguredPaneProfiles),
});

export interface OpenRecord {
  readonly terminalId: string;
  readonly pane: LeafData;
  readonly backend: Backend;
  readonly session: SessionHost;
  readonly view: PaneView;
  readonly subscriptions: Subscription;
}

export interface PaneFact {
  readonly terminalId: string;
  readonly fact: HostFact;
}

const isFinalExit = (kind: string) => kind === 'exited' || kind === 'hungUp';
// How long a shell whose pane is not mounted yet waits for it before it starts anyway.
const START_HOLD_MS = 750;

@Injectable({ providedIn: 'root' })
export class PaneSessionManager {
  private readonly opener = inject(SessionHostOpener);
  private readonly found = inject(ShellsFoundAtStart);
  private readonly hosts = inject(HostsService);
  private readonly profiles = inject(PANE_PROFILES);
  private readonly views = inject(PANE_VIEWS);
  private readonly waiting = inject(WaitingPanes);
  private readonly bus = inject(AppBus);
  private readonly faults = inject(FAULT_REPORTER);
  private readonly platform: Platform = inject(PLATFORM);
  private readonly snapshots = inject(PendingSnapshots);

  private readonly sessions = new Map<string, OpenRecord>();
  private readonly mountPoints = new Map<string, HTMLElement>();
  private readonly takingOver = new Set<string>();
  private readonly withoutSession = new Set<string>();
  private readonly factsSubject = new Subject<PaneFact>();
  // Views opened before their pane is mounted wait here, inside the page, so the widget can measure its font.
  private holder?: HTMLElement;

  private readonly openedSubject = new Subject<string>();
  // The facts of every open session, with the terminal they are about.
  readonly facts$: Observable<PaneFact> = this.factsSubject.asObservable();
  // A terminal whose pane got a new session.
  readonly opened$: Observable<string> = this.openedSubject.asObservable();

  constructor() {
    this.bus.listen<BusMessage<string>>(REATTACH_TERMINAL, (message) => {
      if (message.payload) void this.takeBack(message.payload, true);
    });
    this.bus.listen<BusMessage<string>>(NEW_SHELL_IN_PANE, (message) => {
      if (message.payload) this.newShell(message.payload);
    });
  }

  // The shells this machine's host runs and the shell profiles: needed before the first pane opens.
  async prepare(): Promise<void> {
    await Promise.all([this.found.find(), this.profiles.prepare()]);
  }

  record(terminalId: string): OpenRecord | undefined {
    return this.sessions.get(terminalId);
  }

  ensureSession(pane: LeafData): OpenRecord | undefined {
    const terminalId = pane.terminalId;
    if (!terminalId) return undefined;
    const open = this.sessions.get(terminalId);
    if (open) return open;
    if (this.waiting.isWaiting(terminalId)) return undefined;

    if (pane.host !== undefined) {
      this.waitFor(pane);
      return undefined;
    }
    const shell = this.found.claim(terminalId);
    let placement: SessionStart;
    if (shell) {
      const takeOver = this.takingOver.delete(terminalId);
      placement = showing(this.configuredOr(pane, shell.profile), shell, takeOver);
    } else {
      placement = { kind: 'spawn', profile: this.profiles.configured(pane) };
    }
    return this.openAndCheck(terminalId, pane, { os: this.platform }, placement);
  }

  mount(pane: LeafData, dock: HTMLElement): void {
    const terminalId = pane.terminalId;
    if (!terminalId) return;
    this.mountPoints.set(terminalId, dock);
    const opened = this.sessions.has(terminalId);
    const record = this.ensureSession(pane);
    // A session opened just now was shown in this dock and fitted to it already. Taking it out and putting it
    // back would lay the page out and fit the terminal a second time, and its shell's start waits for that.
    if (record && !opened && dock.childNodes.length === 1 && dock.firstChild === record.view.element) {
      record.session.releaseStart();
      return;
    }
    dock.replaceChildren();
    if (record) {
      dock.append(record.view.element);
      record.session.attach(record.view.widget);
      record.session.releaseStart();
    } else {
      this.waiting.mount(terminalId, dock);
    }
  }

  takeOverWhenOpened(terminalId: string): void {
    this.takingOver.add(terminalId);
  }

  // Shows a shell that another client took over here again: by force it is taken over; otherwise it shows
  // as running when nobody else shows it, as shown elsewhere when somebody does.
  async takeBack(terminalId: string, force: boolean): Promise<boolean> {
    const record = this.sessions.get(terminalId);
    if (!record || record.session.runtime.kind !== 'takenOver') return false;
    return this.reopenShowingRunning(terminalId, record, force);
  }

  // A new shell in a local pane whose shell ended other than by itself. It gets a session of its own: the new
  // shell numbers its prompts from 1 again, and in the old session those numbers name the old shell's commands
  // and prompt marks, so its prompts would never be taken in. The old output stays above, as a restored pane's.
  newShell(terminalId: string): boolean {
    const record = this.sessions.get(terminalId);
    const runtime = record?.session.runtime;
    if (!record || record.pane.host !== undefined || runtime?.kind !== 'exited' || isFinalExit(runtime.exit.kind)) {
      return false;
    }
    const profile = this.profiles.configured(record.pane);
    const snapshot = record.session.snapshot(Number.MAX_SAFE_INTEGER);
    this.close(record, false);
    if (snapshot.scrollback) this.snapshots.set(terminalId, snapshot);
    this.open(terminalId, record.pane, record.backend, { kind: 'spawn', profile });
    this.remount(terminalId);
    return true;
  }

  destroy(terminalId: string): void {
    this.waiting.stop(terminalId);
    this.mountPoints.delete(terminalId);
    this.takingOver.delete(terminalId);
    const record = this.sessions.get(terminalId);
    if (record) {
      this.close(record, true);
    } else {
      this.withoutSession.delete(terminalId);
      this.bus.publish({ type: TERMINAL_REMOVED, payload: terminalId });
    }
  }

  private waitFor(pane: LeafData): void {
    const terminalId = pane.terminalId!;
    this.waiting.wait(pane, ({ session, os }: FoundShell) => {
      const takeOver = this.takingOver.delete(terminalId);
      const placement = showing(this.configuredOr(pane, session.profile), session, takeOver);
      this.openAndCheck(terminalId, pane, { os: os as Platform, host: pane.host }, placement);
      this.remount(terminalId);
    });
  }

  private openAndCheck(terminalId: string, pane: LeafData, backend: Backend, placement: SessionStart): OpenRecord {
    const record = this.open(terminalId, pane, backend, placement);
    // The host's word on who shows the shell may have changed since it was found.
    if (placement.kind === 'shownElsewhere') void this.reopenShowingRunning(terminalId, record, false);
    return record;
  }

  private open(terminalId: string, pane: LeafData, backend: Backend, placement: SessionStart): OpenRecord {
    const view = this.views.create(terminalId);
    const dock = this.mountPoints.get(terminalId);
    (dock ?? this.holderElement()).append(view.element);
    // A pane about to be drawn starts its shell at its own size when it mounts; one that stays unseen (a tab
    // in the background) starts at the holder's size a moment later.
    const session = this.opener.open(terminalId, placement, view.widget, backend.os, backend.host, !dock);
    if (!dock) setTimeout(() => session.releaseStart(), START_HOLD_MS);
    view.show(session, terminalId);
    const subscriptions = new Subscription();
    const record: OpenRecord = { terminalId, pane, backend, session, view, subscriptions };
    this.sessions.set(terminalId, record);
    this.withoutSession.delete(terminalId);
    this.openedSubject.next(terminalId);
    subscriptions.add(
      session.facts$.subscribe((fact) => {
        if (this.sessions.get(terminalId) !== record) return;
        this.onFact(record, fact);
        this.factsSubject.next({ terminalId, fact });
      }),
    );
    return record;
  }

  // Closes a record; `final` ends its shell and tells the window the terminal is gone.
  private close(record: OpenRecord, final: boolean): void {
    const { terminalId } = record;
    if (this.sessions.get(terminalId) === record) {
      this.sessions.delete(terminalId);
      if (!final) this.withoutSession.add(terminalId);
    }
    record.subscriptions.unsubscribe();
    this.opener.close(terminalId, final);
    record.view.destroy();
    if (final) this.bus.publish({ type: TERMINAL_REMOVED, payload: terminalId });
  }

  private remount(terminalId: string): void {
    const dock = this.mountPoints.get(terminalId);
    const record = this.sessions.get(terminalId);
    if (!dock) return;
    if (record) {
      if (record.view.element.parentElement !== dock) {
        dock.replaceChildren(record.view.element);
        record.session.attach(record.view.widget);
      }
    } else {
      dock.replaceChildren();
      this.waiting.mount(terminalId, dock);
    }
  }

  private onFact(record: OpenRecord, fact: HostFact): void {
    const { terminalId, pane } = record;
    switch (fact.kind) {
      case 'handedBack':
        void this.takeBack(terminalId, false);
        break;
      case 'shellAlreadyRuns':
        if (record.session.runtime.kind === 'starting') {
          void this.reopenShowingRunning(terminalId, record, this.takingOver.delete(terminalId));
        }
        break;
      case 'shellGone':
        this.shellGone(record);
        break;
      case 'exited':
        if (!isFinalExit(fact.exit.kind) && pane.host !== undefined && fact.exit.kind === 'connectionLost') {
          this.close(record, false);
          this.waitFor(pane);
          this.remount(terminalId);
        }
        break;
      default:
        break;
    }
  }

  private shellGone(record: OpenRecord): void {
    const { terminalId, pane } = record;
    this.close(record, false);
    if (pane.host !== undefined) {
      this.waiting.showGone(pane);
    } else {
      // A local pane whose shell is gone starts a fresh one in its place.
      this.open(terminalId, pane, record.backend, { kind: 'spawn', profile: this.profiles.configured(pane) });
    }
    this.remount(terminalId);
  }

  private async reopenShowingRunning(terminalId: string, record: OpenRecord, takeOver: boolean): Promise<boolean> {
    let description: SessionEntry;
    try {
      description = await this.hosts.session(record.backend.host, terminalId);
    } catch (error: unknown) {
      if (this.sessions.get(terminalId) !== record) return false;
      if (isHostError(error, 'sessionNotFound')) {
        this.shellGone(record);
        return false;
      }
      if (record.pane.host !== undefined && isHostError(error, 'notConnected', 'connectionLost')) {
        if (takeOver) this.takingOver.add(terminalId);
        this.close(record, false);
        this.waitFor(record.pane);
        this.remount(terminalId);
        return true;
      }
      // A pane that is still starting would stay blank for good: it fails to start, with its Retry.
      record.session.failStart(error);
      this.faults.report(error, 'PaneSessionManager', { operation: 'reopenShowingRunning', terminalId, notify: true });
      return false;
    }
    if (this.sessions.get(terminalId) !== record) return false;
    this.close(record, false);
    const placement = showing(this.configuredOr(record.pane, description.profile), description, takeOver);
    this.open(terminalId, record.pane, record.backend, placement);
    this.remount(terminalId);
    return true;
  }

  // The configured profile of a pane; a running shell's own profile when none can be configured.
  private configuredOr(pane: LeafData, running: ShellProfile): ShellProfile {
    try {
      return this.profiles.configured(pane);
    } catch {
      return pane.workingDir ? { ...running, working_dir: pane.workingDir } : running;
    }
  }

  private holderElement(): HTMLElement {
    if (!this.holder || !this.holder.isConnected) {
      const holder = document.createElement('div');
      holder.className = 'pane-view-holder';
      Object.assign(holder.style, { position: 'fixed', left: '-10000px', top: '0', width: '800px', height: '600px' });
      document.body.appendChild(holder);
      this.holder = holder;
    }
    return this.holder;
  }
}
