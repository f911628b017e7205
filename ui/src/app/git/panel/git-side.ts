// `app-git-side`: the git feature's side panel. It arranges the toolbar, the operation banner, the history or
// the open diff, and the detail (working tree or the selected commit) for the width it gets, and shows why
// there is no repository when there is none.

import {
  ApplicationRef,
  ChangeDetectionStrategy,
  Component,
  ComponentRef,
  computed,
  createComponent,
  DestroyRef,
  effect,
  ElementRef,
  EnvironmentInjector,
  inject,
  Injector,
  untracked,
} from '@angular/core';
import { GitActions } from '../actions/git-actions';
import { GitDiffPanel } from '../diffs/diff-panel';
import { followStatus } from '../diffs/follow-status';
import { GitRepository } from '../repository/git-repository';
import { GitCommitPanel } from './commit-panel';
import { GitView, layoutForWidth } from './git-view';
import { GitGraphComponent, ResizableColumn } from '../graph/git-graph';
import { columnsMenu } from '../actions/git-menus';
import { GitOverview } from '../repository/git-overview';
import { Worktree } from '../parsers/git-records';
import { GitAvatars } from './git-avatars';
import { GitRepositoriesPanel } from './repositories-panel';
import { GitRefsPanel } from './refs-panel';
import { GitSplitter } from './splitter';
import { GitOperationBanner, GitToolbar } from './toolbar';
import { GitPanel } from './git-panel';
import { ERROR_MESSAGES } from './wip-texts';
import { GitWipPanel } from './wip-panel';

