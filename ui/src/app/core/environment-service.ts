// The environment step of a page's start: where the Velto home, the settings file and the older store are.
// Nothing else of the window starts before it has succeeded.

import { Logger } from './logger';
import { PathService } from './services/app-services';

// Made before the interface starts, and handed to it as it is.
export class EnvironmentService {
  private home?: string;
  private configFile?: string;
  private legacyDatabase?: string;

  constructor(
    private readonly paths: PathService,
    private readonly logger: Logger,
    private readonly devMode: boolean,
  ) {}

  async load(): Promise<void> {
    this.logger.info('Initializing environment');
    const [home, legacyDatabase, configFile] = await Promise.all([
      this.paths.veltoHomeDir(this.devMode),
      this.paths.databaseFilePath(this.devMode),
      this.paths.configFilePath(this.devMode),
    ]);
    this.home = home;
    this.legacyDatabase = legacyDatabase;
    this.configFile = configFile;
    this.logger.info(`Loaded ${home}`);
  }

  configDir(): string {
    return this.loaded(this.home);
  }

  configFilePath(): string {
    return this.loaded(this.configFile);
  }

  legacyDatabaseFilePath(): string {
    return this.loaded(this.legacyDatabase);
  }

  isDevMode(): boolean {
    return this.devMode;
  }

  private loaded(value: string | undefined): string {
    if (value === undefined) throw new Error('The environment is not loaded yet.');
    return value;
  }
}
