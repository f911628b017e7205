// The terminals of a window: the registry of their session hosts, the shells that this machine's host already
// runs when the window starts, and the opener that makes a session host for a pane.

import { ApplicationRef, ComponentRef, createComponent, EnvironmentInjector, Injectable, inject } from '@angular/core';
import { Subject } from 'rxjs';
import { FAULT_REPORTER } from '../core/fault-reporter';
import { randomHex } from '../core/ids';
import { Attached, OtherVelto, ShellProfile, VELTO_SESSION_TOKEN } from '../core/host-records';
import { HostsService } from '../core/services/hosts-service';
import { ProcessCommands } from '../core/services/process-commands';
import { PtyTransport } from '../core/services/pty-transport';
import { Platform } from '../core/settings';
import { SettingsSource } from '../settings/settings-source';
import { SessionHost } from './session-host';
import { ConfigSection } from '../settings/config-tree';
import { ShellConfigurator } from '../themes/shell-configurator';
import { PendingSnapshots } from './pending-snapshots';
import { WebglContextPool } from './webgl-context-pool';
import { DesktopAccess } from './desktop-access';
import { ClipboardReadPrompt, TERMINAL_PLACE } from './clipboard-read-prompt';
import { TerminalComposerComponent } from './composer';
import { ShellIntegrationInstall } from '../shell-integration/shell-integration-writer';
import { SHELL_SUPPORT_LIST } from '../shell-integration/shell-support';
import { HistoryRecording } from '../history-recording/history-recording';

export interface RegisteredSession {
  terminalId: string;
  shellProfile: ShellProfile;
  host: SessionHost;
}

@Injectable({ providedIn: 'root' })
export class SessionRegistry {
  private readonly entries = new Map<string, RegisteredSession>();
  // Every session as it is registered, for the window's services that follow the terminals' facts.
  readonly registered$ = new Subject<RegisteredSession>();

  // Replaces an earlier entry of the same terminal.
  register(entry: RegisteredSession): void {
    this.entries.set(entry.terminalId, entry);
    this.registered$.next(entry);
  }

  unregister(terminalId: string): void {
    this.entries.delete(terminalId);
  }

  get(terminalId: string): RegisteredSession | undefined {
    return this.entries.get(terminalId);
  }

  all(): RegisteredSession[] {
    return [...this.entries.values()];
  }
}

export interface RunningShell {
  profile: ShellProfile;
  sessionToken: string;
  // This window showed the shell before (the page was reloaded).
  shownInThisWindow: boolean;
  // Which client shows it now, as the host reported when the window started.
  attached?: Attached;
  // The other client that shows it, when one does.
  shownBy?: OtherVelto;
}

// The shells that this machine's host runs when the window starts, kept until a pane claims them.
@Injectable({ providedIn: 'root' })
export class ShellsFoundAtStart {
  private readonly hosts = inject(HostsService);
  private readonly faults = inject(FAULT_REPORTER);
  private readonly found = new Map<string, RunningShell>();
  private finding?: Promise<void>;

  find(): Promise<void> {
    this.finding ??= this.hosts.sessions().then(
      (sessions) => {
        for (const session of sessions) {
          this.found.set(session.terminalId, {
            profile: session.profile,
            sessionToken: session.profile.env?.[VELTO_SESSION_TOKEN] ?? randomHex(16),
            shownInThisWindow: session.shownInThisWindow,
            attached: session.attached,
          });
        }
      },
      (error: unknown) => this.faults.report(error, 'ShellsFoundAtStart', { operation: 'find' }),
    );
    return this.finding;
  }

  // The ids of the shells found, in the host's order.
  terminalIds(): string[] {
    return [...this.found.keys()];
  }

  peek(terminalId: string): RunningShell | undefined {
    return this.found.get(terminalId);
  }

  claim(terminalId: string): RunningShell | undefined {
    const shell = this.found.get(terminalId);
    this.found.delete(terminalId);
    return shell;
  }
}

// The profile a new terminal starts while the window has no settings file loaded: the profile that the shell
// detection makes of the best shell this machine's host finds. Its shell starts with the integration once the
// host has the integration files of this version; when they cannot be installed, it starts without.
@Injectable({ providedIn: 'root' })
export class ShellDetection {
  private readonly configurator = inject(ShellConfigurator);
  private readonly integration = inject(ShellIntegrationInstall);
  private installed?: Promise<boolean>;

  async defaultProfile(): Promise<ShellProfile> {
    const settings: ConfigSection = {};
    this.configurator.apply(settings, await this.configurator.detect());
    const shell = settings['shell'] as unknown as { default?: string; profiles?: Record<string, ShellProfile> } | undefined;
    const profile = shell?.default ? shell.profiles?.[shell.default] : undefined;
    if (!profile) throw new Error('No supported shell was found on this machine.');
    this.installed ??= this.integration.ensure(SHELL_SUPPORT_LIST.map((entry) => entry.support)).then(
      () => true,
      () => false,
    );
    return { ...profile, enable_shell_integration: await this.installed };
  }
}

