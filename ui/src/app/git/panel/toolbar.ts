// `app-git-toolbar`: the references toggle, the repository and head names, pull (with its options), push,
// branch, stash, pop, clone and refresh; and `app-git-operation-banner` while a merge, rebase, cherry-pick or
// revert waits for the user.

import { ChangeDetectionStrategy, Component, computed, inject, output } from '@angular/core';
import { Spinner } from '../../shared/small-controls';
import { GitActions } from '../actions/git-actions';
import { folderName } from '../actions/git-dialog-forms';
import { pullOptionsMenu } from '../actions/git-menus';
import { GitOperations } from '../operations/git-operations';
import { GitRepository } from '../repository/git-repository';
import { DiffSource } from '../diffs/git-diffs';
import { GitView } from './git-view';
import { bannerText, stashTooltip } from './wip-texts';

@Component({
  selector: 'app-git-toolbar',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [Spinner],
  template: `
    @if (!view.compact()) {
      <button type="button" aria-label="Toggle branches panel" title="Toggle branches panel" (click)="view.toggleRefs()">☰</button>
      <span class="repo" [title]="repository.root() ?? ''">{{ repoName() }}</span>
      <span class="head">{{ repository.headName() }}</span>
    }
    <span class="spacer"></span>
    <button type="button" [disabled]="detached() || !!busy()" [title]="pullTooltip()" (click)="actions.pull(view.stored().pullMode)">
      @if (busy()?.kind === 'pull') {<app-spinner />} {{ view.stored().pullMode === 'fetch' ? 'Fetch' : 'Pull' }}</button>
    <button type="button" aria-label="Pull options" title="Pull options" [disabled]="!!busy()" (click)="pullOptions($event)">▾</button>
    <button type="button" [disabled]="detached() || !!busy()" [title]="pushTooltip()" (click)="actions.pushCurrent()">
      @if (busy()?.kind === 'push') {<app-spinner />} Push</button>
    @if (!view.compact()) {
      <button type="button" [disabled]="!repository.head().sha" title="Create a branch at HEAD" (click)="newBranch()">Branch</button>
      <button type="button" [disabled]="repository.changeCount() === 0" [title]="stashTip()" (click)="actions.stash()">Stash</button>
      <button type="button" [disabled]="!repository.stashes().length" title="Pop Stash" (click)="actions.popLatestStash()">Pop</button>
      <button type="button" aria-label="Clone a repository" title="Clone a repository" [disabled]="busy()?.kind === 'clone'" (click)="actions.clone()">
        @if (busy()?.kind === 'clone') {<app-spinner />} ⤓</button>
    }
    <button type="button" aria-label="Refresh" title="Refresh" [disabled]="repository.loading()" (click)="refresh.emit()">
      @if (repository.loading()) {<app-spinner />} @else {⟳}</button>
  `,
  styles: `
    :host { display: flex; align-items: center; gap: 4px; padding: 4px 6px; border-bottom: 1px solid color-mix(in srgb, var(--tint) 8%, transparent); font-size: 12px; flex-wrap: wrap; }
    .repo { font-weight: 600; }
    .head { opacity: 0.75; }
    .spacer { flex: 1; }
    button { display: inline-flex; align-items: center; gap: 4px; }
  `,
})
export class GitToolbar {
  readonly refresh = output<void>();
  protected readonly repository = inject(GitRepository);
  protected readonly view = inject(GitView);
  protected readonly actions = inject(GitActions);
  private readonly operations = inject(GitOperations);
  protected readonly busy = this.operations.busy;
  protected readonly repoName = computed(() => folderName(this.repository.root() ?? ''));
  protected readonly detached = computed(() => !this.repository.head().branch);
  protected readonly pullTooltip = computed(() => {
    if (this.detached()) return 'Pull is not available in a detached HEAD state';
    const upstream = this.repository.currentBranch()?.upstream;
    return upstream ? `Pull from ${upstream}` : 'No upstream set';
  });
  protected readonly pushTooltip = computed(() => {
    if (this.detached()) return 'Push is not available in a detached HEAD state';
    const upstream = this.repository.currentBranch()?.upstream;
    return upstream ? `Push to ${upstream}` : 'Publish this branch';
  });
  protected readonly stashTip = computed(() => stashTooltip(this.actions.stashName()));

  protected pullOptions(event: MouseEvent): void {
    this.actions.openMenu(
      event,
      pullOptionsMenu(this.view.stored().pullMode, (mode) => {
        this.view.update({ pullMode: mode });
        void this.actions.pull(mode);
      }),
    );
  }

  protected newBranch(): void {
    const sha = this.repository.head().sha;
    if (!sha) return;
    this.view.select({ kind: 'commit', sha });
    this.view.newBranchAt.set(sha);
  }
}

@Component({
  selector: 'app-git-operation-banner',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    @if (repository.operation(); as operation) {
      <span class="text">{{ text() }}</span>
      @if (conflicted().length) {
        <button type="button" (click)="viewConflicts()">View Conflicts</button>
      }
      <button type="button" (click)="run('abort')">Abort</button>
      @if (operation === 'rebase' || operation === 'cherry-pick') {
        <button type="button" (click)="run('skip')">Skip Commit</button>
      }
      <button type="button" class="primary" [disabled]="conflicted().length > 0" (click)="run('continue')">Continue</button>
    }
  `,
  styles: `
    :host { display: flex; align-items: center; gap: 6px; padding: 0 6px; font-size: 12px; background: color-mix(in srgb, var(--color-yellow, #d0b040) 18%, transparent); }
    :host:empty { display: none; }
    .text { flex: 1; padding: 4px 0; }
    .primary { background: var(--highlight, #3d8fd6); color: #fff; border: 0; border-radius: 4px; padding: 2px 8px; }
    .primary:disabled { opacity: 0.5; }
  `,
})
export class GitOperationBanner {
  protected readonly repository = inject(GitRepository);
  private readonly view = inject(GitView);
  private readonly operations = inject(GitOperations);
  protected readonly conflicted = computed(() => this.repository.status().conflicted);
  protected readonly text = computed(() => bannerText(this.repository.operation()!, this.conflicted().length));

  protected viewConflicts(): void {
    const first = this.conflicted()[0];
    if (!first) return;
    this.view.select({ kind: 'wip' });
    this.view.openDiff({ kind: 'conflicted', file: first } satisfies DiffSource);
  }

  protected run(what: 'abort' | 'skip' | 'continue'): void {
    const operation = this.repository.operation();
    const set = this.operations.here();
    if (!operation || !set) return;
    if (what === 'abort') void set.abortOperation(operation);
    else if (what === 'skip') void set.skipCommit(operation);
    else void set.continueOperation(operation);
  }
}
