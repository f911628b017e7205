// `app-git-wip-panel`: the changes of the working tree in their groups (conflicted, unstaged with untracked,
// staged) and the commit form.

import { ChangeDetectionStrategy, Component, computed, effect, inject, signal, untracked } from '@angular/core';
import { GitActions } from '../actions/git-actions';
import { GitCommitDraft } from '../actions/git-commit-draft';
import { FileChange } from '../parsers/git-records';
import { GitOperations } from '../operations/git-operations';
import { GitRepository } from '../repository/git-repository';
import { DiffSource } from '../diffs/git-diffs';
import { FileEvent, GitFileList } from './file-list';
import { GitView, WipGroup } from './git-view';
import { canCommit, commitButtonLabel, operationName, wipHeader } from './wip-texts';

@Component({
  selector: 'app-git-wip-panel',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [GitFileList],
  template: `
    <div class="header">
      <span class="title">{{ header() }}</span>
      <button type="button" class="mode" (click)="view.toggleFileListMode()">{{ view.stored().fileListMode === 'path' ? 'Show as tree' : 'Show as paths' }}</button>
    </div>
    @if (repository.statusCut()) {
      <p class="cut">Too many changes to show them all</p>
    }
    <div class="groups">
      @if (status().conflicted.length) {
        <section>
          <div class="group-header" (click)="view.toggleIn('closedWipGroups', 'conflicted')">
            <span> Conflicted Files ({{ status().conflicted.length }})</span>
            <button type="button" (click)="$event.stopPropagation(); actions.markResolved(paths(status().conflicted))">Mark All Resolved</button>
          </div>
          @if (!closed('conflicted')) {
            <app-git-file-list [files]="status().conflicted" kind="conflicted" [mode]="view.stored().fileListMode" [selectedPath]="selectedPath()"
              (open)="openDiff('conflicted', $event)" (primary)="actions.markResolved([$event.path])" (menu)="menu($event, 'conflicted')" />
          }
        </section>
      }
      <section>
        <div class="group-header" (click)="view.toggleIn('closedWipGroups', 'unstaged')">
          <span> Unstaged Files ({{ unstaged().length }})</span>
          <button type="button" aria-label="Discard all unstaged changes" title="Discard all unstaged changes" [disabled]="!unstaged().length"
                  (click)="$event.stopPropagation(); actions.discardAllUnstaged()">↺</button>
          <button type="button" [disabled]="!unstaged().length" (click)="$event.stopPropagation(); actions.stageAll()">{{ view.compact() ? 'Stage All' : 'Stage All Changes' }}</button>
        </div>
        @if (!closed('unstaged')) {
          <app-git-file-list [files]="unstaged()" kind="unstaged" [mode]="view.stored().fileListMode" [selectedPath]="selectedPath()"
            (open)="openDiff('unstaged', $event)" (primary)="actions.stageFiles([$event.path])" (discard)="actions.discardFile($event, $event.status === '?')"
            (folderAction)="actions.stageFiles(paths($event))" (menu)="menu($event, $event.file.status === '?' ? 'untracked' : 'unstaged')" />
        }
      </section>
      <section>
        <div class="group-header" (click)="view.toggleIn('closedWipGroups', 'staged')">
          <span>{{ repository.operation() ? 'Resolved Files' : 'Staged Files' }} ({{ status().staged.length }})</span>
          <button type="button" [disabled]="!status().staged.length" (click)="$event.stopPropagation(); actions.unstageAll()">{{ view.compact() ? 'Unstage All' : 'Unstage All Changes' }}</button>
        </div>
        @if (!closed('staged')) {
          <app-git-file-list [files]="status().staged" kind="staged" [mode]="view.stored().fileListMode" [selectedPath]="selectedPath()"
            (open)="openDiff('staged', $event)" (primary)="actions.unstageFiles([$event.path])" (folderAction)="actions.unstageFiles(paths($event))"
            (menu)="menu($event, 'staged')" />
        }
      </section>
    </div>
    <form class="commit" (submit)="commit($event)">
      <input class="summary" type="text" placeholder="Commit summary" aria-label="Commit summary" [value]="draft.summary()" (input)="draft.summary.set(summaryInput.value)" #summaryInput />
      <textarea class="description" placeholder="Description" aria-label="Description" [value]="draft.description()" (input)="draft.description.set(descriptionInput.value)" #descriptionInput></textarea>
      @if (canAmend()) {
        <label class="amend"><input type="checkbox" [checked]="draft.amending()" (change)="toggleAmend()" /> Amend previous commit </label>
      }
      <button type="submit" class="primary" [disabled]="!commitPossible()">{{ commitLabel() }}</button>
      @if (repository.operation(); as operation) {
        <button type="button" class="danger" (click)="abort()">Abort {{ operationName(operation) }}</button>
      }
    </form>
  `,
  styles: `
    :host { display: flex; flex-direction: column; min-height: 0; height: 100%; font-size: 12px; }
    .header { display: flex; align-items: center; gap: 6px; padding: 4px 6px; }
    .title { flex: 1; font-weight: 600; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
    .mode { font-size: 11px; }
    .cut { margin: 0 6px; color: var(--color-yellow, #d0b040); }
    .groups { flex: 1; overflow: auto; min-height: 0; }
    .group-header { display: flex; align-items: center; gap: 6px; padding: 3px 6px; background: color-mix(in srgb, var(--tint) 4%, transparent); cursor: pointer; }
    .group-header span { flex: 1; }
    .commit { display: flex; flex-direction: column; gap: 4px; padding: 6px; border-top: 1px solid color-mix(in srgb, var(--tint) 8%, transparent); }
    .summary, .description { font: inherit; }
    .description { min-height: 3em; resize: vertical; }
    .amend { display: flex; gap: 4px; align-items: center; }
    .primary { background: var(--highlight, #3d8fd6); color: #fff; border: 0; border-radius: 4px; padding: 4px 8px; }
    .primary:disabled { opacity: 0.5; }
    .danger { background: var(--color-red, #c04040); color: #fff; border: 0; border-radius: 4px; padding: 4px 8px; }
  `,
})
export class GitWipPanel {
  protected readonly repository = inject(GitRepository);
  protected readonly view = inject(GitView);
  protected readonly actions = inject(GitActions);
  protected readonly draft = inject(GitCommitDraft);
  private readonly operations = inject(GitOperations);
  protected readonly operationName = operationName;
  protected readonly status = this.repository.status;
  protected readonly unstaged = computed(() => [...this.status().unstaged, ...this.status().untracked]);
  protected readonly committing = signal(false);
  protected readonly selectedPath = computed(() => this.view.diff()?.file.path);
  protected readonly canAmend = computed(() => !!this.repository.head().sha && !this.repository.operation());
  protected readonly header = computed(() =>
    wipHeader({
      operation: this.repository.operation(),
      conflicted: this.status().conflicted.length,
      changes: this.repository.changeCount(),
      headBranch: this.repository.head().branch,
      headName: this.repository.headName(),
      compact: this.view.compact(),
      incoming: this.repository.incoming(),
    }),
  );
  private readonly facts = computed(() => ({
    amending: this.draft.amending(),
    operation: this.repository.operation(),
    conflicted: this.status().conflicted.length,
    staged: this.status().staged.length,
    statusCut: this.repository.statusCut(),
    summary: this.draft.summary(),
    running: this.committing(),
  }));
  protected readonly commitLabel = computed(() => commitButtonLabel(this.facts()));
  protected readonly commitPossible = computed(() => canCommit(this.facts()));

