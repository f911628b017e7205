// The host commands of the core: this machine's and paired machines' hosts, their sessions and shells, and the
// programs' statuses. Every command rejects with a HostError.

import { Injectable } from '@angular/core';
import { Observable } from 'rxjs';
import { fromListener, invokeHostCommand, listenAnywhere, listenHere } from '../../bridge/ipc';
import { SessionEntry, ShellProfile } from '../host-records';

export interface OfferedProfile {
  name: string;
  profile: ShellProfile;
  integrationVersion: string;
}

export interface IntegrationFile {
  relativePath: string;
  content: string;
}

export type RemoteState = { status: 'connecting' } | { status: 'connected'; statusShared: boolean | null; profiles: string[]; way: 'direct' | 'relay' | null };

export interface ProgramStatusMessage {
  terminalId: string;
  host?: string;
  records: unknown[];
  running: boolean;
  quiet: boolean;
}

@Injectable({ providedIn: 'root' })
export class HostsService {
  connect(id: string): Promise<{ os: string }> {
    return invokeHostCommand('host_connect', { id });
  }

  async disconnect(id: string): Promise<void> {
    await invokeHostCommand('host_disconnect', { id });
  }

  async installShellIntegration(version: string, files: IntegrationFile[]): Promise<void> {
    await invokeHostCommand('host_install_shell_integration', { version, files });
  }

  sessions(host?: string): Promise<SessionEntry[]> {
    return invokeHostCommand('host_sessions', { host: host ?? null });
  }

  session(host: string | undefined, terminalId: string): Promise<SessionEntry> {
    return invokeHostCommand('host_session', { host: host ?? null, terminalId });
  }

  async killSession(host: string | undefined, terminalId: string): Promise<void> {
    await invokeHostCommand('host_kill_session', { host: host ?? null, terminalId });
  }

  async offerProfiles(profiles: OfferedProfile[], defaultProfile?: string): Promise<void> {
    await invokeHostCommand('host_offer_profiles', { profiles, default: defaultProfile ?? null });
  }

  // Starts a shell of a profile that the paired machine offers (its default without a name); resolves to the new
  // terminal's id.
  startShell(host: string | undefined, profile?: string, workingDir?: string): Promise<string> {
    return invokeHostCommand('host_start_shell', {
      host: host ?? null,
      profile: profile ?? null,
      workingDir: workingDir ? workingDir : null,
    });
  }

  async shareStatus(on: boolean): Promise<void> {
    await invokeHostCommand('host_share_status', { on });
  }

  connections(): Promise<Record<string, RemoteState>> {
    return invokeHostCommand('host_connections');
  }

  // The host whose sessions changed: a machine id, or null for this machine.
  readonly sessionsChanged$: Observable<string | null> = fromListener<string | null>((emit) =>
    listenAnywhere<string | null>('host-sessions-changed', (event) => emit(event.payload ?? null)),
  );

  readonly connectionsChanged$: Observable<void> = fromListener<void>((emit) => listenAnywhere('host-connections-changed', () => emit()));
}

@Injectable({ providedIn: 'root' })
export class ProgramStatusService {
  readonly status$: Observable<ProgramStatusMessage> = fromListener<ProgramStatusMessage>((emit) => listenHere<ProgramStatusMessage>('program-status', emit));

  current(): Promise<ProgramStatusMessage[]> {
    return invokeHostCommand('host_program_statuses');
  }
}