@Component({
  selector: 'app-git-side',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [GitToolbar, GitOperationBanner, GitGraphComponent, GitWipPanel, GitCommitPanel, GitDiffPanel, GitRefsPanel, GitSplitter, GitRepositoriesPanel],
  host: {
    '[class]': 'view.layout()',
    '[style.--git-refs-width]': 'widthOf("refs")',
    '[style.--git-detail-width]': 'widthOf("detail")',
    '[style.--git-repositories-width]': 'widthOf("repositories")',
  },
  template: `
    <!-- Until the first read of a repository ends, its head and files are not known yet: no toolbar or lists. -->
    @if (!repository.shown() || repository.reading()) {
      <div class="unavailable" [attr.data-loading]="repository.loading() ? '' : null">
        @if (repository.error(); as error) {
          <p class="message">{{ errorMessage(error) }}</p>
          @if (repository.errorDetail(); as detail) {
            <pre class="detail">{{ detail }}</pre>
          }
          @if (error === 'no_repo') {
            <div class="offers">
              <button type="button" (click)="actions.init()">Initialize a repository here</button>
              <button type="button" (click)="actions.clone()">Clone a repository</button>
            </div>
          }
        } @else {
          <p class="message">{{ repository.loading() ? 'Reading repository…' : 'No terminal focused' }}</p>
        }
      </div>
    } @else {
      <app-git-toolbar (refresh)="refresh()" />
      <app-git-operation-banner />
      @if (view.compact()) {
        @if (!besideDiff && view.diff(); as diff) {
          <app-git-diff-panel class="fill" [source]="diff" (closed)="view.closeDiff()" />
        } @else {
          <app-git-wip-panel class="fill" />
        }
      } @else {
        <div class="body">
          @if (view.refsShown()) {
            <app-git-refs-panel class="refs" data-panel="refs" />
            <app-git-splitter panel="refs" grows="right" />
          }
          <div class="centre">
            @if (view.diff(); as diff) {
              <app-git-diff-panel [source]="diff" (closed)="view.closeDiff()" />
            } @else {
              <app-git-graph [selected]="selection()" [reveal]="view.reveal() ?? null" [columnWidths]="view.stored().columnWidths"
                [hiddenColumns]="view.stored().hiddenColumns" [newBranchAt]="view.newBranchAt() ?? null" [avatarUrl]="avatarUrl"
                (selectWip)="view.select({ kind: 'wip' })" (selectCommit)="view.select({ kind: 'commit', sha: $event })"
                (checkoutLabel)="actions.checkoutLabel($event)" (labelMenu)="actions.labelMenu($event.event, $event.label)"
                (commitMenu)="actions.commitMenu($event.event, $event.commit.sha, $event.commit.parents.length > 1)"
                (worktreeOpen)="actions.goToWorktree($event.path)"
                (worktreeMenu)="actions.worktreeMenu($event.event, $event.worktree, reachable($event.worktree) ? goTo($event.worktree) : undefined)"
                (createBranch)="createBranch($event.sha, $event.name)" (cancelNewBranch)="view.newBranchAt.set(undefined)"
                (columnsMenu)="columnsMenu($event)" (columnWidthChange)="columnWidth($event.column, $event.width)"
                (revealed)="view.reveal.set(undefined)" (avatarFailed)="avatars.failed($event)" />
            }
          </div>
          <app-git-splitter panel="detail" />
          <div class="detail" data-panel="detail">
            @switch (selection().kind) {
              @case ('wip') {
                <app-git-wip-panel />
              }
              @default {
                <app-git-commit-panel [sha]="selectedSha()!" [stashRef]="stashRef()" />
              }
            }
          </div>
          @if (view.layout() === 'full') {
            <app-git-splitter panel="repositories" />
            <app-git-repositories-panel class="repositories" data-panel="repositories" />
          }
        </div>
      }
    }
  `,
  styles: `
    :host { display: flex; flex-direction: column; height: 100%; min-height: 0; overflow: hidden; }
    .unavailable { padding: 12px; }
    .message { margin: 0 0 8px; }
    .detail pre, pre.detail { white-space: pre-wrap; opacity: 0.75; font-size: 12px; }
    .offers { display: flex; gap: 6px; flex-wrap: wrap; }
    .fill { flex: 1; min-height: 0; }
    .body { flex: 1; min-height: 0; display: flex; }
    /* The history keeps room of its own: the columns beside it give way down to their least widths first, and
       nothing of it is drawn over them. */
    .centre { flex: 1; min-width: 200px; min-height: 0; display: flex; flex-direction: column; overflow: hidden; }
    .centre > * { flex: 1; min-height: 0; }
    div.detail { width: var(--git-detail-width, 320px); min-width: 160px; flex: 0 1 auto; border-left: 1px solid color-mix(in srgb, var(--tint) 8%, transparent); min-height: 0; display: flex; flex-direction: column; }
    div.detail > * { flex: 1; min-height: 0; }
    .repositories { width: var(--git-repositories-width, 220px); min-width: 160px; flex: 0 1 auto; border-left: 1px solid color-mix(in srgb, var(--tint) 8%, transparent); }
    .refs { width: var(--git-refs-width, 220px); min-width: 160px; flex: 0 1 auto; border-right: 1px solid color-mix(in srgb, var(--tint) 8%, transparent); }
  `,
})
export class GitSideComponent {
  protected readonly repository = inject(GitRepository);
  protected readonly view = inject(GitView);
  protected readonly actions = inject(GitActions);
  private readonly panel = inject(GitPanel);
  protected readonly selection = this.view.selection;
  protected readonly selectedSha = computed(() => {
    const selection = this.selection();
    return selection.kind === 'wip' ? undefined : selection.sha;
  });
  protected readonly stashRef = computed(() => {
    const selection = this.selection();
    return selection.kind === 'stash' ? selection.ref : undefined;
  });

  // In the compact layout an open diff stands beside the panel, where it has room, rather than in it.
  protected readonly besideDiff = this.panel.canShowBeside();
  private readonly besideShown = computed(
    () => this.besideDiff && this.view.compact() && this.repository.shown() !== undefined && this.view.diff() !== undefined,
  );

