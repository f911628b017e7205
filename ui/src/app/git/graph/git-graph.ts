// `app-git-graph`: the history in the centre of the git panel. One row per commit of all branches, remote
// branches and tags with the lane graph, the reference labels and the message, author, date and sha columns;
// above them the work-in-progress rows of this working tree and of other worktrees. The list renders
// virtually and asks for more history near its end.
//
// The component reads the repository state itself; what the user chose to see (selection, column widths and
// hidden columns, a branch being named, a commit to reveal) comes in from the panel's view state, and
// everything the user asks for (menus, checkouts, new branches, widths) goes out as events.

import { CdkVirtualScrollViewport, ScrollingModule } from '@angular/cdk/scrolling';
import {
  afterRenderEffect,
  ChangeDetectionStrategy,
  Component,
  computed,
  DestroyRef,
  ElementRef,
  inject,
  input,
  output,
  signal,
  viewChild,
} from '@angular/core';
import { mdiCloudOutline, mdiCog, mdiFileTreeOutline, mdiLaptop, mdiTagOutline } from '@mdi/js';
import { Tooltip } from '../../shared/tooltip';
import { Commit, Worktree } from '../parsers/git-records';
import { GitRepository } from '../repository/git-repository';
import { RefLabel } from '../repository/git-state';
import {
  AVATAR_RADIUS,
  clampColumnWidth,
  commitTimeText,
  DEFAULT_COLUMN_WIDTHS,
  fullHeightPath,
  graphColumnWidth,
  initialsOf,
  laneX,
  linkPath,
  LOAD_MORE_WITHIN,
  MAX_BUFFER_PX,
  MERGE_DOT_RADIUS,
  MIN_BUFFER_PX,
  ownWipText,
  ROW_HEIGHT,
  segmentPath,
  worktreeWipText,
} from './graph-drawing';
import { GraphItem, graphItems, laneColor, layoutWip, WorktreeWip } from './graph-layout';

export type GraphColumn = 'refs' | 'graph' | 'message' | 'author' | 'date' | 'sha';
export type ResizableColumn = Exclude<GraphColumn, 'message'>;

export type GraphSelection = { kind: 'wip' } | { kind: 'commit'; sha: string } | { kind: 'stash'; sha: string; ref: string } | null;

export const COLUMN_TITLES: Record<GraphColumn, string> = {
  refs: 'Branch / Tag',
  graph: 'Graph',
  message: 'Commit Message',
  author: 'Author',
  date: 'Date / Time',
  sha: 'SHA',
};

const LABEL_ICONS = { branch: mdiLaptop, remote: mdiCloudOutline, tag: mdiTagOutline } as const;
const HOVER_HIDE_MS = 150;
const FOCUS_FRAMES = 10;

export interface LabelEvent {
  label: RefLabel;
  sha: string;
  event: MouseEvent;
}

function folderName(path: string): string {
  const parts = path.replace(/\\/g, '/').replace(/\/+$/, '').split('/');
  return parts[parts.length - 1] || path;
}

