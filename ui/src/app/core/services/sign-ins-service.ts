// Browser sign-ins to git hosts and the updater, both plain invokes.

import { Injectable } from '@angular/core';
import { Observable } from 'rxjs';
import { fromListener, invoke, listenAnywhere, listenHere } from '../../bridge/ipc';
import { OAuthClients, useOAuthClients } from './oauth-clients';

export interface SignInStatus {
  origin: string;
  username?: string;
  persistent: boolean;
}

export interface SignInProvider {
  authorizeUrl: string;
  tokenUrl: string;
  clientId: string;
  clientSecret?: string;
  username: string;
  scopes: string[];
}

@Injectable({ providedIn: 'root' })
export class SignInsService {
  // The deployer's OAuth clients, asked of the core once, before the first sign-in reads its provider.
  private clients?: Promise<void>;

  async signIn(origin: string, provider: SignInProvider): Promise<void> {
    this.clients ??= invoke<OAuthClients>('sign_ins_oauth_clients').then(useOAuthClients, () => {
      this.clients = undefined;
    });
    await this.clients;
    await invoke('sign_ins_sign_in', { origin, provider: { ...provider } });
  }

  async cancel(origin: string): Promise<void> {
    await invoke('sign_ins_cancel', { origin });
  }

  async signOut(origin: string): Promise<void> {
    await invoke('sign_ins_sign_out', { origin });
  }

  originOf(remote: string): Promise<string | null> {
    return invoke('sign_ins_origin_of', { remote });
  }

  list(): Promise<SignInStatus[]> {
    return invoke('sign_ins_list');
  }

  readonly changed$: Observable<SignInStatus[]> = fromListener((emit) => listenAnywhere<SignInStatus[]>('sign-ins-changed', (event) => emit(event.payload)));
}

export interface UpdaterState {
  phase: 'idle' | 'checking' | 'upToDate' | 'available' | 'downloading' | 'ready' | 'failed';
  currentVersion: string;
  version?: string;
  installable: boolean;
  // False when this build knows no release feed (or no key to verify its packages with): no check can succeed.
  hasFeed?: boolean;
  // Why the last check or download failed, while the phase is "failed".
  failure?: string;
}

@Injectable({ providedIn: 'root' })
export class UpdaterService {
  // The updater's state now, then every change.
  readonly state$: Observable<UpdaterState> = fromListener(
    (emit) => listenAnywhere<UpdaterState>('updater-state', (event) => emit(event.payload)),
    () => invoke<UpdaterState>('updater_state'),
  );

  readonly announcement$: Observable<{ version: string; phase: string; installable: boolean }> = fromListener((emit) =>
    listenHere('updater-announcement', emit),
  );

  async setPrereleases(prereleases: boolean): Promise<void> {
    await invoke('updater_set_prereleases', { prereleases });
  }

  async check(options: { force: boolean; download: boolean }): Promise<void> {
    await invoke('updater_check', { ...options });
  }

  async install(): Promise<void> {
    await invoke('updater_install');
  }
}
