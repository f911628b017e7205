// `app-git-commit-panel`: the selected commit or stash: its sha, message, author and committer, parents, a
// summary of its files and the file list whose rows open the commit's diffs.

import { ChangeDetectionStrategy, Component, computed, DestroyRef, effect, inject, input, signal, untracked } from '@angular/core';
import { GitActions } from '../actions/git-actions';
import { DiffSource } from '../diffs/git-diffs';
import { LoadPacer } from '../diffs/load-pacer';
import { CommitDetail, FileChange } from '../parsers/git-records';
import { GitRepository } from '../repository/git-repository';
import { GitFileList } from './file-list';
import { GitAvatars } from './git-avatars';
import { GitView } from './git-view';
import { timeText } from './time-text';

export function filesSummary(detail: Pick<CommitDetail, 'files' | 'filesError'>): string {
  if (detail.filesError) return detail.filesError;
  const files = detail.files ?? [];
  if (!files.length) return 'No file changes';
  const count = (test: (file: FileChange) => boolean) => files.filter(test).length;
  const parts: [number, string][] = [
    [count((file) => file.status === 'M'), 'modified'],
    [count((file) => file.status === 'A'), 'added'],
    [count((file) => file.status === 'D'), 'deleted'],
    [count((file) => file.status === 'R' || file.status === 'C'), 'renamed'],
  ];
  return parts
    .filter(([n]) => n > 0)
    .map(([n, word]) => `${n} ${word}`)
    .join(' · ');
}

@Component({
  selector: 'app-git-commit-panel',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [GitFileList],
  template: `
    @if (loading()) {
      <p class="empty">Loading commit…</p>
    } @else if (!detail()) {
      <p class="empty">Commit not found</p>
    } @else if (detail(); as detail) {
      <div class="head">
        <span>{{ stashRef() ? stashRef() + ':' : 'commit:' }}</span>
        <button type="button" class="sha" title="Copy commit sha" (click)="actions.copy(detail.sha)">{{ detail.sha.slice(0, 7) }}</button>
        <button type="button" class="mode" (click)="view.toggleFileListMode()">{{ view.stored().fileListMode === 'path' ? 'Show as tree' : 'Show as paths' }}</button>
      </div>
      <div class="subject">{{ subject() }}</div>
      @if (body()) {
        <pre class="body">{{ body() }}</pre>
      }
      <div class="people">
        @if (avatars.pictureOf(detail.email); as picture) {
          <img class="avatar" alt="" [src]="picture" (error)="avatars.failed(detail.email)" />
        } @else {
          <span class="avatar initials">{{ initials(detail.author) }}</span>
        }
        <div>{{ detail.author }} authored {{ time(detail.authorTime) }}</div>
        @if (detail.committer !== detail.author || detail.commitTime !== detail.authorTime) {
          <div>{{ detail.committer }} committed {{ time(detail.commitTime) }}</div>
        }
      </div>
      @if (!stashRef() && detail.parents.length) {
        <div class="parents">{{ detail.parents.length === 1 ? 'parent:' : 'parents:' }}
          @for (parent of detail.parents; track parent) {
            <button type="button" class="sha" (click)="view.revealCommit(parent)">{{ parent.slice(0, 7) }}</button>
          }
        </div>
      }
      <div class="summary">{{ summary() }}</div>
      <app-git-file-list [files]="detail.files ?? []" kind="commit" [mode]="view.stored().fileListMode" [selectedPath]="view.diff()?.file?.path"
        (open)="open(detail, $event)" (menu)="actions.commitFileMenu($event.event, $event.file, detail.sha)" />
    }
  `,
  styles: `
    :host { display: block; overflow: auto; height: 100%; font-size: 12px; padding: 4px 6px; box-sizing: border-box; }
    .empty { opacity: 0.7; }
    .head { display: flex; align-items: center; gap: 6px; }
    .sha { font-family: var(--font-family-mono, monospace); border: 0; background: none; color: var(--highlight, #3d8fd6); cursor: pointer; padding: 0 2px; }
    .mode { margin-left: auto; font-size: 11px; }
    .subject { font-weight: 600; margin: 6px 0; }
    .body { white-space: pre-wrap; font-family: inherit; margin: 0 0 6px; opacity: 0.85; }
    .people, .parents, .summary { margin: 4px 0; opacity: 0.85; }
    .avatar { float: left; width: 28px; height: 28px; border-radius: 50%; margin-right: 6px; }
    .initials { display: inline-flex; align-items: center; justify-content: center; background: var(--color-blue, #4080d0); color: #fff; font-size: 11px; }
  `,
})
export class GitCommitPanel {
  readonly sha = input.required<string>();
  readonly stashRef = input<string | undefined>(undefined);
  protected readonly view = inject(GitView);
  protected readonly actions = inject(GitActions);
  protected readonly avatars = inject(GitAvatars);
  private readonly repository = inject(GitRepository);
  private readonly pacer = new LoadPacer();
  protected readonly detail = signal<CommitDetail | undefined>(undefined);
  protected readonly loading = signal(true);
  protected readonly subject = computed(() => (this.detail()?.message ?? '').split('\n')[0]);
  protected readonly body = computed(() => (this.detail()?.message ?? '').split('\n').slice(1).join('\n').trim());
  protected readonly summary = computed(() => filesSummary(this.detail() ?? {}));
  protected readonly time = (seconds: number) => timeText(seconds * 1000, Date.now());

  constructor() {
    inject(DestroyRef).onDestroy(() => this.pacer.cancel());
    effect(() => {
      const sha = this.sha();
      this.repository.key();
      untracked(() => {
        this.loading.set(true);
        this.pacer.start(() => void this.load(sha));
      });
    });
  }

  // The first letters of the first and the last word, or "?" for no name.
  protected initials(name: string): string {
    const words = name.trim().split(/\s+/).filter(Boolean);
    if (!words.length) return '?';
    return (words[0][0] + (words.length > 1 ? words[words.length - 1][0] : '')).toUpperCase();
  }

  protected open(detail: CommitDetail, file: FileChange): void {
    this.view.openDiff({ kind: 'commit', file, sha: detail.sha, parent: detail.parents[0] } satisfies DiffSource);
  }

  private async load(sha: string): Promise<void> {
    const detail = await this.repository.loadCommitDetail(sha);
    if (sha !== this.sha()) return;
    this.detail.set(detail);
    this.loading.set(false);
  }
}
