// Follows the core's updater: its state for the About panel, its announcements as notices, and the checks the
// settings ask for (`general.update_check`, `general.update_prereleases`, `general.update_install`): one at
// once and one every 360 minutes while checks are on.

import { inject, Injectable, signal } from '@angular/core';
import { distinctUntilChanged, map, Observable, Subscription } from 'rxjs';
import { HostBridge } from '../bridge/ipc';
import { messageOf } from '../core/fault-reporter';
import { Logger } from '../core/logger';
import { settingAt, SettingsTree } from '../core/settings';
import { UpdaterService, UpdaterState } from '../core/services/sign-ins-service';
import { NOTICE_SINK, NoticeSink } from '../core/notices';
import { FirstPromptLoads, fromFirstPrompt } from '../core/first-prompt-loads';
import { ConfigService } from '../settings/config-service';

export type { UpdaterState };

export const CHECK_INTERVAL_MS = 360 * 60_000;
const DOWNLOAD_PAGE = 'https://velto.dev/download/linux';
const CHANGE_NOTES = 'https://velto.dev/changes/';

export interface UpdatesDeps {
  updater: Pick<UpdaterService, 'state$' | 'announcement$' | 'setPrereleases' | 'check' | 'install'>;
  config$: Observable<SettingsTree>;
  config: () => SettingsTree | undefined;
  openUrl: (url: string) => Promise<unknown>;
  notices: NoticeSink;
  log: { warn(message: string): void };
}

export class Updates {
  readonly state = signal<UpdaterState | undefined>(undefined);
  private readonly subscription = new Subscription();
  private timer?: ReturnType<typeof setInterval>;
  private prereleases = false;

  constructor(private readonly deps: UpdatesDeps) {
    this.subscription.add(deps.updater.state$.subscribe({ next: (state) => this.state.set(state), error: () => undefined }));
    this.subscription.add(deps.updater.announcement$.subscribe({ next: (a) => this.announce(a), error: () => undefined }));
    const pair$ = deps.config$.pipe(
      map((config) => [settingAt(config, 'general.update_check') === true, settingAt(config, 'general.update_prereleases') === true] as const),
      distinctUntilChanged((a, b) => a[0] === b[0] && a[1] === b[1]),
    );
    this.subscription.add(pair$.subscribe(([checks, prereleases]) => void this.follow(checks, prereleases)));
  }

  dispose(): void {
    this.subscription.unsubscribe();
    this.stopTimer();
  }

  // A check; the button forces one, the timer does not.
  async check(force: boolean): Promise<void> {
    const config = this.deps.config();
    const install = config === undefined ? undefined : settingAt(config, 'general.update_install');
    const download = install === 'background' || install === undefined;
    try {
      await this.deps.updater.check({ force, download });
    } catch (error: unknown) {
      this.deps.log.warn(`[Updater] Check failed: ${messageOf(error)}`);
    }
  }

  async install(): Promise<void> {
    try {
      await this.deps.updater.install();
    } catch (error: unknown) {
      this.deps.log.warn(`[Updater] Install failed: ${messageOf(error)}`);
    }
  }

  async download(): Promise<void> {
    const url = this.prereleases ? `${DOWNLOAD_PAGE}?channel=prerelease` : DOWNLOAD_PAGE;
    await this.deps.openUrl(url).catch((error: unknown) => this.deps.log.warn(`[Updater] Could not open the download page: ${messageOf(error)}`));
  }

  async openChangeNotes(version: string): Promise<void> {
    await this.deps.openUrl(`${CHANGE_NOTES}${encodeURIComponent(version)}`).catch(() => undefined);
  }

  private async follow(checks: boolean, prereleases: boolean): Promise<void> {
    this.prereleases = prereleases;
    this.stopTimer();
    try {
      await this.deps.updater.setPrereleases(prereleases);
    } catch (error: unknown) {
      this.deps.log.warn(`[Updater] Choosing prereleases failed: ${messageOf(error)}`);
    }
    if (!checks) return;
    void this.check(false);
    this.timer = setInterval(() => void this.check(false), CHECK_INTERVAL_MS);
  }

  private stopTimer(): void {
    if (this.timer !== undefined) clearInterval(this.timer);
    this.timer = undefined;
  }

  private announce(announcement: { version: string; phase: string; installable: boolean }): void {
    this.deps.notices.publish({
      header: announcement.phase === 'ready' ? `Velto ${announcement.version} is ready` : `Velto ${announcement.version} is available`,
      body: announcement.installable ? 'Open About Velto in the side menu to install it.' : 'Open About Velto in the side menu to download it.',
      type: 'info',
      timestamp: Date.now(),
    });
  }
}

@Injectable({
  providedIn: 'root',
  useFactory: () => {
    const config = inject(ConfigService);
    const bridge = inject(HostBridge);
    const logger = inject(Logger);
    return new WindowUpdates({
      updater: inject(UpdaterService),
      // The checks follow the settings from the first prompt on: the first shell does not wait for the updater.
      config$: fromFirstPrompt(inject(FirstPromptLoads), config.config$),
      config: () => {
        try {
          return config.config;
        } catch {
          return undefined;
        }
      },
      openUrl: (url) => bridge.invoke('plugin:opener|open_url', { url }),
      notices: inject(NOTICE_SINK),
      log: { warn: (message) => logger.warn(message) },
    });
  },
})
export class WindowUpdates extends Updates {}

export type AboutAction = 'check' | 'install' | 'download';

export interface AboutView {
  title: string;
  detail: string;
  button?: { label: string; does: AboutAction; highlighted: boolean };
  progress: boolean;
  // "What's new in <version>" and, once an update is known, a further check.
  version?: string;
  extraCheck: boolean;
}

// The core's reason as a sentence of its own: "no network" -> "No network."
function asSentence(reason: string): string {
  const text = reason.trim();
  if (!text) return '';
  const first = text[0].toUpperCase() + text.slice(1);
  return /[.!?]$/.test(first) ? first : `${first}.`;
}

// What the About panel shows for the updater's state.
export function aboutView(state: UpdaterState): AboutView {
  const current = state.currentVersion;
  const found = state.version;
  const check = { label: 'Check for updates', does: 'check' as const, highlighted: false };
  const ending = `You have ${current}. Running processes will end.`;
  const base = { progress: false, version: found, extraCheck: false };
  switch (state.phase) {
    case 'idle':
      return { ...base, title: `Velto ${current}`, detail: 'Not checked for updates yet', button: check };
    case 'checking':
      return { ...base, title: `Velto ${current}`, detail: 'Checking for updates...' };
    case 'upToDate':
      return { ...base, title: `Velto ${current}`, detail: 'Up to date', button: check };
    case 'available':
      return {
        ...base,
        title: `Velto ${found} is available`,
        detail: state.installable ? ending : `You have ${current}.`,
        button: state.installable ? { label: 'Update now', does: 'install', highlighted: true } : { label: 'Download', does: 'download', highlighted: true },
        extraCheck: true,
      };
    case 'downloading':
      return { ...base, title: `Downloading Velto ${found}...`, detail: `You have ${current}.`, progress: true };
    case 'ready':
      return {
        ...base,
        title: `Velto ${found} is ready`,
        detail: ending,
        button: { label: 'Restart to update', does: 'install', highlighted: true },
        extraCheck: true,
      };
    case 'failed':
      return {
        ...base,
        title: found ? `The update to ${found} failed` : 'Could not check for updates',
        detail: [asSentence(state.failure ?? ''), `You still have ${current}.`].filter(Boolean).join(' '),
        button: { label: 'Try again', does: 'check', highlighted: false },
      };
  }
}