@Component({
  selector: 'app-git-graph',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [ScrollingModule, Tooltip],
  template: `
    @if (repository.logError(); as logError) {
      <div class="log-error" role="alert">Commit graph could not be read: {{ logError }}</div>
    }
    <div class="header" role="row" (contextmenu)="onColumnsMenu($event)" [style.grid-template-columns]="gridColumns()">
      @for (column of visibleColumns(); track column) {
        <div class="head-cell" [class]="'col-' + column" role="columnheader">
          <span class="title">{{ titles[column] }}</span>
          @if (column !== 'message') {
            <span
              class="resizer"
              (pointerdown)="startResize($event, column)"
              (dblclick)="columnWidthChange.emit({ column, width: null })"
            ></span>
          }
        </div>
      }
      <button type="button" class="gear" aria-label="Column settings" appTooltip="Column settings" (click)="onColumnsMenu($event)">
        <svg viewBox="0 0 24 24" width="14" height="14" aria-hidden="true"><path [attr.d]="icons.cog" /></svg>
      </button>
    </div>
    <cdk-virtual-scroll-viewport
      class="rows"
      [itemSize]="rowHeight"
      [minBufferPx]="minBuffer"
      [maxBufferPx]="maxBuffer"
      (scrolledIndexChange)="onScrolled()"
    >
      <div
        *cdkVirtualFor="let item of items(); trackBy: trackItem"
        class="row"
        role="row"
        [class.selected]="isSelected(item)"
        [class.wip]="item.kind !== 'commit'"
        [style.grid-template-columns]="gridColumns()"
        [style.height.px]="rowHeight"
        (click)="onClick(item)"
        (dblclick)="onDoubleClick(item)"
        (contextmenu)="onRowMenu($event, item)"
        (pointerenter)="hoverRow(item)"
        (pointerleave)="leaveRow()"
      >
        @for (column of visibleColumns(); track column) {
          @switch (column) {
            @case ('refs') {
              <div class="cell col-refs">
                @if (item.kind === 'commit') {
                  @if (newBranchAt() === item.commit.sha) {
                    <input
                      #branchName
                      class="new-branch"
                      placeholder="enter branch name"
                      (keydown.enter)="createAt(item.commit.sha, branchName.value)"
                      (keydown.escape)="cancelNewBranch.emit()"
                      (blur)="cancelNewBranch.emit()"
                      (click)="$event.stopPropagation()"
                    />
                  } @else if (item.labels.length > 0) {
                    <span
                      class="label"
                      [class]="'label kind-' + item.labels[0].kind"
                      [class.head]="isHeadLabel(item.labels[0])"
                      (dblclick)="onLabelDoubleClick($event, item.labels[0])"
                      (contextmenu)="onLabelMenu($event, item.labels[0], item.commit.sha)"
                    >
                      <svg viewBox="0 0 24 24" width="12" height="12" aria-hidden="true"><path [attr.d]="labelIcon(item.labels[0])" /></svg>
                      <span class="name">{{ item.labels[0].name }}</span>
                      @if (remotesOf(item.labels[0]); as remotes) {
                        <span class="marker" [appTooltip]="remotes">
                          <svg viewBox="0 0 24 24" width="11" height="11" aria-hidden="true"><path [attr.d]="icons.cloud" /></svg>
                        </span>
                      }
                      @if (worktreeNote(item.labels[0]); as note) {
                        <span class="marker" [appTooltip]="note">
                          <svg viewBox="0 0 24 24" width="11" height="11" aria-hidden="true"><path [attr.d]="icons.worktree" /></svg>
                        </span>
                      }
                    </span>
                    @if (item.labels.length > 1) {
                      <span class="more">+{{ item.labels.length - 1 }}</span>
                    }
                    @if (hovered() === item.key && item.labels.length > 1) {
                      <div class="label-stack" (pointerenter)="keepHover()" (pointerleave)="leaveRow()">
                        @for (label of item.labels; track label.kind + label.name) {
                          <span
                            [class]="'label kind-' + label.kind"
                            (dblclick)="onLabelDoubleClick($event, label)"
                            (contextmenu)="onLabelMenu($event, label, item.commit.sha)"
                          >
                            <svg viewBox="0 0 24 24" width="12" height="12" aria-hidden="true"><path [attr.d]="labelIcon(label)" /></svg>
                            <span class="name">{{ label.name }}</span>
                          </span>
                        }
                      </div>
                    }
                  }
                }
              </div>
            }
            @case ('graph') {
              <div class="cell col-graph">
                <svg class="lanes" [attr.width]="graphWidth()" [attr.height]="rowHeight" aria-hidden="true">
                  @if (item.kind === 'commit') {
                    @for (segment of item.row.segments; track $index) {
                      <path class="segment" [attr.d]="path(segment)" [attr.stroke]="colour(segment.color)" />
                    }
                    @for (line of item.links; track $index) {
                      <path class="link" [attr.d]="link(line)" />
                    }
                    @if (item.commit.parents.length > 1) {
                      <circle [attr.cx]="x(item.row.lane)" [attr.cy]="half" [attr.r]="mergeRadius" [attr.fill]="colour(item.row.color)">
                        <title>{{ authorTip(item.commit) }}</title>
                      </circle>
                    } @else {
                      @if (avatarUrl()(item.commit.email); as url) {
                        <clipPath [attr.id]="'avatar-' + item.key">
                          <circle [attr.cx]="x(item.row.lane)" [attr.cy]="half" [attr.r]="avatarRadius" />
                        </clipPath>
                        <image
                          [attr.href]="url"
                          [attr.x]="x(item.row.lane) - avatarRadius"
                          [attr.y]="half - avatarRadius"
                          [attr.width]="avatarRadius * 2"
                          [attr.height]="avatarRadius * 2"
                          [attr.clip-path]="'url(#avatar-' + item.key + ')'"
                          (error)="avatarFailed.emit(item.commit.email)"
                        />
                        <circle class="ring" [attr.cx]="x(item.row.lane)" [attr.cy]="half" [attr.r]="avatarRadius" [attr.stroke]="colour(item.row.color)">
                          <title>{{ authorTip(item.commit) }}</title>
                        </circle>
                      } @else {
                        <circle [attr.cx]="x(item.row.lane)" [attr.cy]="half" [attr.r]="avatarRadius" [attr.fill]="colour(item.row.color)">
                          <title>{{ authorTip(item.commit) }}</title>
                        </circle>
                        <text class="initials" [attr.x]="x(item.row.lane)" [attr.y]="half">{{ initials(item.commit.author) }}</text>
                      }
                    }
                  } @else {
                    @for (line of item.slot.through; track $index) {
                      <path class="segment" [attr.d]="full(line.lane)" [attr.stroke]="colour(line.color)" />
                    }
                    @for (lane of item.slot.passing; track $index) {
                      <path class="link" [attr.d]="full(lane)" />
                    }
                    @if (item.slot.linked) {
                      <path class="link" [attr.d]="below(item.slot.lane)" />
                    }
                    <circle class="wip-node" [attr.cx]="x(item.slot.lane)" [attr.cy]="half" [attr.r]="avatarRadius" />
                  }
                </svg>
              </div>
            }
            @case ('message') {
              <div class="cell col-message">
                @switch (item.kind) {
                  @case ('wip') {
                    <span class="wip-text">{{ ownText() }}</span>
                  }
                  @case ('worktree-wip') {
                    <span class="wip-text" [appTooltip]="item.wip.worktree.path">{{ worktreeText(item.wip) }}</span>
                  }
                  @case ('commit') {
                    <span class="subject" [class.merge]="item.commit.parents.length > 1">{{ item.commit.subject }}</span>
                  }
                }
              </div>
            }
            @case ('author') {
              <div class="cell col-author">{{ item.kind === 'commit' ? item.commit.author : '' }}</div>
            }
            @case ('date') {
              <div class="cell col-date">{{ item.kind === 'commit' ? time(item.commit.timestamp) : '' }}</div>
            }
            @case ('sha') {
              <div class="cell col-sha">{{ item.kind === 'commit' ? item.commit.sha.slice(0, 7) : '' }}</div>
            }
          }
        }
      </div>
    </cdk-virtual-scroll-viewport>
  `,
  styles: `
    :host { display: flex; flex-direction: column; min-height: 0; min-width: 0; flex: 1; font-size: 12px; }
    .log-error { padding: 4px 8px; color: var(--color-red); }
    .header, .row { display: grid; align-items: center; position: relative; }
    .header { border-bottom: 1px solid var(--border, #8884); user-select: none; padding-right: 22px; }
    .head-cell { position: relative; padding: 4px 6px; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; opacity: 0.75; }
    .resizer { position: absolute; top: 0; right: 0; bottom: 0; width: 5px; cursor: col-resize; }
    .gear { position: absolute; right: 2px; top: 2px; background: none; border: none; color: inherit; cursor: pointer; padding: 2px; }
    .gear svg { fill: currentColor; }
    .rows { flex: 1; min-height: 0; }
    .row { cursor: default; }
    .row:hover { background: color-mix(in srgb, currentColor 6%, transparent); }
    .row.selected { background: color-mix(in srgb, var(--highlight, #3d8fd6) 25%, transparent); }
    .cell { padding: 0 6px; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; height: 100%; display: flex; align-items: center; gap: 4px; }
    .col-graph { padding: 0; overflow: hidden; }
    .col-refs { overflow: visible; position: relative; }
    .label { display: inline-flex; align-items: center; gap: 3px; padding: 1px 5px; border-radius: 3px; max-width: 100%; overflow: hidden;
      background: color-mix(in srgb, currentColor 10%, transparent); }
    .label svg, .marker svg { fill: currentColor; flex: none; }
    .label .name { overflow: hidden; text-overflow: ellipsis; }
    .label.head { font-weight: 600; }
    .more { opacity: 0.7; }
    .label-stack { position: absolute; left: 100%; top: 2px; z-index: 5; display: flex; flex-direction: column; gap: 2px; padding: 4px;
      background: var(--background, #1e1e1e); border: 1px solid var(--border, #8884); border-radius: 4px; }
    .new-branch { width: 100%; font: inherit; }
    .segment { fill: none; stroke-width: 2; }
    .link { fill: none; stroke: currentColor; stroke-width: 1.5; stroke-dasharray: 3 2; opacity: 0.6; }
    .ring { fill: none; stroke-width: 2; }
    .initials { fill: #fff; font-size: 8px; text-anchor: middle; dominant-baseline: central; pointer-events: none; }
    .wip-node { fill: none; stroke: currentColor; stroke-width: 1.5; stroke-dasharray: 3 2; }
    .subject.merge { opacity: 0.6; }
    .wip-text { font-style: italic; }
    .col-sha { font-family: monospace; }
  `,
})
export class GitGraphComponent {
  readonly repository = inject(GitRepository);

