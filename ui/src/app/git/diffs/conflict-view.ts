// `app-git-conflict-view`: a conflicted file as two panes, ours (A) and theirs (B), with a box on the first row
// of each region to take that side, the output below built from the ticked sides (or edited by hand), the
// navigation between regions and the save that resolves the file. Without regions it offers the whole-file
// choices.

import { ChangeDetectionStrategy, Component, computed, DestroyRef, effect, ElementRef, inject, input, signal, untracked, viewChild } from '@angular/core';
import { GitActions } from '../actions/git-actions';
import { GitRepository } from '../repository/git-repository';
import {
  ConflictSegment,
  ConflictSide,
  ConflictText,
  conflictCount,
  conflictRows,
  paneTitle,
  parseConflicts,
  resolutionText,
  sideNames,
  wholeFileOffer,
  WholeFileChoice,
} from './conflict-markers';
import { OutputEditor } from './diff-editor';
import { GitDiffs } from './git-diffs';

export function decidedCount(picks: ReadonlyMap<number, readonly ConflictSide[]>, regions: number): number {
  let count = 0;
  for (let region = 0; region < regions; region++) if ((picks.get(region) ?? []).length) count++;
  return count;
}

export function togglePick(picks: ReadonlyMap<number, readonly ConflictSide[]>, region: number, side: ConflictSide): Map<number, ConflictSide[]> {
  const next = new Map([...picks].map(([key, value]) => [key, [...value]]));
  const taken = next.get(region) ?? [];
  next.set(region, taken.includes(side) ? taken.filter((s) => s !== side) : [...taken, side]);
  return next;
}

export function togglePane(picks: ReadonlyMap<number, readonly ConflictSide[]>, regions: number, side: ConflictSide): Map<number, ConflictSide[]> {
  const all = [...Array(regions).keys()].every((region) => (picks.get(region) ?? []).includes(side));
  const next = new Map([...picks].map(([key, value]) => [key, [...value]]));
  for (let region = 0; region < regions; region++) {
    const taken = next.get(region) ?? [];
    if (all)
      next.set(
        region,
        taken.filter((s) => s !== side),
      );
    else if (!taken.includes(side)) next.set(region, [...taken, side]);
  }
  return next;
}

