// `app-git-hunk-view`: a patch as its hunks, each with its header and numbered lines; with actions, lines can
// be chosen and a hunk or the chosen lines staged, unstaged or discarded.

import { ChangeDetectionStrategy, Component, computed, effect, input, output, signal } from '@angular/core';
import { clickLine, HunkSelection } from './hunk-selection';
import { Hunk, hunkHeaderText, Patch } from './unified-diff';

export type HunkActions = 'unstaged' | 'staged' | 'none';
export type HunkCommand = 'stage' | 'unstage' | 'discard';

export interface HunkRequest {
  command: HunkCommand;
  hunk: Hunk;
  lines: ReadonlySet<number>;
}

@Component({
  selector: 'app-git-hunk-view',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    @if (patch().binary) {
      <p class="empty">Binary file</p>
    } @else if (patch().tooLarge) {
      <p class="empty">Too many changes to show</p>
    } @else if (!patch().hunks.length) {
      <p class="empty">{{ emptyText() }}</p>
    } @else {
      @for (hunk of patch().hunks; track $index; let h = $index) {
        <section class="hunk">
          <header>
            <code class="range">{{ header(hunk) }}</code>
            <span class="heading">{{ hunk.heading }}</span>
            @if (actions() !== 'none') {
              <span class="buttons">
                @if (selection()?.hunk === h) {
                  <span class="count">{{ selection()!.lines.size }} selected</span>
                  <button type="button" (click)="selection.set(undefined)">Clear</button>
                  @if (actions() === 'unstaged') {
                    <button type="button" (click)="run('discard', hunk, h)">Discard Lines</button>
                    <button type="button" class="primary" (click)="run('stage', hunk, h)">Stage Lines</button>
                  } @else {
                    <button type="button" class="primary" (click)="run('unstage', hunk, h)">Unstage Lines</button>
                  }
                } @else if (actions() === 'unstaged') {
                  <button type="button" (click)="run('discard', hunk, h)">Discard Hunk</button>
                  <button type="button" class="primary" (click)="run('stage', hunk, h)">Stage Hunk</button>
                } @else {
                  <button type="button" class="primary" (click)="run('unstage', hunk, h)">Unstage Hunk</button>
                }
              </span>
            }
          </header>
          @for (line of hunk.lines; track $index; let l = $index) {
            <div class="line" [class]="line.kind" [class.chosen]="selection()?.hunk === h && selection()!.lines.has(l)"
                 (click)="click(h, l, $event)">
              <span class="num">{{ line.kind === 'add' ? '' : line.oldNumber }}</span>
              <span class="num">{{ line.kind === 'del' ? '' : line.newNumber }}</span>
              <span class="marker">{{ line.kind === 'add' ? '+' : line.kind === 'del' ? '-' : ' ' }}</span>
              <span class="text">{{ line.text }}@if (line.noNewline) {<span class="eol">⏎</span>}</span>
            </div>
          }
        </section>
      }
    }
  `,
  styles: `
    :host { display: block; overflow: auto; font-family: var(--font-family-mono, monospace); font-size: var(--font-size-small, 12px); }
    .empty { padding: 12px; opacity: 0.7; font-family: var(--font-family, sans-serif); }
    .hunk { margin-bottom: 8px; }
    header { display: flex; align-items: center; gap: 8px; padding: 3px 6px; background: color-mix(in srgb, var(--tint) 5%, transparent); position: sticky; top: 0; }
    .heading { opacity: 0.7; flex: 1; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
    .buttons { display: inline-flex; gap: 4px; align-items: center; font-family: var(--font-family, sans-serif); }
    .primary { background: var(--highlight, #3d8fd6); color: #fff; border: 0; border-radius: 4px; padding: 2px 8px; }
    .line { display: flex; white-space: pre; cursor: default; }
    .line.add { background: color-mix(in srgb, var(--color-green, #40a040) 18%, transparent); cursor: pointer; }
    .line.del { background: color-mix(in srgb, var(--color-red, #c04040) 18%, transparent); cursor: pointer; }
    .line.chosen { outline: 1px solid var(--highlight, #3d8fd6); outline-offset: -1px; filter: brightness(1.3); }
    .num { width: 4ch; flex: none; text-align: right; padding-right: 6px; opacity: 0.5; }
    .marker { width: 2ch; flex: none; }
    .text { flex: 1; }
    .eol { opacity: 0.5; }
  `,
})
export class GitHunkView {
  readonly patch = input.required<Patch>();
  readonly actions = input<HunkActions>('none');
  readonly emptyText = input('No text changes (mode or rename only)');
  readonly request = output<HunkRequest>();
  protected readonly selection = signal<HunkSelection | undefined>(undefined);
  protected readonly hunks = computed(() => this.patch().hunks);

  constructor() {
    effect(() => {
      this.patch();
      this.selection.set(undefined);
    });
  }

  protected header(hunk: Hunk): string {
    return hunkHeaderText(hunk.oldStart, hunk.oldLines, hunk.newStart, hunk.newLines, '');
  }

  protected click(hunk: number, line: number, event: MouseEvent): void {
    if (this.actions() === 'none') return;
    this.selection.set(clickLine(this.selection(), this.hunks(), hunk, line, event.shiftKey));
  }

  protected run(command: HunkCommand, hunk: Hunk, index: number): void {
    const selection = this.selection();
    this.request.emit({ command, hunk, lines: selection?.hunk === index ? selection.lines : new Set() });
  }
}
