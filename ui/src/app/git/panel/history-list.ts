// `app-git-history`: the centre of the git panel until the drawn history graph takes its place: the
// work-in-progress row and the commits, newest first, with their labels; a click selects, the context menu is
// the commit menu, and a new branch is named in place.

import { ChangeDetectionStrategy, Component, computed, effect, ElementRef, inject, untracked, viewChild } from '@angular/core';
import { GitActions } from '../actions/git-actions';
import { GitRepository } from '../repository/git-repository';
import { GitView } from './git-view';
import { timeText } from './time-text';

@Component({
  selector: 'app-git-history',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    @if (repository.logError(); as error) {
      <p class="error">Commit graph could not be read: {{ error }}</p>
    }
    <div class="rows" role="listbox" aria-label="History">
      @if (view.wipVisible()) {
        <div class="row wip" role="option" [class.selected]="selection().kind === 'wip'" [attr.aria-selected]="selection().kind === 'wip'"
             (click)="view.select({ kind: 'wip' })">
          <span class="subject">{{ wipText() }}</span>
        </div>
      }
      @for (commit of repository.commits(); track commit.sha) {
        <div class="row" role="option" [attr.data-sha]="commit.sha" [class.selected]="isSelected(commit.sha)" [attr.aria-selected]="isSelected(commit.sha)"
             (click)="view.select({ kind: 'commit', sha: commit.sha })" (contextmenu)="actions.commitMenu($event, commit.sha, commit.parents.length > 1)">
          <span class="refs">
            @if (view.newBranchAt() === commit.sha) {
              <input #branchName class="new-branch" type="text" placeholder="enter branch name"
                     (keydown.enter)="createBranch(commit.sha, branchName.value)" (keydown.escape)="view.newBranchAt.set(undefined)"
                     (blur)="view.newBranchAt.set(undefined)" (click)="$event.stopPropagation()" />
            } @else {
              @for (label of labels().get(commit.sha) ?? []; track label.kind + label.name) {
                <span class="label" [class]="label.kind" [class.head]="label.kind === 'branch' && label.isHead">{{ label.name }}</span>
              }
            }
          </span>
          <span class="subject" [class.merge]="commit.parents.length > 1">{{ commit.subject }}</span>
          <span class="author">{{ commit.author }}</span>
          <span class="date">{{ time(commit.timestamp) }}</span>
          <span class="sha">{{ commit.sha.slice(0, 7) }}</span>
        </div>
      }
      @if (repository.hasMoreCommits()) {
        <button type="button" class="more" (click)="repository.loadMoreCommits()">Load more commits</button>
      }
    </div>
  `,
  styles: `
    :host { display: block; overflow: auto; height: 100%; font-size: 12px; }
    .error { color: var(--color-error, #e06060); margin: 4px 6px; }
    .row { display: flex; gap: 8px; align-items: center; height: 28px; padding: 0 6px; cursor: pointer; white-space: nowrap; }
    .row:hover { background: #ffffff0a; }
    .row.selected { background: color-mix(in srgb, var(--highlight, #3d8fd6) 30%, transparent); }
    .wip .subject { font-style: italic; }
    .refs { width: 144px; flex: none; overflow: hidden; display: flex; gap: 3px; }
    .label { padding: 0 4px; border-radius: 3px; background: #ffffff1a; overflow: hidden; text-overflow: ellipsis; }
    .label.head { background: color-mix(in srgb, var(--color-blue, #4080d0) 50%, transparent); }
    .label.tag { background: color-mix(in srgb, var(--color-yellow, #d0b040) 35%, transparent); }
    .subject { flex: 1; min-width: 6rem; overflow: hidden; text-overflow: ellipsis; }
    .subject.merge { opacity: 0.6; }
    .author { width: 128px; flex: none; overflow: hidden; text-overflow: ellipsis; opacity: 0.8; }
    .date { width: 152px; flex: none; opacity: 0.7; }
    .sha { width: 72px; flex: none; font-family: var(--font-family-mono, monospace); opacity: 0.7; }
    .new-branch { width: 100%; font: inherit; }
    .more { margin: 6px; }
  `,
})
export class GitHistoryList {
  protected readonly repository = inject(GitRepository);
  protected readonly view = inject(GitView);
  protected readonly actions = inject(GitActions);
  protected readonly labels = this.repository.labels;
  protected readonly selection = this.view.selection;
  private readonly branchInput = viewChild<ElementRef<HTMLInputElement>>('branchName');
  protected readonly wipText = computed(() => {
    const count = this.repository.changeCount();
    return count === 0
      ? 'Work in progress nothing to commit '
      : `Work in progress ${count} uncommitted ${count === 1 ? 'change' : 'changes'}`;
  });
  protected readonly time = (seconds: number) => timeText(seconds * 1000, Date.now());

  constructor() {
    this.actions.onCreateBranchHere = (sha) => {
      this.view.select({ kind: 'commit', sha });
      this.view.newBranchAt.set(sha);
    };
    effect(() => {
      const field = this.branchInput()?.nativeElement;
      if (field) untracked(() => field.focus());
    });
    effect(() => {
      const sha = this.view.reveal();
      if (!sha) return;
      untracked(() => {
        document.querySelector(`app-git-history [data-sha="${sha}"]`)?.scrollIntoView({ block: 'center' });
        this.view.reveal.set(undefined);
      });
    });
  }

  protected isSelected(sha: string): boolean {
    const selection = this.selection();
    return selection.kind !== 'wip' && selection.sha === sha;
  }

  protected createBranch(sha: string, name: string): void {
    this.view.newBranchAt.set(undefined);
    if (name.trim()) void this.actions.createBranchAt(sha, name);
  }
}
