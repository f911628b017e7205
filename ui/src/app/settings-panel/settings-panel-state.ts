// The settings panel's state: the rows of the current configuration (recomputed on every configuration and
// every change of the keys the file sets), the search query, the active section, the last write error of each
// key, and the writes of one key at a time through ConfigService.
//
// Page thread; one per window. The agents' settings tools read the same rows.

import { computed, DestroyRef, inject, Injectable, signal } from '@angular/core';
import { combineLatest } from 'rxjs';
import { ConfigSchema } from '../settings/config-schema';
import { ConfigSection } from '../settings/config-tree';
import { ConfigService } from '../settings/config-service';
import { buildView, describeSettings, parseEntry, sectionOfKey, SettingDescriptor, SettingRow, settingRows, THEME_KEY } from './settings-rows';

export type SettingsConfig = Pick<ConfigService, 'config$' | 'userKeys$' | 'schema' | 'defaultSettings' | 'update'> &
  Partial<Pick<ConfigService, 'commandLineOverride'>>;

export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') return (error as { message: string }).message;
  return String(error);
}

export class SettingsRowsModel {
  // The latest configuration and keys of the file; the rows are made from them only when read (the panel open,
  // an agent's question), not on every load: a window starts without building the rows of every setting.
  private readonly inputs = signal<{ current: ConfigSection; userKeys: ReadonlySet<string> } | undefined>(undefined);
  readonly rows = computed<readonly SettingRow[]>(() => {
    const inputs = this.inputs();
    if (!inputs) return [];
    return settingRows(this.descriptorsOf(this.config.schema), { config: inputs.current, defaults: this.config.defaultSettings, userKeys: inputs.userKeys });
  });
  readonly query = signal('');
  readonly section = signal<string | undefined>(undefined);
  readonly errors = signal<ReadonlyMap<string, string>>(new Map());
  readonly view = computed(() => buildView(this.rows(), this.section(), this.query()));
  private descriptors?: { schema: ConfigSchema; list: SettingDescriptor[] };
  private readonly stop: () => void;

  constructor(private readonly config: SettingsConfig) {
    const subscription = combineLatest([config.config$, config.userKeys$]).subscribe(([current, userKeys]) => this.inputs.set({ current, userKeys }));
    this.stop = () => subscription.unsubscribe();
  }

  dispose(): void {
    this.stop();
  }

  // The value a `--set` of this run gives the key, over the file's.
  commandLineOverride(key: string): string | undefined {
    return this.config.commandLineOverride?.(key);
  }

  row(key: string): SettingRow | undefined {
    return this.rows().find((row) => row.key === key);
  }

  // Parses the entered text with the row's control; writes it when it parses. Resolves to the error shown.
  async write(row: Pick<SettingRow, 'key' | 'control'>, entered: string): Promise<string | undefined> {
    const parsed = parseEntry(row.control, entered);
    if (!parsed.ok) {
      this.setError(row.key, parsed.error);
      return parsed.error;
    }
    return this.apply(row.key, parsed.value);
  }

  // Writes through to the settings file, as given (the agents' tools parse on their own).
  update(changes: Record<string, unknown>): Promise<void> {
    return this.config.update(changes);
  }

  // The key's lines leave the file.
  reset(row: Pick<SettingRow, 'key'>): Promise<string | undefined> {
    return this.apply(row.key, undefined);
  }

  pickTheme(themeId: string): Promise<string | undefined> {
    return this.apply(THEME_KEY, themeId);
  }

  // Shows the section of the first setting at or below the key, with the search cleared.
  showKey(key: string): void {
    const section = sectionOfKey(this.rows(), key);
    this.query.set('');
    if (section !== undefined) this.section.set(section);
  }

  private async apply(key: string, value: unknown): Promise<string | undefined> {
    try {
      await this.config.update({ [key]: value });
      this.setError(key, undefined);
      return undefined;
    } catch (error: unknown) {
      const message = errorMessage(error);
      this.setError(key, message);
      return message;
    }
  }

  private setError(key: string, message: string | undefined): void {
    const next = new Map(this.errors());
    if (message === undefined) next.delete(key);
    else next.set(key, message);
    this.errors.set(next);
  }

  private descriptorsOf(schema: ConfigSchema): SettingDescriptor[] {
    if (this.descriptors?.schema !== schema) this.descriptors = { schema, list: describeSettings(schema) };
    return this.descriptors.list;
  }
}

@Injectable({
  providedIn: 'root',
  useFactory: () => {
    const model = new SettingsPanelState(inject(ConfigService));
    inject(DestroyRef).onDestroy(() => model.dispose());
    return model;
  },
})
export class SettingsPanelState extends SettingsRowsModel {}
