// `app-git-diff-panel`: the open diff of a file with its header (status, paths, origin, stage or unstage,
// modes, open, close), loading paced so that quick stepping loads only where the user stops; hunks, side by
// side or inline, or the conflict view for a conflicted file.

import { ChangeDetectionStrategy, Component, computed, DestroyRef, effect, inject, input, output, signal, untracked } from '@angular/core';
import { GitActions } from '../actions/git-actions';
import { GitRepository } from '../repository/git-repository';
import { GitView } from '../panel/git-view';
import { statusIcon } from '../panel/file-tree';
import { GitConflictView } from './conflict-view';
import { GitDiffView } from './diff-editor';
import { DiffSource, DiffTexts, GitDiffs, diffSourceKey } from './git-diffs';
import { GitHunkView, HunkRequest } from './hunk-view';
import { LoadPacer } from './load-pacer';
import { Patch } from './unified-diff';

export function originLabel(source: DiffSource): string {
  switch (source.kind) {
    case 'conflicted':
      return 'Conflicted';
    case 'staged':
      return 'Staged';
    case 'unstaged':
      return 'Unstaged';
    default:
      return source.sha.slice(0, 7);
  }
}

@Component({
  selector: 'app-git-diff-panel',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [GitHunkView, GitDiffView, GitConflictView],
  template: `
    <header>
      <span class="status" [class]="icon().css">{{ icon().icon }}</span>
      <span class="path">
        @if (source().file.oldPath) {
          <span class="old">{{ source().file.oldPath }} → </span>
        }
        {{ source().file.path }}
      </span>
      <span class="origin">{{ origin() }}</span>
      @if (source().kind === 'unstaged') {
        <button type="button" (click)="actions.stageFiles([source().file.path])">Stage File</button>
      } @else if (source().kind === 'staged') {
        <button type="button" (click)="actions.unstageFiles([source().file.path])">Unstage File</button>
      }
      @if (source().kind !== 'conflicted') {
        <span class="modes" role="group">
          <button type="button" [class.on]="mode() === 'hunks'" (click)="view.update({ diffMode: 'hunks' })">Hunk View</button>
          <button type="button" [class.on]="mode() === 'split'" (click)="view.update({ diffMode: 'split' })">Split View</button>
          <button type="button" [class.on]="mode() === 'unified'" (click)="view.update({ diffMode: 'unified' })">Inline View</button>
        </span>
      }
      @if (source().file.status !== 'D') {
        <button type="button" [disabled]="remote()" (click)="openFile()">Open file</button>
      }
      <button type="button" class="close" aria-label="Close diff (Esc)" title="Close diff (Esc)" (click)="closed.emit()">×</button>
    </header>
    <div class="body">
      @if (source().kind === 'conflicted') {
        <app-git-conflict-view [path]="source().file.path" />
      } @else if (mode() === 'hunks') {
        @if (patch(); as patch) {
          <app-git-hunk-view [patch]="patch" [actions]="hunkActions()" [emptyText]="hunkEmptyText()" (request)="hunk($event, patch)" />
        } @else {
          <p class="empty"> Loading diff…</p>
        }
      } @else {
        @if (texts(); as texts) {
          @if (texts.original === texts.modified) {
            <p class="empty">No text changes (binary file, mode or rename only)</p>
          } @else {
            <app-git-diff-view [texts]="texts" [mode]="mode() === 'split' ? 'split' : 'unified'" />
          }
        } @else {
          <p class="empty"> Loading diff…</p>
        }
      }
    </div>
  `,
  styles: `
    :host { display: flex; flex-direction: column; min-height: 0; min-width: 0; height: 100%; }
    header { display: flex; align-items: center; gap: 6px; padding: 4px 6px; border-bottom: 1px solid color-mix(in srgb, var(--tint) 8%, transparent); font-size: 12px; flex-wrap: wrap; }
    .path { flex: 1; min-width: 0; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
    .old { opacity: 0.6; }
    .origin { opacity: 0.7; }
    .modes { display: inline-flex; }
    .modes .on { background: color-mix(in srgb, var(--highlight, #3d8fd6) 40%, transparent); }
    .close { border: 0; background: none; color: inherit; font-size: 16px; cursor: pointer; }
    .body { flex: 1; min-height: 0; display: flex; flex-direction: column; }
    .body > * { flex: 1; min-height: 0; }
    .empty { padding: 12px; opacity: 0.7; }
    .added { color: var(--color-green, #40a040); }
    .deleted { color: var(--color-red, #c04040); }
    .conflicted { color: var(--color-yellow, #d0b040); }
    .modified { color: var(--color-blue, #4080d0); }
  `,
})
export class GitDiffPanel {
  readonly source = input.required<DiffSource>();
  readonly closed = output<void>();
  protected readonly view = inject(GitView);
  protected readonly actions = inject(GitActions);
  private readonly repository = inject(GitRepository);
  private readonly diffs = inject(GitDiffs);
  private readonly pacer = new LoadPacer();
  protected readonly mode = computed(() => this.view.stored().diffMode);
  protected readonly icon = computed(() => statusIcon(this.source().file));
  protected readonly origin = computed(() => originLabel(this.source()));
  protected readonly remote = computed(() => this.repository.here()?.isRemote ?? true);
  protected readonly hunkActions = computed(() => {
    const kind = this.source().kind;
    return kind === 'unstaged' || kind === 'staged' ? kind : 'none';
  });
  protected readonly hunkEmptyText = computed(() =>
    this.source().file.status === '?' ? 'Untracked file - stage it as a whole' : 'No text changes (mode or rename only)',
  );
  protected readonly patch = signal<Patch | undefined>(undefined);
  protected readonly texts = signal<DiffTexts | undefined>(undefined);
  private shownKey = '';

  constructor() {
    inject(DestroyRef).onDestroy(() => this.pacer.cancel());
    effect(() => {
      const source = this.source();
      const hunks = this.mode() === 'hunks';
      const key = diffSourceKey(this.repository.key(), source);
      this.repository.status();
      untracked(() => {
        if (key !== this.shownKey) {
          this.shownKey = key;
          this.patch.set(undefined);
          this.texts.set(undefined);
        }
        if (source.kind === 'conflicted') return;
        this.pacer.start(() => void this.load(source, key, hunks));
      });
    });
  }

  protected openFile(): void {
    this.actions.openFile(this.repository.here(), this.source().file.path);
  }

  protected hunk(request: HunkRequest, patch: Patch): void {
    void this.actions.applyHunk(request.command, patch, request.hunk, request.lines);
  }

  private current(key: string, hunks: boolean): boolean {
    return key === this.shownKey && hunks === (this.mode() === 'hunks');
  }

  private async load(source: DiffSource, key: string, hunks: boolean): Promise<void> {
    const place = this.repository.here();
    if (!place || !this.current(key, hunks)) return;
    if (hunks) {
      const patch = await this.diffs.loadPatch(place, source);
      if (this.current(key, hunks)) this.patch.set(patch);
      return;
    }
    const texts = await this.diffs.loadTexts(place, source);
    if (!this.current(key, hunks)) return;
    const old = this.texts();
    if (old && old.original === texts.original && old.modified === texts.modified) return;
    this.texts.set(texts);
  }
}
