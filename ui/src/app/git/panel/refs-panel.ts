// `app-git-refs-panel`: the references of the repository: local and remote branches, worktrees, stashes and
// tags, each section closable, with a filter; clicks reveal commits, double clicks check out or apply, and
// every row has its menu.

import { ChangeDetectionStrategy, Component, computed, DestroyRef, inject, signal } from '@angular/core';
import { GitActions, isDefaultBranch } from '../actions/git-actions';
import { folderName } from '../actions/git-dialog-forms';
import { item } from '../actions/git-menus';
import { GitAccess } from '../credentials/git-access';
import { GitOperations } from '../operations/git-operations';
import { LocalBranch, RemoteBranch, Stash } from '../parsers/git-records';
import { GitRepository } from '../repository/git-repository';
import { GitView, RefsSection } from './git-view';
import { BranchSort, markAfterClick, matchesFilter, nextSort, sortBranches, sortTooltip } from './refs-order';

@Component({
  selector: 'app-git-refs-panel',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <input class="filter" type="text" placeholder="Filter" aria-label="Filter" [value]="view.refsFilter()" #filter
           (input)="view.refsFilter.set(filter.value)" (keydown.escape)="clearFilter($event)" />
    @if (repository.refsCut()) {
      <p class="cut">Too many branches and tags to show them all</p>
    }
    <div class="sections">
      <div class="section-header" (click)="toggle('local')">
        <span> Local </span><span class="count">{{ locals().length }}</span>
        <button type="button" class="sort" [title]="tooltip(localSort())" (click)="$event.stopPropagation(); localSort.set(next(localSort()))">⇅</button>
      </div>
      @if (!closed('local')) {
        @for (branch of locals(); track branch.name) {
          <div class="row" [class.marked]="view.localMarks().has(branch.name)" (click)="clickLocal(branch, $event)"
               (dblclick)="checkoutLocal(branch)" (contextmenu)="localMenu(branch, $event)">
            <span class="check" [title]="branch.name === head() ? 'Checked out' : ''">{{ branch.name === head() ? '✓' : '' }}</span>
            <span class="name">{{ branch.name }}</span>
            @if (branch.worktree) {
              <span class="marker" [title]="'Checked out in worktree ' + folder(branch.worktree)">⧉</span>
            }
            @if (branch.upstreamGone) {
              <span class="gone" title="The upstream branch was deleted">gone</span>
            }
            @if (branch.behind) {
              <span class="count">{{ branch.behind }} behind</span>
            }
            @if (branch.ahead) {
              <span class="count">{{ branch.ahead }} ahead</span>
            }
          </div>
        }
      }
      <div class="section-header" (click)="toggle('remote')">
        <span> Remote </span>
        <button type="button" class="sort" [title]="tooltip(remoteSort())" (click)="$event.stopPropagation(); remoteSort.set(next(remoteSort()))">⇅</button>
        <button type="button" (click)="$event.stopPropagation(); actions.addRemote()">Add a remote</button>
      </div>
      @if (!closed('remote')) {
        @for (remote of remotes(); track remote.name) {
          <div class="row remote" [title]="remote.url" (click)="toggleRemote(remote.name)" (contextmenu)="remoteMenu(remote, $event)">
            <span class="chevron">{{ collapsedRemotes().has(remote.name) ? '▸' : '▾' }}</span><span class="name">{{ remote.name }}</span>
          </div>
          @if (!collapsedRemotes().has(remote.name)) {
            @for (branch of remote.branches; track branch.name) {
              <div class="row nested" [class.marked]="view.remoteMarks().has(branch.name)" (click)="clickRemote(branch, $event)"
                   (dblclick)="checkoutRemote(branch)" (contextmenu)="remoteBranchMenu(branch, $event)">
                <span class="name">{{ branch.shortName }}</span>
              </div>
            }
          }
        }
      }
      @if (repository.worktrees().length > 1) {
        <div class="section-header" (click)="toggle('worktrees')">
          <span>Worktrees</span>
          @if (hasPrunable()) {
            <button type="button" (click)="$event.stopPropagation(); prune()">Forget worktrees whose folder is gone</button>
          }
          <span class="count">{{ worktrees().length }}</span>
        </div>
        @if (!closed('worktrees')) {
          @for (worktree of worktrees(); track worktree.path) {
            <div class="row" (click)="worktree.head && view.revealCommit(worktree.head)" (contextmenu)="actions.worktreeMenu($event, worktree, undefined)">
              @if (worktree.isCurrent) {
                <span class="marker" title="Shown here">●</span>
              }
              <span class="name">{{ folder(worktree.path) }}</span>
              <span class="count">{{ worktree.branch ?? worktree.head?.slice(0, 7) }}</span>
              @if (worktree.locked) {
                <span class="count">Locked</span>
              }
              @if (worktree.prunable) {
                <span class="gone" title="Its folder is gone">gone</span>
              }
            </div>
          }
        }
      }
      <div class="section-header" (click)="toggle('stashes')"><span> Stashes </span><span class="count">{{ stashes().length }}</span></div>
      @if (!closed('stashes')) {
        @for (stash of stashes(); track stash.ref) {
          <div class="row" (click)="selectStash(stash)" (dblclick)="applyStash(stash)" (contextmenu)="actions.stashMenu($event, stash)">
            <span class="name">{{ stash.message }}</span>
          </div>
        }
      }
      <div class="section-header" (click)="toggle('tags')"><span> Tags </span><span class="count">{{ tags().length }}</span></div>
      @if (!closed('tags')) {
        @for (tag of tags(); track tag.name) {
          <div class="row" (click)="view.revealCommit(tag.sha)" (contextmenu)="actions.tagMenu($event, tag)"><span class="name">{{ tag.name }}</span></div>
        }
      }
    </div>
  `,
  styles: `
    :host { display: flex; flex-direction: column; min-height: 0; height: 100%; font-size: 12px; }
    .filter { margin: 4px 6px; font: inherit; }
    .cut { margin: 0 6px; color: var(--color-yellow, #d0b040); }
    .sections { flex: 1; overflow: auto; }
    .section-header { display: flex; align-items: center; gap: 6px; padding: 3px 6px; background: color-mix(in srgb, var(--tint) 4%, transparent); cursor: pointer; font-weight: 600; }
    .section-header span:first-child { flex: 1; }
    .row { display: flex; align-items: center; gap: 6px; padding: 1px 6px; cursor: pointer; white-space: nowrap; }
    .row:hover { background: color-mix(in srgb, var(--tint) 5%, transparent); }
    .row.marked { background: color-mix(in srgb, var(--highlight, #3d8fd6) 30%, transparent); }
    .nested { padding-left: 20px; }
    .check { width: 1em; }
    .name { flex: 1; overflow: hidden; text-overflow: ellipsis; }
    .count { opacity: 0.6; }
    .gone { color: var(--color-red, #c04040); }
    .sort { border: 0; background: none; color: inherit; cursor: pointer; }
  `,
})
export class GitRefsPanel {
  protected readonly repository = inject(GitRepository);
  protected readonly view = inject(GitView);
  protected readonly actions = inject(GitActions);
  private readonly access = inject(GitAccess);
  private readonly operations = inject(GitOperations);
  protected readonly localSort = signal<BranchSort>('newest');
  protected readonly remoteSort = signal<BranchSort>('newest');
  protected readonly collapsedRemotes = signal<ReadonlySet<string>>(new Set());
  protected readonly head = computed(() => this.repository.head().branch);
  protected readonly next = nextSort;
  protected readonly tooltip = sortTooltip;
  protected readonly folder = folderName;
  private localAnchor?: string;
  private remoteAnchor?: string;
  private readonly filter = computed(() => this.view.refsFilter());
  private readonly defaults = computed(() => this.repository.refs().defaultBranches);
  protected readonly locals = computed(() =>
    sortBranches(
      this.repository.refs().branches.filter((branch) => matchesFilter(this.filter(), branch.name)),
      this.localSort(),
      (branch) => isDefaultBranch(branch.name, this.defaults()),
    ),
  );
  protected readonly remotes = computed(() => {
    const branches = sortBranches(
      this.repository.refs().remoteBranches.filter((branch) => matchesFilter(this.filter(), branch.name)),
      this.remoteSort(),
      (branch) => isDefaultBranch(branch.shortName, this.defaults()),
    );
    return this.repository
      .remotes()
      .map((remote) => ({ ...remote, branches: branches.filter((branch) => branch.remote === remote.name) }))
      .filter((remote) => !this.filter().trim() || remote.branches.length > 0);
  });
  protected readonly worktrees = computed(() => this.repository.worktrees().filter((w) => matchesFilter(this.filter(), w.path, w.branch)));
  protected readonly hasPrunable = computed(() => this.repository.worktrees().some((w) => w.prunable));
  protected readonly stashes = computed(() => this.repository.stashes().filter((s) => matchesFilter(this.filter(), s.message)));
  protected readonly tags = computed(() => this.repository.refs().tags.filter((t) => matchesFilter(this.filter(), t.name)));

  constructor() {
    inject(DestroyRef).onDestroy(() => this.view.refsFilter.set(''));
  }

  protected closed(section: RefsSection): boolean {
    return this.view.stored().closedSections.includes(section);
  }

  protected toggle(section: RefsSection): void {
    this.view.toggleIn('closedSections', section);
  }

  protected clearFilter(event: Event): void {
    if (!this.view.refsFilter()) return;
    event.stopPropagation();
    this.view.refsFilter.set('');
  }

  protected toggleRemote(name: string): void {
    const next = new Set(this.collapsedRemotes());
    if (next.has(name)) next.delete(name);
    else next.add(name);
    this.collapsedRemotes.set(next);
  }

  protected clickLocal(branch: LocalBranch, event: MouseEvent): void {
    const state = markAfterClick(
      this.locals().map((b) => b.name),
      this.view.localMarks(),
      this.localAnchor,
      branch.name,
      {
        shift: event.shiftKey,
        toggle: event.ctrlKey || event.metaKey,
      },
    );
    this.localAnchor = state.anchor;
    this.view.localMarks.set(state.marks);
    if (!event.shiftKey && !event.ctrlKey && !event.metaKey) this.view.revealCommit(branch.sha);
  }

  protected clickRemote(branch: RemoteBranch, event: MouseEvent): void {
    const names = this.remotes().flatMap((remote) => remote.branches.map((b) => b.name));
    const state = markAfterClick(names, this.view.remoteMarks(), this.remoteAnchor, branch.name, {
      shift: event.shiftKey,
      toggle: event.ctrlKey || event.metaKey,
    });
    this.remoteAnchor = state.anchor;
    this.view.remoteMarks.set(state.marks);
    if (!event.shiftKey && !event.ctrlKey && !event.metaKey) this.view.revealCommit(branch.sha);
  }

  protected checkoutLocal(branch: LocalBranch): void {
    const set = this.operations.here();
    if (set && branch.name !== this.head() && !branch.worktree) void set.checkout(branch.name);
  }

  protected checkoutRemote(branch: RemoteBranch): void {
    const set = this.operations.here();
    const local = this.repository.refs().branches.find((b) => b.name === branch.shortName);
    if (set && !local?.worktree) void set.checkoutRemote(branch);
  }

  protected localMenu(branch: LocalBranch, event: MouseEvent): void {
    const marks = this.view.localMarks();
    if (marks.size > 1 && marks.has(branch.name)) {
      this.actions.openMenu(event, [
        item(`Delete ${marks.size} branches`, () => {
          this.view.localMarks.set(new Set());
          void this.actions.deleteLocalBranches([...marks]);
        }),
      ]);
      return;
    }
    this.actions.localBranchMenu(event, branch);
  }

  protected remoteBranchMenu(branch: RemoteBranch, event: MouseEvent): void {
    const marks = this.view.remoteMarks();
    if (marks.size > 1 && marks.has(branch.name)) {
      this.actions.openMenu(event, [
        item(`Delete ${marks.size} branches`, () => {
          this.view.remoteMarks.set(new Set());
          void this.actions.deleteRemoteBranchesOf([...marks]);
        }),
      ]);
      return;
    }
    this.actions.remoteBranchMenu(event, branch);
  }

  protected remoteMenu(remote: { name: string; url: string }, event: MouseEvent): void {
    const place = this.repository.here();
    this.actions.remoteMenu(event, remote, () => {
      if (!place) return;
      void this.access.open(remote.url, place, { afterSignIn: () => void this.operations.at(place).fetch(remote.name) });
    });
  }

  protected selectStash(stash: Stash): void {
    this.view.select({ kind: 'stash', sha: stash.sha, ref: stash.ref });
  }

  protected applyStash(stash: Stash): void {
    void this.operations.here()?.applyStash(stash.ref);
  }

  protected prune(): void {
    void this.operations.here()?.pruneWorktrees();
  }
}
