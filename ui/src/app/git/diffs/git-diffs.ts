// `GitDiffs` loads what the diff panel shows: the two texts of a change, its patch, and the working copy and
// index stages of a conflicted file; it also finds conflicted files that still hold conflict markers.
//
// Page thread; one per window. Every read runs at the place it is given, so a slow answer cannot land in
// another repository.

import { inject, Injectable } from '@angular/core';
import { SessionFilesService } from '../../core/services/session-services';
import { createPathAdapter } from '../../shell-integration/path-adapter';
import { ShellContext } from '../../shell-integration/shell-context';
import { BLOB_BYTES, QUICK_TIMEOUT_MS, queries } from '../parsers/git-queries';
import { parseStages } from '../parsers/git-parsers';
import { ConflictStages, FileChange } from '../parsers/git-records';
import { GitRunOptions, RunResult } from '../runs/git-run';
import { ConflictText, hasConflictRegion } from './conflict-markers';
import { LanguageLoader, languageFor } from './language-modes';
import { EMPTY_PATCH, Patch, parseUnifiedDiff } from './unified-diff';

export type DiffSource =
  | { kind: 'unstaged' | 'staged'; file: FileChange }
  | { kind: 'conflicted'; file: FileChange }
  | { kind: 'commit'; file: FileChange; sha: string; parent?: string };

export interface DiffTexts {
  original: string;
  modified: string;
  language?: LanguageLoader;
}

export interface FileText {
  content: string;
  truncated: boolean;
}

export const EMPTY_TEXT: FileText = { content: '', truncated: false };
export const TRUNCATED_NOTE = '\n\n[... truncated — file too large ...]';
export const MARKER_CHECKS_AT_ONCE = 4;

// The part of a place that diffs read through.
export interface DiffPlace {
  readonly key: string | null;
  readonly root: string | null;
  readonly terminalId: string;
  readonly shellContext: ShellContext | undefined;
  run(args: readonly string[], options: GitRunOptions): Promise<RunResult | undefined>;
  isShown(): boolean;
}

export function diffSourceKey(repositoryKey: string | null, source: DiffSource): string {
  const kind = source.kind === 'commit' ? `commit:${source.sha}` : source.kind;
  return [repositoryKey ?? '', kind, source.file.path].join('\0');
}

export function shownText(text: FileText): string {
  return text.truncated ? text.content + TRUNCATED_NOTE : text.content;
}

// The range of the patch query for a source.
export function patchArgs(source: DiffSource): string[] {
  const range = source.kind === 'commit' ? [source.parent ?? '--root', source.sha] : source.kind === 'staged' ? ['--cached'] : [];
  const paths = source.file.oldPath && source.file.status === 'R' ? [source.file.oldPath, source.file.path] : [source.file.path];
  return ['diff', '--no-color', '--no-ext-diff', '--find-renames', ...range, '--', ...paths];
}

@Injectable({ providedIn: 'root' })
export class GitDiffs {
  private readonly files = inject(SessionFilesService);

  async loadTexts(place: DiffPlace, source: DiffSource): Promise<DiffTexts> {
    const { file } = source;
    const before = file.oldPath ?? file.path;
    const added = file.status === 'A' || file.status === '?';
    const deleted = file.status === 'D';
    let original: Promise<FileText> = Promise.resolve(EMPTY_TEXT);
    let modified: Promise<FileText> = Promise.resolve(EMPTY_TEXT);
    switch (source.kind) {
      case 'unstaged':
      case 'conflicted':
        if (!added) original = this.readBlob(place, `:0:${before}`);
        if (!deleted) modified = this.readWorkingFile(place, file.path);
        break;
      case 'staged':
        if (file.status !== 'A') original = this.readBlob(place, `HEAD:${before}`);
        if (!deleted) modified = this.readBlob(place, `:0:${file.path}`);
        break;
      case 'commit':
        if (!added && source.parent) original = this.readBlob(place, `${source.parent}:${before}`);
        if (!deleted) modified = this.readBlob(place, `${source.sha}:${file.path}`);
        break;
    }
    const [a, b] = await Promise.all([original, modified]);
    return { original: shownText(a), modified: shownText(b), language: languageFor(file.path) };
  }

  async loadPatch(place: DiffPlace, source: DiffSource): Promise<Patch> {
    if (source.file.status === '?') return EMPTY_PATCH;
    const result = await place.run(patchArgs(source), { timeoutMs: QUICK_TIMEOUT_MS });
    if (!result || result.exitCode !== 0) return result?.truncated ? { ...EMPTY_PATCH, tooLarge: true } : EMPTY_PATCH;
    if (result.truncated) return { ...EMPTY_PATCH, tooLarge: true };
    return parseUnifiedDiff(result.stdout);
  }

  async loadConflict(place: DiffPlace, path: string): Promise<ConflictText> {
    const [text, stages] = await Promise.all([this.readWorkingFile(place, path), this.readStages(place, path)]);
    return {
      text: text.truncated ? '' : text.content,
      tooLarge: text.truncated,
      hasBase: !!stages[1],
      hasOurs: !!stages[2],
      hasTheirs: !!stages[3],
    };
  }

  async readStages(place: DiffPlace, path: string): Promise<ConflictStages> {
    const result = await place.run(queries.conflictStages(path), { timeoutMs: QUICK_TIMEOUT_MS });
    return result && result.exitCode === 0 ? parseStages(result.stdout) : {};
  }

  // The paths whose working copy could not be read, was cut, or still has a conflict region.
  async filesWithMarkers(place: DiffPlace, paths: readonly string[]): Promise<string[]> {
    const found: string[] = [];
    for (let at = 0; at < paths.length; at += MARKER_CHECKS_AT_ONCE) {
      if (!place.isShown()) break;
      const group = paths.slice(at, at + MARKER_CHECKS_AT_ONCE);
      const texts = await Promise.all(group.map((path) => this.readWorkingFile(place, path, false).catch(() => undefined)));
      group.forEach((path, index) => {
        const text = texts[index];
        if (!text || text.truncated || hasConflictRegion(text.content)) found.push(path);
      });
    }
    return found;
  }

  async readBlob(place: DiffPlace, object: string): Promise<FileText> {
    const result = await place.run(queries.blob(object), { timeoutMs: QUICK_TIMEOUT_MS, maxOutputBytes: BLOB_BYTES });
    if (!result || result.exitCode !== 0) return EMPTY_TEXT;
    return { content: result.stdout, truncated: result.truncated };
  }

  // The file below the repository root on the terminal's machine. For display any failure is the empty text;
  // otherwise only a missing file is, and other failures are thrown to the caller.
  async readWorkingFile(place: DiffPlace, path: string, forDisplay = true): Promise<FileText> {
    if (!place.root || !place.shellContext) return EMPTY_TEXT;
    const adapter = createPathAdapter(place.shellContext);
    const full = adapter.render(adapter.normalize(`${place.root}/${path}`), { purpose: 'backend_fs' });
    if (!full) return EMPTY_TEXT;
    try {
      return await this.files.readTextFile(place.terminalId, full, BLOB_BYTES);
    } catch (error: unknown) {
      if (forDisplay || (error as { code?: string } | undefined)?.code === 'io') return EMPTY_TEXT;
      throw error;
    }
  }
}