  readonly selected = input<GraphSelection>(null);
  readonly reveal = input<string | null>(null);
  readonly columnWidths = input<Partial<Record<ResizableColumn, number>>>({});
  readonly hiddenColumns = input<readonly string[]>([]);
  readonly newBranchAt = input<string | null>(null);
  readonly avatarUrl = input<(email: string) => string | undefined>(() => undefined);

  readonly selectWip = output<void>();
  readonly selectCommit = output<string>();
  readonly checkoutLabel = output<RefLabel>();
  readonly labelMenu = output<LabelEvent>();
  readonly commitMenu = output<{ commit: Commit; event: MouseEvent }>();
  readonly wipMenu = output<MouseEvent>();
  readonly worktreeOpen = output<Worktree>();
  readonly worktreeMenu = output<{ worktree: Worktree; event: MouseEvent }>();
  readonly createBranch = output<{ sha: string; name: string }>();
  readonly cancelNewBranch = output<void>();
  readonly columnsMenu = output<MouseEvent>();
  readonly columnWidthChange = output<{ column: ResizableColumn; width: number | null }>();
  readonly revealed = output<void>();
  readonly avatarFailed = output<string>();

  protected readonly titles = COLUMN_TITLES;
  protected readonly icons = { cog: mdiCog, cloud: mdiCloudOutline, worktree: mdiFileTreeOutline };
  protected readonly rowHeight = ROW_HEIGHT;
  protected readonly half = ROW_HEIGHT / 2;
  protected readonly minBuffer = MIN_BUFFER_PX;
  protected readonly maxBuffer = MAX_BUFFER_PX;
  protected readonly avatarRadius = AVATAR_RADIUS;
  protected readonly mergeRadius = MERGE_DOT_RADIUS;
  protected readonly hovered = signal<string | null>(null);

