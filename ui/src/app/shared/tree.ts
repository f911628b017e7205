// `app-tree`: a nested list of nodes drawn through the caller's row template (and an optional detail
// template), with toggles for nodes that have children or are still to be fetched.

import { NgTemplateOutlet } from '@angular/common';
import { ChangeDetectionStrategy, Component, Directive, TemplateRef, contentChild, input, output, signal } from '@angular/core';
import { Icon } from './icon';

export interface TreeRowContext<T> {
  $implicit: T;
  open: boolean;
  toggle: () => void;
}

@Directive({ selector: 'ng-template[appTreeRow]' })
export class TreeRow {
  constructor(readonly template: TemplateRef<TreeRowContext<unknown>>) {}
}

@Directive({ selector: 'ng-template[appTreeDetail]' })
export class TreeDetail {
  constructor(readonly template: TemplateRef<TreeRowContext<unknown>>) {}
}

@Component({
  selector: 'app-tree',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [NgTemplateOutlet, Icon],
  template: `
    <ng-template #level let-nodes>
      <ul role="group">
        @for (node of nodes; track keyOf()(node)) {
          @let open = isOpen(node);
          @let kids = childrenOf()(node);
          <li role="treeitem" [attr.aria-expanded]="kids.length || unfetched()(node) ? open : null">
            <div class="row" [class.plain]="plain()(node)">
              @if (kids.length || unfetched()(node)) {
                <button type="button" class="arrow" [attr.aria-label]="open ? 'Collapse' : 'Expand'" (click)="toggle(node)">
                  <app-icon [name]="open ? 'mdiChevronDown' : 'mdiChevronRight'" />
                </button>
              } @else {
                <span class="arrow"></span>
              }
              <ng-container *ngTemplateOutlet="row()?.template ?? null; context: context(node, open)" />
            </div>
            <ng-container *ngTemplateOutlet="detail()?.template ?? null; context: context(node, open)" />
            @if (open && kids.length) {
              <div class="children">
                <ng-container *ngTemplateOutlet="level; context: { $implicit: kids }" />
              </div>
            }
          </li>
        }
      </ul>
    </ng-template>
    <div role="tree"><ng-container *ngTemplateOutlet="level; context: { $implicit: nodes() }" /></div>
  `,
  styles: `
    ul { list-style: none; margin: 0; padding: 0; }
    .children { padding-left: 12px; }
    .row { display: flex; align-items: center; gap: 2px; border-radius: 4px; }
    .row:not(.plain):hover { background: var(--hover-background, color-mix(in srgb, var(--tint) 7%, transparent)); }
    .arrow { display: inline-flex; width: 16px; height: 16px; flex: none; padding: 0; border: 0; background: none; color: inherit; cursor: pointer; }
  `,
})
export class Tree<T = unknown> {
  readonly nodes = input.required<readonly T[]>();
  readonly childrenOf = input<(node: T) => readonly T[]>(() => []);
  readonly keyOf = input<(node: T) => string>((node) => String(node));
  readonly expandAll = input(false);
  readonly closedAtFirst = input<(node: T) => boolean>(() => false);
  readonly unfetched = input<(node: T) => boolean>(() => false);
  readonly plain = input<(node: T) => boolean>(() => false);
  readonly fetch = output<T>();

  protected readonly row = contentChild(TreeRow);
  protected readonly detail = contentChild(TreeDetail);
  // Nodes the user opened or closed, by key; the others are open unless closed at first. An unfetched node
  // starts closed: opening it is what fetches it.
  private readonly toggled = signal<ReadonlyMap<string, boolean>>(new Map());

  isOpen(node: T): boolean {
    if (this.expandAll()) return true;
    return this.toggled().get(this.keyOf()(node)) ?? (!this.closedAtFirst()(node) && !this.unfetched()(node));
  }

  toggle(node: T): void {
    const open = !this.isOpen(node);
    if (open && this.unfetched()(node)) this.fetch.emit(node);
    this.toggled.set(new Map(this.toggled()).set(this.keyOf()(node), open));
  }

  protected context(node: T, open: boolean): TreeRowContext<T> {
    return { $implicit: node, open, toggle: () => this.toggle(node) };
  }
}
