// What the settings need of the core: the settings file through the window shell's file-system layer, the
// defaults text and the command line's --set overrides.
//
// A write never goes to the settings file itself: `replace_text_file` has the core write a temporary file beside
// it and rename that over the file, so a crash leaves the old or the new text and never half of one. It also
// replaces the file only while it still holds the text this window read before editing (null: while there is no
// file); otherwise it answers with the text that is there now, and the window edits that instead. Two windows
// that write at once therefore both keep their change.

import { InjectionToken } from '@angular/core';
import { channel, invoke } from '../bridge/ipc';

export type FileChangeKind = 'create' | 'modify' | 'metadata' | 'remove' | 'other';

export interface FileChange {
  kind: FileChangeKind;
  paths: string[];
}

export interface ReplaceOutcome {
  replaced: boolean;
  // The file's text when it was not replaced (null: no file).
  current: string | null;
}

export interface SettingsFiles {
  exists(path: string): Promise<boolean>;
  readText(path: string): Promise<string>;
  // Creates the directory with its parents; an existing directory is fine.
  makeDirectory(path: string): Promise<void>;
  replaceText(path: string, contents: string, expected: string | null): Promise<ReplaceOutcome>;
  // Calls back with the changes to the path, collected for delayMs; resolves to the function that ends the watch.
  watch(path: string, delayMs: number, onChange: (change: FileChange) => void): Promise<() => void>;
}

// A change as the file-system plugin reports it: {type, paths}.
interface WatchEvent {
  type?: unknown;
  paths?: unknown;
}

const KINDS: readonly FileChangeKind[] = ['create', 'modify', 'metadata', 'remove'];

export function fileChangeOf(event: WatchEvent): FileChange {
  const kind = KINDS.find((known) => known === event.type) ?? 'other';
  const paths = Array.isArray(event.paths) ? event.paths.filter((path): path is string => typeof path === 'string') : [];
  return { kind, paths };
}

// The window shell's file-system plugin commands.
export function windowShellFiles(): SettingsFiles {
  return {
    exists: (path) => invoke<boolean>('plugin:fs|exists', { path }),
    readText: (path) => invoke<string>('plugin:fs|read_text_file', { path }),
    makeDirectory: async (path) => {
      await invoke('plugin:fs|mkdir', { path, options: { recursive: true } });
    },
    replaceText: (path, contents, expected) => invoke<ReplaceOutcome>('plugin:fs|replace_text_file', { path, contents, expected }),
    watch: async (path, delayMs, onChange) => {
      const events = channel<WatchEvent>();
      events.onmessage = (message) => {
        if (!(message instanceof Uint8Array)) onChange(fileChangeOf(message));
      };
      let rid: number;
      try {
        rid = await invoke<number>('plugin:fs|watch', { paths: [path], options: { recursive: false, delayMs }, onEvent: events });
      } catch (error: unknown) {
        events.close();
        throw error;
      }
      return () => {
        events.close();
        void invoke('plugin:resources|close', { rid }).catch(() => undefined);
      };
    },
  };
}

export const SETTINGS_FILES = new InjectionToken<SettingsFiles>('SettingsFiles', {
  providedIn: 'root',
  factory: windowShellFiles,
});

export interface ConfigSources {
  // The generated defaults text of the settings file.
  defaultConfigText(): Promise<string>;
  // The --set overrides as "key=value" lines, or an empty text.
  cliOverrides(): Promise<string | null>;
}

export const CONFIG_SOURCES = new InjectionToken<ConfigSources>('ConfigSources', {
  providedIn: 'root',
  factory: () => ({
    defaultConfigText: () => invoke<string>('get_default_config'),
    cliOverrides: () => invoke<string | null>('get_cli_config_set_overrides'),
  }),
});