  constructor() {
    const host = inject<ElementRef<HTMLElement>>(ElementRef).nativeElement;
    const application = inject(ApplicationRef);
    const environment = inject(EnvironmentInjector);
    const injector = inject(Injector);
    let beside: ComponentRef<GitDiffPanel> | undefined;
    effect((onCleanup) => {
      if (!this.besideShown()) return;
      untracked(() => {
        const ref = createComponent(GitDiffPanel, { environmentInjector: environment, elementInjector: injector });
        ref.setInput('source', this.view.diff()!);
        const closed = ref.instance.closed.subscribe(() => this.view.closeDiff());
        application.attachView(ref.hostView);
        beside = ref;
        this.panel.showBeside(ref.location.nativeElement as HTMLElement);
        onCleanup(() => {
          beside = undefined;
          closed.unsubscribe();
          this.panel.showBeside(undefined);
          application.detachView(ref.hostView);
          ref.destroy();
        });
      });
    });
    // The diff beside follows the chosen file.
    effect(() => {
      const diff = this.view.diff();
      if (diff && beside) untracked(() => beside?.setInput('source', diff));
    });
    if (typeof ResizeObserver !== 'undefined') {
      const observer = new ResizeObserver((entries) => {
        const width = entries[0]?.contentRect.width ?? host.clientWidth;
        if (width > 0) this.view.setLayout(layoutForWidth(width));
      });
      observer.observe(host);
      inject(DestroyRef).onDestroy(() => observer.disconnect());
    }
    effect(() => {
      const facts = {
        changeCount: this.repository.changeCount(),
        headSha: this.repository.head().sha,
        commitShas: this.repository.commits().map((commit) => commit.sha),
      };
      untracked(() => this.view.facts.set(facts));
    });
    // An open working-tree diff follows its file through status changes.
    effect(() => {
      const status = this.repository.status();
      untracked(() => {
        const diff = this.view.diff();
        if (!diff || diff.kind === 'commit') return;
        const next = followStatus(diff, status);
        if (next === undefined) this.view.closeDiff();
        else if (next !== diff) this.view.openDiff(next);
      });
    });
    this.actions.onCreateBranchHere = (sha) => {
      this.view.select({ kind: 'commit', sha });
      this.view.newBranchAt.set(sha);
    };
    this.panel.detailFiles = () => {
      if (this.selection().kind !== 'wip') return [];
      const status = this.repository.status();
      return [...status.conflicted, ...status.unstaged, ...status.untracked, ...status.staged].filter((file) => !file.isDirectory);
    };
  }

  protected readonly avatars = inject(GitAvatars);
  private readonly overview = inject(GitOverview);
  protected readonly avatarUrl = (email: string) => this.avatars.pictureOf(email);

  protected reachable(worktree: Worktree): boolean {
    return !(this.repository.here()?.isRemote ?? true) || this.overview.groups().some((group) => group.root === worktree.path);
  }

  protected goTo(worktree: Worktree): () => void {
    return () => void this.actions.goToWorktree(worktree.path);
  }

  protected createBranch(sha: string, name: string): void {
    this.view.newBranchAt.set(undefined);
    if (name.trim()) void this.actions.createBranchAt(sha, name);
  }

  protected columnsMenu(event: MouseEvent): void {
    this.actions.openMenu(
      event,
      columnsMenu(this.view.stored().hiddenColumns, (column) => this.view.toggleIn('hiddenColumns', column as never)),
    );
  }

  protected columnWidth(column: ResizableColumn, width: number | null): void {
    const widths = { ...this.view.stored().columnWidths };
    if (width === null) delete widths[column];
    else widths[column] = width;
    this.view.update({ columnWidths: widths });
  }

  protected widthOf(panel: 'refs' | 'detail' | 'repositories'): string | null {
    const width = this.view.stored().panelWidths[panel];
    return width === undefined ? null : `${width}px`;
  }

  protected errorMessage(error: string): string {
    return ERROR_MESSAGES[error] ?? error;
  }

  protected refresh(): void {
    this.repository.refresh();
    void this.overview.refreshAll(true);
  }
}