export type SessionStart =
  { kind: 'spawn'; profile: ShellProfile } | { kind: 'showRunning'; shell: RunningShell } | { kind: 'shownElsewhere'; shell: RunningShell; by: OtherVelto };

@Injectable({ providedIn: 'root' })
export class SessionHostOpener {
  private readonly registry = inject(SessionRegistry);
  private readonly transport = inject(PtyTransport);
  private readonly processes = inject(ProcessCommands);
  private readonly settings = inject(SettingsSource);
  private readonly faults = inject(FAULT_REPORTER);
  private readonly pool = inject(WebglContextPool);
  private readonly desktop = inject(DesktopAccess);
  private readonly prompts = new Map<string, ClipboardReadPrompt>();
  private readonly composers = new Map<string, ComponentRef<TerminalComposerComponent>>();
  private readonly injector = inject(EnvironmentInjector);
  private readonly application = inject(ApplicationRef);
  private readonly pending = inject(PendingSnapshots);
  private readonly recording = inject(HistoryRecording);
  private readonly placeOf = inject(TERMINAL_PLACE);

  // Makes the pane's session host, shows it in `element` and starts its terminal there. `machine` names the
  // paired machine that runs the terminal; absent for this machine. With `holdStart` the stream opens only at
  // the host's `releaseStart`.
  open(terminalId: string, start: SessionStart, element: HTMLElement, platform: Platform, machine?: string, holdStart = false): SessionHost {
    const profile = start.kind === 'spawn' ? start.profile : start.shell.profile;
    const records = start.kind !== 'shownElsewhere' && profile.enable_shell_integration === true;
    const host = new SessionHost({
      recorder: this.recording.recorderFor(terminalId, records),
      transport: this.transport,
      processes: this.processes,
      settings: this.settings,
      reporter: this.faults,
      pool: this.pool,
      backend: machine === undefined ? { os: platform } : { os: platform, host: machine },
      clipboard: this.desktop,
      desktop: this.desktop,
    });
    host.initialize(terminalId, profile);
    // A new shell of a restored pane shows the pane's stored output above its own; a shell that still runs
    // shows its own output, so its snapshot is dropped.
    const snapshot = this.pending.take(terminalId);
    if (snapshot && start.kind === 'spawn') host.restore(snapshot);
    if (start.kind === 'showRunning') host.showRunning(start.shell.sessionToken, start.shell.shownBy);
    // A shell shown elsewhere is the running shell of a later take-over or retry, too.
    else if (start.kind === 'shownElsewhere') host.showRunning(start.shell.sessionToken, start.by);
    // A new shell for a pane in view starts before its widget opens, at the size the widget will fit, and
    // before the rest of the pane is made (its history, its prompts, its registration), so that the shell comes
    // up while all that is built: its output arrives in a later task, when everything is in place (a restored
    // pane's kept output still goes in before the shell's). Where that size cannot be known, the widget opens
    // first.
    const startsFirst = !holdStart && start.kind === 'spawn' && host.sizeBeforeOpening(element);
    if (!startsFirst) host.attach(element);
    if (holdStart) host.holdStart();
    if (start.kind === 'shownElsewhere') host.startShownElsewhere(start.by);
    else host.start();
    this.recording.start(terminalId, host.model);
    this.prompts.get(terminalId)?.dispose();
    this.prompts.set(
      terminalId,
      new ClipboardReadPrompt({ facts$: host.facts$, answer: (allow) => host.answerClipboardRead(allow), place: () => this.placeOf(terminalId) }),
    );
    this.registry.register({ terminalId, shellProfile: profile, host });
    if (startsFirst) host.attach(element);
    this.showComposer(terminalId, host);
    return host;
  }

  // The composer floats over the page, placed by its service next to the terminal's cursor.
  private showComposer(terminalId: string, host: SessionHost): void {
    const composer = host.semantics?.composer;
    if (!composer) return;
    this.composers.get(terminalId)?.destroy();
    const component = createComponent(TerminalComposerComponent, { environmentInjector: this.injector });
    component.setInput('service', composer);
    this.application.attachView(component.hostView);
    document.body.append(component.location.nativeElement as HTMLElement);
    this.composers.set(terminalId, component);
  }

  close(terminalId: string, endsShell: boolean): void {
    const entry = this.registry.get(terminalId);
    if (!entry) return;
    this.registry.unregister(terminalId);
    this.recording.forget(terminalId);
    this.prompts.get(terminalId)?.dispose();
    this.prompts.delete(terminalId);
    this.composers.get(terminalId)?.destroy();
    this.composers.delete(terminalId);
    entry.host.close(endsShell);
  }
}
