// `app-git-file-list`: changed files as paths (name, then folder) or as a tree of folders; rows open the diff,
// carry the primary button of their group (stage, unstage, mark resolved) and discard for unstaged files.

import { ChangeDetectionStrategy, Component, computed, input, output, signal } from '@angular/core';
import { FileChange } from '../parsers/git-records';
import { fileTooltip, FileRow, pathRows, statusIcon, treeRows } from './file-tree';

export type FileListKind = 'conflicted' | 'unstaged' | 'staged' | 'commit';

export interface FileEvent {
  file: FileChange;
  event: MouseEvent;
}

@Component({
  selector: 'app-git-file-list',
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: { '[attr.data-kind]': 'kind()' },
  template: `
    @for (row of rows(); track row.kind === 'file' ? 'f:' + row.file.path : 'd:' + row.path) {
      @if (row.kind === 'folder') {
        <div class="row folder" [style.padding-left.rem]="row.depth * 0.9" (click)="toggle(row.path)">
          <span class="chevron">{{ row.open ? '▾' : '▸' }}</span>
          <span class="name">{{ row.name }}</span>
          @if (kind() === 'unstaged' || kind() === 'staged') {
            <button type="button" class="act" (click)="$event.stopPropagation(); folderAction.emit(row.files)">
              {{ kind() === 'unstaged' ? 'Stage folder' : 'Unstage folder' }}</button>
          }
        </div>
      } @else {
        <div class="row file" [class.selected]="row.file.path === selectedPath()" [style.padding-left.rem]="row.depth * 0.9"
             [title]="tooltip(row.file)" [attr.data-path]="row.file.path"
             (click)="open.emit(row.file)" (contextmenu)="menu.emit({ file: row.file, event: $event })">
          <span class="status" [class]="icon(row.file).css">{{ icon(row.file).icon }}</span>
          <span class="name">{{ row.name }}</span>
          @if (mode() === 'path' && row.folder) {
            <span class="folder-name">{{ row.folder }}</span>
          }
          @if (kind() === 'unstaged') {
            <button type="button" class="act" aria-label="Discard changes" (click)="$event.stopPropagation(); discard.emit(row.file)">↺</button>
          }
          @if (kind() !== 'commit') {
            <button type="button" class="act primary" [attr.aria-label]="primaryLabel()" (click)="$event.stopPropagation(); primary.emit(row.file)">
              {{ kind() === 'staged' ? '−' : '+' }}</button>
          }
        </div>
      }
    }
  `,
  styles: `
    :host { display: block; font-size: 12px; }
    .row { display: flex; align-items: center; gap: 6px; padding: 1px 6px; cursor: pointer; white-space: nowrap; }
    .row:hover { background: color-mix(in srgb, var(--tint) 5%, transparent); }
    .row.selected { background: color-mix(in srgb, var(--highlight, #3d8fd6) 30%, transparent); }
    .name { overflow: hidden; text-overflow: ellipsis; }
    .folder-name { opacity: 0.55; overflow: hidden; text-overflow: ellipsis; flex: 1; direction: rtl; text-align: left; }
    .status { width: 1.2em; text-align: center; }
    .added { color: var(--color-green, #40a040); }
    .deleted { color: var(--color-red, #c04040); }
    .conflicted { color: var(--color-yellow, #d0b040); }
    .modified { color: var(--color-blue, #4080d0); }
    .act { margin-left: auto; border: 0; background: none; color: inherit; cursor: pointer; opacity: 0.6; padding: 0 4px; }
    .act + .act { margin-left: 0; }
    .act:hover { opacity: 1; }
  `,
})
export class GitFileList {
  readonly files = input.required<readonly FileChange[]>();
  readonly kind = input.required<FileListKind>();
  readonly mode = input<'path' | 'tree'>('path');
  readonly selectedPath = input<string | undefined>(undefined);
  readonly open = output<FileChange>();
  readonly primary = output<FileChange>();
  readonly discard = output<FileChange>();
  readonly folderAction = output<FileChange[]>();
  readonly menu = output<FileEvent>();
  private readonly closed = signal<ReadonlySet<string>>(new Set());
  protected readonly rows = computed<FileRow[]>(() => (this.mode() === 'tree' ? treeRows(this.files(), this.closed()) : pathRows(this.files())));
  protected readonly primaryLabel = computed(() => ({ conflicted: 'Mark resolved', unstaged: 'Stage', staged: 'Unstage', commit: '' })[this.kind()]);
  protected readonly icon = statusIcon;
  protected readonly tooltip = fileTooltip;

  // The file rows in display order, without directory entries, for keyboard stepping.
  walkable(): FileChange[] {
    return this.rows()
      .filter((row): row is Extract<FileRow, { kind: 'file' }> => row.kind === 'file')
      .map((row) => row.file)
      .filter((file) => !file.isDirectory);
  }

  protected toggle(path: string): void {
    const next = new Set(this.closed());
    if (next.has(path)) next.delete(path);
    else next.add(path);
    this.closed.set(next);
  }
}
