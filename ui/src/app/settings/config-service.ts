// The one owner of a window's settings: reads the defaults and velto.config, repairs and publishes the
// configuration with its diagnostics, watches the file, and writes single keys back into it.
//
// Runs on the page's one thread. Reads are serialized so that configurations are published in the order they
// were read; writes are serialized too, and each ends with a read. Every window has its own service on the same
// file; a write re-reads the file and replaces it only while it still holds what was read (see settings-files.ts).

import { inject, Injectable } from '@angular/core';
import { BehaviorSubject, distinctUntilChanged, filter, map, Observable, ReplaySubject } from 'rxjs';
import { ErrorReporter } from '../core/error-reporter';
import { LOG_SINK, LogSink } from '../core/notices';
import { DEFAULT_THEME_ID, themedDefaultsText, themeOf } from '../themes/themes';
import { loadConfiguration, loadSection, Diagnostic, Platform, withOverrides } from './config-load';
import { ConfigLoadCache, KeptLoad, LoadKey, pageBuild, schemaAdditions } from './config-load-cache';
import { buildConfigSchema, ConfigSchema, SettingsExtension } from './config-schema';
import { parseConfigText } from './config-text';
import { cloneValue, ConfigSection, isSection } from './config-tree';
import { checkChanges, CheckedEdit, ConfigChanges, editConfigText, renderWholeConfig, shellEdits } from './config-write';
import { directoryOf, EnvironmentService, PLATFORM } from './environment-service';
import { NotificationSource } from './settings-document';
import { CONFIG_SOURCES, ConfigSources, FileChange, SETTINGS_FILES, SettingsFiles } from './settings-files';

export interface ConfigLoadOptions {
  extensions?: readonly SettingsExtension[];
  notificationSources?: readonly NotificationSource[];
  // The welcome page: gets a copy of the defaults to fill in, offered only before a first configuration.
  firstStart?: (config: ConfigSection) => void | Promise<void>;
  // Fills what the defaults cannot know (the shells); reports whether it changed the configuration.
  completeDefaults?: (config: ConfigSection) => boolean | Promise<boolean>;
  // Work that must be done before the settings are published and watched (the shell-integration files, which
  // the first shell sources); it starts with the read, so that it runs while the settings are read and parsed.
  beforeWatch?: () => void | Promise<void>;
}

export interface ConfigPaths {
  configDir(): string;
  configFilePath(): string;
}

