// An in-memory stand-in for the window shell's file-system layer, with the replace-if-unchanged write and
// watches that hear every change, as the core's are meant to.

import { FileChange, ReplaceOutcome, SettingsFiles } from '../settings-files';

export class FakeSettingsFiles implements SettingsFiles {
  readonly files = new Map<string, string>();
  readonly directories = new Set<string>();
  readonly writes: string[] = [];
  private readonly watchers = new Set<{ path: string; onChange: (change: FileChange) => void }>();
  // Runs just before a replace compares the file, to let a test put another writer in between.
  beforeReplace?: () => void;

  exists(path: string): Promise<boolean> {
    return Promise.resolve(this.files.has(path));
  }

  readText(path: string): Promise<string> {
    const text = this.files.get(path);
    return text === undefined ? Promise.reject(new Error(`No such file: ${path}`)) : Promise.resolve(text);
  }

  makeDirectory(path: string): Promise<void> {
    this.directories.add(path);
    return Promise.resolve();
  }

  replaceText(path: string, contents: string, expected: string | null): Promise<ReplaceOutcome> {
    const hook = this.beforeReplace;
    this.beforeReplace = undefined;
    hook?.();
    const current = this.files.get(path) ?? null;
    if (current !== expected) return Promise.resolve({ replaced: false, current });
    this.put(path, contents);
    return Promise.resolve({ replaced: true, current: null });
  }

  watch(path: string, _delayMs: number, onChange: (change: FileChange) => void): Promise<() => void> {
    const watcher = { path, onChange };
    this.watchers.add(watcher);
    return Promise.resolve(() => void this.watchers.delete(watcher));
  }

  get watching(): number {
    return this.watchers.size;
  }

  // Writes as another program would; watchers hear it.
  put(path: string, contents: string): void {
    const kind = this.files.has(path) ? 'modify' : 'create';
    this.files.set(path, contents);
    this.writes.push(path);
    this.notify(path, kind);
  }

  remove(path: string): void {
    this.files.delete(path);
    this.notify(path, 'remove');
  }

  notify(path: string, kind: FileChange['kind']): void {
    for (const watcher of [...this.watchers]) if (watcher.path === path) watcher.onChange({ kind, paths: [path] });
  }
}