  constructor() {
    effect(() => {
      const key = this.repository.key();
      untracked(() => this.draft.follow(key));
    });
    effect(() => {
      const message = this.repository.incoming()?.message;
      untracked(() => this.draft.offerPrepared(message));
    });
    effect(() => {
      if (!this.canAmend()) untracked(() => this.draft.stopAmend());
    });
  }

  protected closed(group: WipGroup): boolean {
    return this.view.stored().closedWipGroups.includes(group);
  }

  protected paths(files: readonly FileChange[]): string[] {
    return files.map((file) => file.path);
  }

  protected openDiff(kind: 'conflicted' | 'unstaged' | 'staged', file: FileChange): void {
    this.view.openDiff({ kind, file } satisfies DiffSource);
  }

  protected menu(event: FileEvent, group: 'conflicted' | 'staged' | 'unstaged' | 'untracked'): void {
    this.actions.workingFileMenu(event.event, event.file, group);
  }

  protected async toggleAmend(): Promise<void> {
    if (this.draft.amending()) {
      this.draft.stopAmend();
      return;
    }
    const sha = this.repository.head().sha;
    if (!sha) return;
    const message = await this.repository.loadCommitMessage(sha);
    if (message !== undefined) this.draft.startAmend(message);
  }

  protected async commit(event: Event): Promise<void> {
    event.preventDefault();
    if (!this.commitPossible()) return;
    this.committing.set(true);
    try {
      if (await this.actions.commit()) this.view.closeDiff();
    } finally {
      this.committing.set(false);
    }
  }

  protected abort(): void {
    const operation = this.repository.operation();
    const set = this.operations.here();
    if (operation && set) void set.abortOperation(operation);
  }
}