  private readonly viewport = viewChild(CdkVirtualScrollViewport);
  private readonly branchInput = viewChild<ElementRef<HTMLInputElement>>('branchName');
  private hoverTimer: ReturnType<typeof setTimeout> | undefined;
  private askedMoreAt = -1;
  private lastSelectionKey: string | null = null;

  // The own row stands when there are changes or no commit yet.
  readonly showOwn = computed(() => this.repository.changeCount() > 0 || this.repository.head().sha === undefined);

  private readonly worktreeWips = computed<WorktreeWip[]>(() => {
    const changes = this.repository.worktreeChanges();
    const commits = this.repository.commits();
    return this.repository
      .worktrees()
      .filter((worktree) => !worktree.isCurrent && (changes.get(worktree.path) ?? 0) > 0)
      .map((worktree) => {
        const index = worktree.head === undefined ? -1 : commits.findIndex((commit) => commit.sha === worktree.head);
        return { worktree, count: changes.get(worktree.path) ?? 0, index: index < 0 ? null : index };
      });
  });

  private readonly wip = computed(() => {
    const head = this.repository.head().sha;
    const index = this.showOwn() && head !== undefined ? this.repository.commits().findIndex((commit) => commit.sha === head) : -1;
    return layoutWip(this.repository.graph(), index < 0 ? null : index, this.worktreeWips());
  });