export interface Timers {
  set(callback: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

export interface ConfigServiceDeps {
  files: SettingsFiles;
  sources: ConfigSources;
  paths: ConfigPaths;
  reporter: Pick<ErrorReporter, 'reportException'>;
  log: LogSink;
  platform: Platform;
  timers?: Timers;
  // The last load's result, kept for a start with unchanged settings; none: every load is done in full.
  loadCache?: ConfigLoadCache;
}

// A load with the inputs it is kept under; `kept` once it is in the cache (or came from it).
interface LoadedFrom extends KeptLoad {
  key: LoadKey;
  kept: boolean;
}

interface SectionChange {
  earlier: KeptLoad;
  section: string;
}

export interface ShellProfileEntry {
  name: string;
  profile: ConfigSection;
  isDefault: boolean;
}

// Change notifications are collected by the watcher for a second, then settled for a further 300 ms.
const WATCH_DELAY_MS = 1000;
const WATCH_DEBOUNCE_MS = 300;
const WRITE_ATTEMPTS = 5;
const WATCHED_KINDS = new Set(['create', 'modify', 'remove']);

const browserTimers: Timers = {
  set: (callback, ms) => setTimeout(callback, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

// The default shell a file names, whatever else of the shell section it has.
function fileShellDefault(file: ConfigSection): string | undefined {
  const shell = file['shell'];
  const named = isSection(shell) ? shell['default'] : undefined;
  return typeof named === 'string' && named.trim() !== '' ? named.trim() : undefined;
}

// "key=value" lines as the core hands them over; a later line wins.
export function overrideMap(overrides: string | null | undefined): ReadonlyMap<string, string> {
  const map = new Map<string, string>();
  for (const line of (overrides ?? '').split('\n')) {
    const at = line.indexOf('=');
    if (at > 0) map.set(line.slice(0, at).trim(), line.slice(at + 1).trim());
  }
  return map;
}

@Injectable({
  providedIn: 'root',
  useFactory: () =>
    new ConfigService({
      files: inject(SETTINGS_FILES),
      sources: inject(CONFIG_SOURCES),
      paths: inject(EnvironmentService),
      reporter: inject(ErrorReporter),
      log: inject(LOG_SINK),
      platform: inject(PLATFORM),
      loadCache: new ConfigLoadCache(pageBuild(), () => globalThis.localStorage),
    }),
})
export class ConfigService {
  private readonly current = new BehaviorSubject<ConfigSection | undefined>(undefined);
  private readonly diagnostics = new ReplaySubject<Diagnostic[]>(1);
  private readonly keys = new ReplaySubject<ReadonlySet<string>>(1);
  private options?: ConfigLoadOptions;
  // Built when first needed: a load whose result was kept needs none.
  private assembled?: ConfigSchema;
  private additions?: string;
  // The defaults text (with the theme's colours) of the last read, and the defaults alone loaded from it when
  // first asked for: the start-up needs only the configuration itself.
  private defaultsText?: string;
  private defaultsConfig?: { text: string; schema: ConfigSchema; config: ConfigSection };
  private lastKeys?: string;
  // The `--set` entries this run was started with: they win over the file's lines.
  private overrideValues: ReadonlyMap<string, string> = new Map();
  private reads: Promise<unknown> = Promise.resolve();
  private writes: Promise<unknown> = Promise.resolve();
  private stopWatch?: () => void;
  private watchGeneration = 0;
  private debounce?: unknown;
  private readonly timers: Timers;

  readonly config$: Observable<ConfigSection> = this.current.pipe(filter((config): config is ConfigSection => !!config));
  readonly diagnostics$: Observable<Diagnostic[]> = this.diagnostics.asObservable();
  readonly userKeys$: Observable<ReadonlySet<string>> = this.keys.asObservable();

  constructor(private readonly deps: ConfigServiceDeps) {
    this.timers = deps.timers ?? browserTimers;
  }

  // The value a `--set` of this run gives the key, which the file's line does not change.
  commandLineOverride(key: string): string | undefined {
    return this.overrideValues.get(key);
  }

  get config(): ConfigSection {
    const config = this.current.value;
    if (!config) throw new Error('Config is not loaded!');
    return config;
  }

  get schema(): ConfigSchema {
    const options = this.options;
    if (!options) throw new Error('Config is not loaded!');
    this.assembled ??= buildConfigSchema({ extensions: options.extensions, notificationSources: options.notificationSources });
    return this.assembled;
  }

  // The defaults alone (with the theme's colours when a theme is chosen), as the settings panel shows them.
  get defaultSettings(): ConfigSection {
    const text = this.defaultsText;
    if (text === undefined) throw new Error('Config is not loaded!');
    const schema = this.schema;
    if (this.defaultsConfig?.text !== text || this.defaultsConfig.schema !== schema) {
      this.defaultsConfig = { text, schema, config: this.defaultsAlone(text) };
    }
    return this.defaultsConfig.config;
  }

  // The value at a dotted key of the current configuration, as a stream that emits on changes only.
  select$<T = unknown>(key: string): Observable<T | undefined> {
    const steps = key.split('.');
    return this.config$.pipe(
      map((config) => steps.reduce<unknown>((node, step) => (isSection(node) ? node[step] : undefined), config) as T | undefined),
      distinctUntilChanged((a, b) => JSON.stringify(a) === JSON.stringify(b)),
    );
  }

  async load(options: ConfigLoadOptions): Promise<void> {
    this.options = options;
    this.assembled = undefined;
    this.additions = undefined;
    await this.read();
  }

  async reload(): Promise<void> {
    if (!this.options) throw new Error('Config was never loaded!');
    await this.read();
  }

  // Writes the changes (undefined removes a key) in call order; resolves once the file is written and read again.
  update(changes: ConfigChanges): Promise<void> {
    const run = this.writes.then(() => this.write(changes));
    this.writes = run.catch(() => undefined);
    return run;
  }

  dispose(): void {
    this.stopWatching();
  }

  // ---- Shell profiles and the prompt ------------------------------------------------------------------

  getShellProfileOrDefault(name?: string): ConfigSection {
    const shell = this.config['shell'];
    if (!isSection(shell) || !isSection(shell['profiles'])) throw new Error('No shell configuration defined!');
    const profiles = shell['profiles'];
    const names = Object.keys(profiles);
    if (names.length === 0) throw new Error('No shell profiles defined!');
    const chosen = [name, shell['default']].find((n): n is string => typeof n === 'string' && names.includes(n)) ?? names[0];
    return cloneValue(profiles[chosen] as ConfigSection);
  }

  getOrderedShellProfiles(limit?: number): ShellProfileEntry[] {
    const shell = this.config['shell'];
    if (!isSection(shell) || !isSection(shell['profiles'])) return [];
    const profiles = shell['profiles'];
    const names = Object.keys(profiles);
    const chosen = typeof shell['default'] === 'string' ? shell['default'] : undefined;
    const order = Array.isArray(shell['order']) ? shell['order'].map(String) : [];
    const seen = new Set<string>();
    const entries: ShellProfileEntry[] = [];
    for (const name of [...(chosen ? [chosen] : []), ...order, ...names]) {
      if (seen.has(name) || !names.includes(name)) continue;
      seen.add(name);
      entries.push({ name, profile: profiles[name] as ConfigSection, isDefault: name === chosen });
    }
    return limit === undefined ? entries : entries.slice(0, limit);
  }

  getShellProfileByShortcutIndex(n: number): ShellProfileEntry | undefined {
    if (!Number.isInteger(n) || n < 1 || n > 9) return undefined;
    return this.getOrderedShellProfiles(9)[n - 1];
  }

  getPromptSegments(): ConfigSection[] {
    const prompt = this.config['prompt'];
    if (!isSection(prompt) || !isSection(prompt['profile'])) throw new Error('No prompt configuration defined!');
    const profile = prompt['profile'][String(prompt['active'])];
    const segments = isSection(prompt['segment']) ? prompt['segment'] : {};
    const order = isSection(profile) && Array.isArray(profile['order']) ? profile['order'] : [];
    return order.map(String).flatMap((name) => (isSection(segments[name]) ? [segments[name] as ConfigSection] : []));
  }

  getPromptSeparator(): string | undefined {
    const prompt = this.config['prompt'];
    if (!isSection(prompt) || !isSection(prompt['profile'])) return undefined;
    const profile = prompt['profile'][String(prompt['active'])];
    const separator = isSection(profile) ? profile['default_separator'] : undefined;
    return typeof separator === 'string' ? separator : undefined;
  }

  // ---- Reading --------------------------------------------------------------------------------------

  private read(): Promise<void> {
    const run = this.reads.then(() => this.readOnce());
    this.reads = run.catch(() => undefined);
    return run;
  }

  private async readOnce(): Promise<void> {
    const { files, sources, paths } = this.deps;
    const options = this.options!;
    const path = paths.configFilePath();
    // Everything is asked for at once, so that the core answers it all in one wait: the window has little else
    // to do meanwhile. The file is read while its directories are made; a file that is there needed none.
    const defaultsAsked = sources.defaultConfigText();
    const overridesAsked = sources.cliOverrides();
    const prepared = (async () => options.beforeWatch?.())();
    const made = Promise.all([files.makeDirectory(paths.configDir()), files.makeDirectory(directoryOf(path))]);
    const found = this.readIfThere(path);
    for (const asked of [defaultsAsked, overridesAsked, prepared, made, found]) asked.catch(() => undefined);
    await made;
    const defaultsText = await defaultsAsked;
    let text = await found;
    if (text === null) {
      const written = await this.firstStart(path, this.defaultsAlone(defaultsText));
      text = written ?? (await this.readIfThere(path));
    }

    let fileText = text ?? '';
    const file = this.noteKeys(fileText);
    const overrides = await overridesAsked;
    this.overrideValues = overrideMap(overrides);
    let loaded = this.loadFrom(defaultsText, fileText, overrides);
    // The shells found again keep the one the file names as the default, where it is among them.
    const named = loaded.result.config['shell'] === undefined ? fileShellDefault(file) : undefined;
    if (named !== undefined) loaded.result.config['shell'] = { default: named };
    const completed = options.completeDefaults ? await options.completeDefaults(loaded.result.config) : false;
    if (!completed && named !== undefined) delete loaded.result.config['shell'];
    // A load that the completion did not change is kept as it is; one that it changed is not what its inputs
    // give, and is superseded below by the load of the file with the shells written in.
    if (!completed) this.keepLoad(loaded);
    let written: Promise<string> | undefined;
    if (completed && !loaded.result.fellBack) {
      // Write only the filled shell keys into the file, so that its other lines stay and --set is not written.
      const edits = shellEdits(loaded.result.config);
      if (edits.length > 0) {
        // The edit starts from the text read above. The window goes on with the text it gives while the core
        // writes it: the first pane waits for these settings, not for the write. Another writer in between still
        // wins: the settings are then loaded again from what the file holds.
        const expected = editConfigText(text ?? '', edits);
        written = this.editFile(path, edits, text);
        written.catch(() => undefined);
        fileText = expected;
        this.noteKeys(fileText);
        // Only shell lines changed: the rest of the configuration just loaded stands.
        loaded = this.loadFrom(defaultsText, fileText, overrides, { earlier: loaded, section: 'shell' });
        this.keepLoad(loaded);
      }
    }
    await prepared;
    if (!written) {
      // The watch starts before the settings go out and is in place when the read ends; the window does not
      // wait for it to publish them.
      const watching = this.watch(path, loaded.result.config);
      this.publish(loaded);
      await watching;
      return;
    }
    this.publish(loaded);
    const holds = await written;
    if (holds !== fileText) {
      fileText = holds;
      this.noteKeys(fileText);
      loaded = this.loadFrom(defaultsText, fileText, overrides);
      this.keepLoad(loaded);
      this.publish(loaded);
    }
    // Here the watch starts once the file holds what the window wrote: its own write is no change to it.
    await this.watch(path, loaded.result.config);
  }

  private publish(loaded: KeptLoad): void {
    this.defaultsText = loaded.defaultsText;
    this.current.next(loaded.result.config);
    this.deps.log.info('Config loaded...');
    this.diagnostics.next(loaded.result.diagnostics);
  }

  // The file's text; null when there is no file. Both are asked at once: the read of a missing file fails, and
  // only the file's existence tells that failure from the others.
  private async readIfThere(path: string): Promise<string | null> {
    const read = this.deps.files.readText(path).then(
      (text) => ({ text }),
      (error: unknown) => ({ error }),
    );
    const there = await this.deps.files.exists(path);
    const outcome = await read;
    if ('text' in outcome) return outcome.text;
    if (there) throw outcome.error;
    return null;
  }

  // Publishes the keys the file sets when they changed; returns the file's values as its lines give them.
  private noteKeys(text: string): ConfigSection {
    const parsed = parseConfigText(text);
    const keys = parsed.keys.sort();
    const signature = JSON.stringify(keys);
    if (signature !== this.lastKeys) {
      this.lastKeys = signature;
      this.keys.next(new Set(keys));
    }
    return parsed.tree;
  }

  private defaultsAlone(defaultsText: string): ConfigSection {
    return loadConfiguration({ schema: this.schema, defaultsText, fileText: '', platform: this.deps.platform }).config;
  }

  // The file's configuration over the defaults, and the defaults text it was loaded over: the kept result of
  // the same inputs where there is one. With `changed`, the text differs from the earlier load's only in the
  // lines of that section, and only the section is loaded again where it can be.
  private loadFrom(defaultsText: string, fileText: string, overrides: string | null, changed?: SectionChange): LoadedFrom {
    const text = withOverrides(fileText, overrides);
    const options = this.options!;
    this.additions ??= schemaAdditions(options.extensions ?? [], options.notificationSources ?? []);
    const key: LoadKey = { platform: this.deps.platform, additions: this.additions, defaultsText, fileText: text };
    const kept = this.deps.loadCache?.find(key);
    if (kept) return { ...kept, key, kept: true };
    const earlier = changed?.earlier;
    const input = earlier && { schema: this.schema, defaultsText: earlier.defaultsText, fileText: text, platform: this.deps.platform };
    const result = input && loadSection(input, earlier.result, changed.section);
    if (result) return { result, defaultsText: earlier.defaultsText, key, kept: false };
    return { ...this.loadInFull(defaultsText, text), key, kept: false };
  }

  // Keeps a load for the next window with the same inputs. Called before anyone could change its result.
  private keepLoad(loaded: LoadedFrom): void {
    if (loaded.kept) return;
    loaded.kept = true;
    this.deps.loadCache?.keep(loaded.key, { result: loaded.result, defaultsText: loaded.defaultsText });
  }

  private loadInFull(defaultsText: string, text: string): KeptLoad {
    const { platform } = this.deps;
    const schema = this.schema;
    let result = loadConfiguration({ schema, defaultsText, fileText: text, platform });
    let themedText = defaultsText;
    const color = result.config['color'];
    const themeId = themeOf(isSection(color) ? color['theme'] : undefined).id;
    if (themeId !== DEFAULT_THEME_ID) {
      themedText = themedDefaultsText(defaultsText, themeId);
      result = loadConfiguration({ schema, defaultsText: themedText, fileText: text, platform });
    }
    return { result, defaultsText: themedText };
  }

  // No settings file: the welcome page (only before a first configuration), then the first file, holding only
  // what differs from the defaults. A file that another window created meanwhile is kept. Returns the text the
  // file holds then, as far as the write tells it (null: read it).
  private async firstStart(path: string, defaults: ConfigSection): Promise<string | null> {
    const options = this.options!;
    const config = cloneValue(defaults);
    if (!this.current.value && options.firstStart) await options.firstStart(config);
    if (await this.deps.files.exists(path)) return null;
    await options.completeDefaults?.(config);
    const written = renderWholeConfig(config, defaults);
    const outcome = await this.deps.files.replaceText(path, written, null);
    return outcome.replaced ? written : outcome.current;
  }

  // ---- Writing --------------------------------------------------------------------------------------

  private async write(changes: ConfigChanges): Promise<void> {
    const edits = checkChanges(this.schema, changes);
    await this.editFile(this.deps.paths.configFilePath(), edits);
    await this.read();
  }

  // Edits the text the file holds now (`known`, when it was just read; null for no file); when another writer
  // got there first, edits the text it left instead. Returns the text written.
  private async editFile(path: string, edits: readonly CheckedEdit[], known?: string | null): Promise<string> {
    const { files } = this.deps;
    let current: string | null = known !== undefined ? known : (await files.exists(path)) ? await files.readText(path) : null;
    for (let attempt = 0; attempt < WRITE_ATTEMPTS; attempt++) {
      const written = editConfigText(current ?? '', edits);
      const outcome = await files.replaceText(path, written, current);
      if (outcome.replaced) return written;
      current = outcome.current;
    }
    throw new Error('The settings file kept changing while Velto wrote it. Try again.');
  }

  // ---- Watching -------------------------------------------------------------------------------------

  private async watch(path: string, config: ConfigSection): Promise<void> {
    this.stopWatching();
    const general = config['general'];
    if (!isSection(general) || general['enable_watch_config'] !== true) return;
    const generation = ++this.watchGeneration;
    try {
      const stop = await this.deps.files.watch(path, WATCH_DELAY_MS, (change) => this.onChange(generation, change));
      if (generation === this.watchGeneration) this.stopWatch = stop;
      else stop();
    } catch (error: unknown) {
      this.deps.reporter.reportException({ error, handled: true, source: 'ConfigService', context: { operation: 'watch' } });
    }
  }

  private stopWatching(): void {
    this.watchGeneration++;
    this.stopWatch?.();
    this.stopWatch = undefined;
    if (this.debounce !== undefined) this.timers.clear(this.debounce);
    this.debounce = undefined;
  }

  private onChange(generation: number, change: FileChange): void {
    if (generation !== this.watchGeneration || !WATCHED_KINDS.has(change.kind)) return;
    if (this.debounce !== undefined) this.timers.clear(this.debounce);
    this.debounce = this.timers.set(() => {
      this.debounce = undefined;
      this.read().catch((error: unknown) =>
        this.deps.reporter.reportException({ error, handled: true, source: 'ConfigService', context: { operation: 'reload' } }),
      );
    }, WATCH_DEBOUNCE_MS);
  }
}