@Component({
  selector: 'app-git-conflict-view',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    @if (!conflict()) {
      <p class="empty">Loading conflict…</p>
    } @else if (regions() === 0) {
      <div class="whole">
        <p>{{ offer().sentence }}</p>
        <div class="buttons">
          @for (choice of offer().choices; track choice.label; let first = $first) {
            <button type="button" [class.primary]="first" [disabled]="saving()" (click)="chooseWhole(choice)">{{ choice.label }}</button>
          }
        </div>
      </div>
    } @else {
      <div class="nav">
        <button type="button" aria-label="Previous conflict" [disabled]="current() === 0" (click)="go(current() - 1)">‹</button>
        <span>conflict {{ current() + 1 }} of {{ regions() }}</span>
        <button type="button" aria-label="Next conflict" [disabled]="current() >= regions() - 1" (click)="go(current() + 1)">›</button>
        <span class="decided">{{ decided() }} of {{ regions() }} decided</span>
        <span class="hint">Tick a side for every conflict, or edit the output</span>
        <button type="button" class="primary" [disabled]="!canSave()" (click)="save()">Save the output and mark the file resolved</button>
      </div>
      <div class="panes">
        @for (pane of panes(); track pane.side) {
          <div class="pane" #pane (scroll)="syncScroll($event)">
            <label class="title">
              <input type="checkbox" [checked]="paneState(pane.side).all" [indeterminate]="paneState(pane.side).some"
                     [attr.aria-label]="'Take every conflict from ' + pane.name" (change)="picks.set(togglePane(picks(), regions(), pane.side))" />
              {{ pane.title }}
            </label>
            @for (row of pane.rows; track $index) {
              <div class="row" [class.region]="row.region !== undefined" [class.taken]="row.region !== undefined && isTaken(row.region, pane.side)">
                <span class="box">
                  @if (row.first) {
                    <input type="checkbox" [checked]="isTaken(row.region!, pane.side)"
                           [attr.aria-label]="'Take conflict ' + (row.region! + 1) + ' from ' + pane.name"
                           (change)="picks.set(togglePick(picks(), row.region!, pane.side))" />
                  }
                </span>
                <span class="num">{{ row.number ?? '' }}</span>
                <span class="text">{{ row.text }}</span>
              </div>
            }
          </div>
        }
      </div>
      <div class="output" #output></div>
    }
  `,
  styles: `
    :host { display: flex; flex-direction: column; min-height: 0; height: 100%; font-size: 12px; }
    .empty, .whole { padding: 12px; }
    .buttons { display: flex; gap: 6px; flex-wrap: wrap; }
    .nav { display: flex; gap: 8px; align-items: center; padding: 4px 6px; flex-wrap: wrap; }
    .hint, .decided { opacity: 0.7; }
    .panes { display: flex; flex: 1; min-height: 0; }
    .pane { flex: 1; min-width: 0; overflow: auto; font-family: var(--font-family-mono, monospace); border-right: 1px solid color-mix(in srgb, var(--tint) 8%, transparent); }
    .title { position: sticky; top: 0; display: flex; gap: 6px; padding: 3px 6px; background: var(--panel-background, #121b25); font-family: var(--font-family, sans-serif); }
    .row { display: flex; white-space: pre; height: 18px; line-height: 18px; }
    .row.region { background: color-mix(in srgb, var(--color-yellow, #d0b040) 12%, transparent); }
    .row.taken { background: color-mix(in srgb, var(--color-green, #40a040) 20%, transparent); }
    .box { width: 20px; flex: none; }
    .num { width: 4ch; flex: none; text-align: right; padding-right: 6px; opacity: 0.5; }
    .output { flex: 1; min-height: 80px; overflow: auto; border-top: 1px solid color-mix(in srgb, var(--tint) 13%, transparent); }
    .primary { background: var(--highlight, #3d8fd6); color: #fff; border: 0; border-radius: 4px; padding: 3px 10px; }
    .primary:disabled { opacity: 0.5; }
  `,
})
export class GitConflictView {
  readonly path = input.required<string>();
  private readonly repository = inject(GitRepository);
  private readonly diffs = inject(GitDiffs);
  private readonly actions = inject(GitActions);
  protected readonly conflict = signal<ConflictText | undefined>(undefined);
  protected readonly picks = signal<ReadonlyMap<number, readonly ConflictSide[]>>(new Map());
  protected readonly edited = signal(false);
  protected readonly saving = signal(false);
  protected readonly current = signal(0);
  protected readonly togglePick = togglePick;
  protected readonly togglePane = togglePane;
  protected readonly segments = computed<ConflictSegment[]>(() => parseConflicts(this.conflict()?.text ?? ''));
  protected readonly regions = computed(() => conflictCount(this.segments()));
  protected readonly names = computed(() => sideNames(this.segments(), this.repository.head(), this.repository.incoming() ?? undefined));
  protected readonly resolution = computed(() => resolutionText(this.segments(), this.picks()));
  protected readonly decided = computed(() => decidedCount(this.picks(), this.regions()));
  protected readonly canSave = computed(() => !this.saving() && (this.decided() === this.regions() || this.edited()));
  protected readonly offer = computed(() => {
    const conflict = this.conflict()!;
    const names = this.names();
    return wholeFileOffer(this.path(), conflict, names.ours.name, names.theirs.name);
  });
  protected readonly panes = computed(() => {
    const names = this.names();
    return (['ours', 'theirs'] as const).map((side) => ({
      side,
      name: names[side].name,
      title: paneTitle(side === 'ours' ? 'A' : 'B', names[side]),
      rows: conflictRows(this.segments(), side),
    }));
  });
  private readonly outputHost = viewChild<ElementRef<HTMLElement>>('output');
  private editor?: OutputEditor;
  private scrolling = false;

  constructor() {
    inject(DestroyRef).onDestroy(() => this.editor?.destroy());
    effect(() => {
      const path = this.path();
      this.repository.status();
      this.repository.key();
      untracked(() => void this.load(path));
    });
    effect(() => {
      const host = this.outputHost()?.nativeElement;
      const text = this.resolution().text;
      untracked(() => {
        if (!host) {
          this.editor?.destroy();
          this.editor = undefined;
          return;
        }
        if (!this.editor || !host.contains(this.editor.view.dom)) {
          this.editor?.destroy();
          this.editor = new OutputEditor(host, text, () => this.edited.set(true));
        } else {
          this.editor.setText(text);
        }
      });
    });
    // New picks replace an edited output.
    effect(() => {
      this.picks();
      untracked(() => this.edited.set(false));
    });
  }

  protected isTaken(region: number, side: ConflictSide): boolean {
    return (this.picks().get(region) ?? []).includes(side);
  }

  protected paneState(side: ConflictSide): { all: boolean; some: boolean } {
    let count = 0;
    for (let region = 0; region < this.regions(); region++) if (this.isTaken(region, side)) count++;
    return { all: count > 0 && count === this.regions(), some: count > 0 && count < this.regions() };
  }

  protected go(region: number): void {
    this.current.set(region);
    const panes = Array.from((this.outputHost()?.nativeElement.parentElement ?? document).querySelectorAll<HTMLElement>('.pane'));
    const rowIndex = this.panes()[0].rows.findIndex((row) => row.region === region && row.first);
    for (const pane of panes) pane.scrollTop = Math.max(0, rowIndex - 3) * 18;
    if (!this.edited()) this.editor?.scrollTo(this.resolution().regionStarts[region] ?? 0);
  }

  protected syncScroll(event: Event): void {
    if (this.scrolling) return;
    const source = event.target as HTMLElement;
    this.scrolling = true;
    for (const pane of Array.from(source.parentElement?.querySelectorAll<HTMLElement>('.pane') ?? [])) {
      if (pane !== source && Math.abs(pane.scrollTop - source.scrollTop) >= 1) pane.scrollTop = source.scrollTop;
    }
    requestAnimationFrame(() => (this.scrolling = false));
  }

  protected async save(): Promise<void> {
    if (!this.canSave()) return;
    this.saving.set(true);
    try {
      await this.actions.resolveWithText(this.path(), this.editor?.text() ?? this.resolution().text);
    } finally {
      this.saving.set(false);
    }
  }

  protected async chooseWhole(choice: WholeFileChoice): Promise<void> {
    this.saving.set(true);
    try {
      if ('markResolved' in choice) await this.actions.markResolved([this.path()]);
      else await this.actions.takeSide(this.path(), choice.take);
    } finally {
      this.saving.set(false);
    }
  }

  private async load(path: string): Promise<void> {
    const place = this.repository.here();
    if (!place) return;
    const next = await this.diffs.loadConflict(place, path);
    if (path !== this.path()) return;
    const old = this.conflict();
    if (old && old.text === next.text && old.hasBase === next.hasBase && old.hasOurs === next.hasOurs && old.hasTheirs === next.hasTheirs) return;
    this.conflict.set(next);
    this.picks.set(new Map());
    this.current.set(0);
  }
}
