// `app-process-info-side`: the "Process Info" side panel. The bound terminal's shell with its memory and the
// memory of all it started, a filter by name or process id, and the tree of its processes; each row opens its
// details and offers to end the process with what it started. A lock keeps the panel on this terminal.
//
// Page thread.

import { NgTemplateOutlet } from '@angular/common';
import { ChangeDetectionStrategy, Component, computed, inject, signal } from '@angular/core';
import { mdiLock, mdiLockOpenVariant, mdiStopCircleOutline } from '@mdi/js';
import { SideMenuSearchInput, Spinner } from '../shared/small-controls';
import { Tooltip } from '../shared/tooltip';
import { filterForest, FLAGGED_STATUSES, formatMemory, formatRuntime, ProcessInfoService, ProcessNode, processForest, totalMemory } from './process-info';

@Component({
  selector: 'app-process-info-side',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [NgTemplateOutlet, SideMenuSearchInput, Spinner, Tooltip],
  template: `
    @let s = state();
    <div class="header">
      <button type="button" class="lock" [attr.aria-pressed]="s.held"
              [attr.aria-label]="s.held ? 'Locked to this session (click to follow focus again)' : 'Lock to this session'"
              [appTooltip]="s.held ? 'Locked to this session (click to follow focus again)' : 'Lock to this session'" (click)="info.toggleHold()">
        <svg viewBox="0 0 24 24"><path [attr.d]="s.held ? icons.lock : icons.open" /></svg>
      </button>
    </div>
    @if (s.binding.status === 'unbound') {
      <p class="status">No session focused.</p>
    } @else if (s.binding.status !== 'active') {
      <p class="status">The session has ended.</p>
    } @else if (!s.snapshot) {
      <p class="status">{{ s.hasError ? 'Failed to load process information.' : 'Loading process information...' }}</p>
    } @else {
      @let snapshot = s.snapshot;
      @if (failure() !== undefined) {
        <p class="status failure" role="alert">Failed to terminate process {{ failure() }}.</p>
      }
      <div class="shell">
        <button type="button" class="name" (click)="toggle(snapshot.rootProcessId)">{{ snapshot.rootProcess.name }}</button>
        <span class="memory" appTooltip="Memory of the shell and everything it started">{{ memory(total()) }}</span>
      </div>
      @if (isOpen(snapshot.rootProcessId)) {
        <dl class="details">
          <dt>PID</dt><dd>{{ snapshot.rootProcessId }}</dd>
          <dt>Own memory</dt><dd>{{ memory(snapshot.rootProcess.memoryBytes) }}</dd>
          <dt>Runtime</dt><dd>{{ runtime(snapshot.rootProcess.runTimeSeconds) }}</dd>
          <dt>CWD</dt><dd>{{ snapshot.rootProcess.currentWorkingDirectory || '-' }}</dd>
        </dl>
      }
      <app-side-menu-search-input class="filter" placeholder="Filter by name or PID" [value]="query()" (query)="query.set($event)" />
      @if (nodes().length === 0) {
        <p class="status">{{ query().trim() ? 'No matching processes.' : 'No child processes.' }}</p>
      } @else {
        <ul class="tree" role="tree">
          <ng-template #level let-list>
            @for (node of list; track node.process.processId) {
              <li role="treeitem" [attr.data-pid]="node.process.processId">
                <div class="row">
                  <button type="button" class="name" [appTooltip]="node.process.name" (click)="toggle(node.process.processId)">{{ node.process.name }}</button>
                  @if (flagged(node)) {<span class="flag">{{ node.process.status }}</span>}
                  <span class="memory">{{ memory(node.process.memoryBytes) }}</span>
                  @if (s.terminating.has(node.process.processId)) {
                    <span class="end placeholder"><app-spinner /></span>
                  } @else {
                    <button type="button" class="end" aria-label="End the process and what it started" appTooltip="End the process and what it started"
                            (click)="info.terminate(node.process.processId)">
                      <svg viewBox="0 0 24 24"><path [attr.d]="icons.stop" /></svg>
                    </button>
                  }
                </div>
                @if (isOpen(node.process.processId)) {
                  <dl class="details">
                    <dt>PID</dt><dd>{{ node.process.processId }}</dd>
                    <dt>Status</dt><dd>{{ node.process.status }}</dd>
                    <dt>Runtime</dt><dd>{{ runtime(node.process.runTimeSeconds) }}</dd>
                    <dt>CWD</dt><dd>{{ node.process.currentWorkingDirectory || '-' }}</dd>
                  </dl>
                }
                @if (node.children.length > 0 && (filtering() || !collapsed().has(node.process.processId))) {
                  <ul role="group"><ng-container *ngTemplateOutlet="level; context: { $implicit: node.children }" /></ul>
                }
              </li>
            }
          </ng-template>
          <ng-container *ngTemplateOutlet="level; context: { $implicit: nodes() }" />
        </ul>
      }
    }
  `,
  styles: `
    :host { display: flex; flex-direction: column; gap: 6px; height: 100%; min-height: 0; padding: 6px 8px; box-sizing: border-box; font-size: 13px; overflow: auto; }
    .header { display: flex; justify-content: flex-end; }
    .lock, .end { display: inline-flex; border: 0; background: none; color: inherit; cursor: pointer; padding: 2px; border-radius: 4px; }
    .lock[aria-pressed='true'] { color: var(--highlight-color, #3d8fd6); }
    svg { width: 16px; height: 16px; fill: currentColor; }
    .status { margin: 4px 0; opacity: 0.75; }
    .failure { color: var(--color-error, #e06060); opacity: 1; }
    .shell, .row { display: flex; align-items: center; gap: 6px; }
    .name { flex: 1; min-width: 0; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; text-align: left; border: 0; background: none; color: inherit; cursor: pointer; padding: 2px 0; font: inherit; }
    .shell .name { font-weight: 600; }
    .memory { opacity: 0.75; font-variant-numeric: tabular-nums; }
    .flag { font-size: 11px; padding: 0 4px; border-radius: 3px; background: var(--color-warning, #c9a227); color: #000; }
    .end { visibility: hidden; }
    .row:hover .end, .end:focus-visible, .end.placeholder { visibility: visible; }
    .tree, .tree ul { list-style: none; margin: 0; padding: 0; }
    .tree ul { padding-left: 12px; }
    .details { display: grid; grid-template-columns: auto 1fr; gap: 1px 8px; margin: 2px 0 4px 8px; font-size: 12px; opacity: 0.85; }
    .details dt { opacity: 0.7; }
    .details dd { margin: 0; overflow-wrap: anywhere; }
  `,
})
export class ProcessInfoSideComponent {
  protected readonly info = inject(ProcessInfoService);
  protected readonly icons = { lock: mdiLock, open: mdiLockOpenVariant, stop: mdiStopCircleOutline };
  protected readonly state = this.info.state;
  protected readonly query = signal('');
  protected readonly filtering = computed(() => this.query().trim() !== '');
  private readonly opened = signal<ReadonlySet<number>>(new Set());
  protected readonly collapsed = signal<ReadonlySet<number>>(new Set());
  protected readonly nodes = computed(() => {
    const snapshot = this.state().snapshot;
    return snapshot ? filterForest(processForest(snapshot), this.query()) : [];
  });
  protected readonly total = computed(() => {
    const snapshot = this.state().snapshot;
    return snapshot ? totalMemory(snapshot) : 0;
  });
  protected readonly failure = computed(() => (this.state(), this.info.shownFailure()));
  protected readonly memory = formatMemory;
  protected readonly runtime = formatRuntime;

  protected isOpen(processId: number): boolean {
    return this.opened().has(processId);
  }

  protected toggle(processId: number): void {
    const next = new Set(this.opened());
    if (next.has(processId)) next.delete(processId);
    else next.add(processId);
    this.opened.set(next);
  }

  protected flagged(node: ProcessNode): boolean {
    return FLAGGED_STATUSES.has(node.process.status);
  }
}