  readonly items = computed<GraphItem<RefLabel>[]>(() => {
    const labels = this.repository.labels();
    return graphItems(this.repository.commits(), this.repository.graph(), this.wip(), this.showOwn(), (sha) => labels.get(sha) ?? []);
  });

  readonly visibleColumns = computed<GraphColumn[]>(() => {
    const hidden = new Set(this.hiddenColumns());
    return (['refs', 'graph', 'message', 'author', 'date', 'sha'] as GraphColumn[]).filter((column) => column === 'message' || !hidden.has(column));
  });

  readonly graphWidth = computed(() => {
    const chosen = this.columnWidths().graph;
    if (chosen !== undefined) return chosen;
    const widest = Math.max(this.wip().width, ...this.repository.graph().map((row) => row.width), 0);
    return graphColumnWidth(widest);
  });

  readonly gridColumns = computed(() =>
    this.visibleColumns()
      .map((column) => {
        if (column === 'message') return 'minmax(6rem, 1fr)';
        if (column === 'graph') return `${this.graphWidth()}px`;
        return `${this.columnWidths()[column] ?? DEFAULT_COLUMN_WIDTHS[column]}px`;
      })
      .join(' '),
  );

  readonly ownText = computed(() =>
    ownWipText({
      count: this.repository.changeCount(),
      conflicts: this.repository.status().conflicted.length,
      operation: this.repository.operation(),
      headBranch: this.repository.head().branch,
    }),
  );

  constructor() {
    // Selection changes scroll just enough to show the selected row; a reveal puts its commit fourth.
    afterRenderEffect(() => {
      const items = this.items();
      const reveal = this.reveal();
      const viewport = this.viewport();
      if (!viewport) return;
      if (reveal !== null) {
        const index = items.findIndex((item) => item.kind === 'commit' && item.commit.sha === reveal);
        if (index >= 0) {
          viewport.scrollToIndex(Math.max(0, index - 3));
          this.revealed.emit();
        }
        return;
      }
      const key = this.selectionKey(this.selected());
      if (key === this.lastSelectionKey) return;
      this.lastSelectionKey = key;
      const index = items.findIndex((item) => item.key === key);
      if (index < 0) return;
      const top = index * ROW_HEIGHT;
      const offset = viewport.measureScrollOffset('top');
      const height = viewport.getViewportSize();
      if (top < offset) viewport.scrollToOffset(top);
      else if (height > 0 && top + ROW_HEIGHT > offset + height) viewport.scrollToOffset(top + ROW_HEIGHT - height);
    });
    // The new branch's name field takes the focus once it is drawn.
    afterRenderEffect(() => {
      if (this.newBranchAt() === null) return;
      let frames = 0;
      const focus = () => {
        const field = this.branchInput()?.nativeElement;
        if (field) field.focus();
        else if (++frames < FOCUS_FRAMES) requestAnimationFrame(focus);
      };
      focus();
    });
    inject(DestroyRef).onDestroy(() => clearTimeout(this.hoverTimer));
  }

  protected trackItem = (_index: number, item: GraphItem<RefLabel>) => item.key;

  protected isSelected(item: GraphItem<RefLabel>): boolean {
    return item.key === this.selectionKey(this.selected());
  }

  private selectionKey(selection: GraphSelection): string | null {
    if (!selection) return null;
    return selection.kind === 'wip' ? 'wip' : selection.kind === 'commit' ? selection.sha : null;
  }

  protected onClick(item: GraphItem<RefLabel>): void {
    if (item.kind === 'wip') this.selectWip.emit();
    else if (item.kind === 'commit') this.selectCommit.emit(item.commit.sha);
  }

  protected onDoubleClick(item: GraphItem<RefLabel>): void {
    if (item.kind === 'worktree-wip') this.worktreeOpen.emit(item.wip.worktree);
  }

