// The window's places on disk: the Velto home, the settings file and the legacy database, asked of the core once
// at start. Nothing else of the page starts before this step has succeeded.

import { inject, Injectable, InjectionToken, isDevMode } from '@angular/core';
import { invoke } from '../bridge/ipc';
import { LOG_SINK, LogSink } from '../core/notices';
import type { Platform } from './config-load';

export type PathCommand = (command: string, args: Record<string, unknown>) => Promise<string>;

@Injectable({ providedIn: 'root', useFactory: () => new EnvironmentService(inject(LOG_SINK)) })
export class EnvironmentService {
  private home?: string;
  private configFile?: string;
  private database?: string;

  constructor(
    private readonly log: LogSink,
    private readonly ask: PathCommand = (command, args) => invoke<string>(command, args),
    private readonly devMode: boolean = isDevMode(),
  ) {}

  async initialize(): Promise<void> {
    this.log.info('Initializing environment');
    const args = { devMode: this.devMode };
    const [home, database, configFile] = await Promise.all([
      this.ask('get_velto_home_dir', args),
      this.ask('get_velto_db_file_path', args),
      this.ask('get_velto_config_file_path', args),
    ]);
    this.home = home;
    this.database = database;
    this.configFile = configFile;
    this.log.info(`Loaded ${home}`);
  }

  configDir(): string {
    return this.known(this.home);
  }

  configFilePath(): string {
    return this.known(this.configFile);
  }

  legacyDatabaseFilePath(): string {
    return this.known(this.database);
  }

  isDevMode(): boolean {
    return this.devMode;
  }

  private known(value: string | undefined): string {
    if (value === undefined) throw new Error('The environment is not initialized');
    return value;
  }
}

// The directory part of a path as the core writes it ("/" separated on this platform).
export function directoryOf(path: string): string {
  const at = path.lastIndexOf('/');
  return at <= 0 ? (at === 0 ? '/' : '.') : path.slice(0, at);
}

// The desktop platform this window runs on; Velto is built for Linux, the others only shape labels and fonts.
export const PLATFORM = new InjectionToken<Platform>('Platform', { providedIn: 'root', factory: () => 'linux' });