  protected onRowMenu(event: MouseEvent, item: GraphItem<RefLabel>): void {
    event.preventDefault();
    if (item.kind === 'commit') this.commitMenu.emit({ commit: item.commit, event });
    else if (item.kind === 'worktree-wip') this.worktreeMenu.emit({ worktree: item.wip.worktree, event });
    else this.wipMenu.emit(event);
  }

  protected onLabelDoubleClick(event: MouseEvent, label: RefLabel): void {
    event.stopPropagation();
    this.checkoutLabel.emit(label);
  }

  protected onLabelMenu(event: MouseEvent, label: RefLabel, sha: string): void {
    event.preventDefault();
    event.stopPropagation();
    this.labelMenu.emit({ label, sha, event });
  }

  protected onColumnsMenu(event: MouseEvent): void {
    event.preventDefault();
    this.columnsMenu.emit(event);
  }

  protected createAt(sha: string, name: string): void {
    const trimmed = name.trim();
    if (trimmed) this.createBranch.emit({ sha, name: trimmed });
  }

  protected onScrolled(): void {
    const viewport = this.viewport();
    if (!viewport) return;
    const end = viewport.getRenderedRange().end;
    const count = this.items().length;
    const commits = this.repository.commits().length;
    if (end >= count - LOAD_MORE_WITHIN && this.repository.hasMoreCommits() && !this.repository.loading() && this.askedMoreAt !== commits) {
      this.askedMoreAt = commits;
      this.repository.loadMoreCommits();
    }
  }

  protected hoverRow(item: GraphItem<RefLabel>): void {
    clearTimeout(this.hoverTimer);
    this.hovered.set(item.key);
  }

  protected keepHover(): void {
    clearTimeout(this.hoverTimer);
  }

  protected leaveRow(): void {
    clearTimeout(this.hoverTimer);
    this.hoverTimer = setTimeout(() => this.hovered.set(null), HOVER_HIDE_MS);
  }

  protected startResize(event: PointerEvent, column: ResizableColumn): void {
    event.preventDefault();
    event.stopPropagation();
    const cell = (event.target as HTMLElement).parentElement;
    const start = event.clientX;
    const width = cell?.getBoundingClientRect().width ?? DEFAULT_COLUMN_WIDTHS[column as keyof typeof DEFAULT_COLUMN_WIDTHS] ?? 80;
    const move = (next: PointerEvent) => this.columnWidthChange.emit({ column, width: clampColumnWidth(width + next.clientX - start) });
    const end = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', end);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', end);
  }

  protected isHeadLabel(label: RefLabel): boolean {
    return label.kind === 'branch' && label.isHead;
  }

  protected labelIcon(label: RefLabel): string {
    return LABEL_ICONS[label.kind];
  }

  protected remotesOf(label: RefLabel): string | null {
    return label.kind === 'branch' && label.remotes.length > 0 ? label.remotes.join(', ') : null;
  }

  // The worktree marker of a label: the linked worktree this tab is in, or the one that has the branch.
  protected worktreeNote(label: RefLabel): string | null {
    if (label.kind !== 'branch') return null;
    if (label.isHead) {
      const current = this.repository.worktrees().find((worktree) => worktree.isCurrent);
      return current && !current.isMain ? `This tab is in the worktree ${folderName(current.path)}` : null;
    }
    return label.worktree !== undefined ? `Checked out in worktree ${folderName(label.worktree)}` : null;
  }

  protected worktreeText(wip: WorktreeWip): string {
    return worktreeWipText(folderName(wip.worktree.path), wip.count);
  }

  protected authorTip(commit: Commit): string {
    return `${commit.author} <${commit.email}>`;
  }

  protected path = segmentPath;
  protected link = linkPath;
  protected full = fullHeightPath;
  protected x = laneX;
  protected colour = laneColor;
  protected initials = initialsOf;

  protected below(lane: number): string {
    const x = laneX(lane);
    return `M ${x} ${ROW_HEIGHT / 2 + AVATAR_RADIUS} L ${x} ${ROW_HEIGHT}`;
  }

  protected time(seconds: number): string {
    return commitTimeText(seconds);
  }
}
