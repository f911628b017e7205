// The view of a context menu: the list of items that `ContextMenuOverlayService` (context-menu.ts) puts on the
// page. A chunk of its own, loaded after the window's first prompt or with the first menu before then.

import { NgTemplateOutlet } from '@angular/common';
import { ChangeDetectionStrategy, Component, input, TemplateRef } from '@angular/core';
import { LetterBadge } from './badges';
import type { ContextMenuItem } from './context-menu';
import { ToggleSwitch } from './small-controls';

interface Selectable {
  readonly action: () => void;
  readonly disabled?: boolean;
  readonly closeOnSelect?: boolean;
}

@Component({
  selector: 'app-context-menu',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [NgTemplateOutlet, LetterBadge, ToggleSwitch],
  template: `
    <div class="menu" role="menu" [style.max-height]="'min(' + (maxHeight() ?? 10000) + 'px, calc(100vh - 16px))'">
      @for (item of items(); track $index) {
        @switch (item.kind) {
          @case ('separator') {
            <div class="separator" role="separator"></div>
          }
          @case ('header') {
            <div class="header">{{ item.label }}</div>
          }
          @case ('custom') {
            <ng-container *ngTemplateOutlet="customItemTemplate() ?? null; context: { $implicit: item.data }" />
          }
          @case ('toggle') {
            <button type="button" role="menuitemcheckbox" class="item" [disabled]="item.disabled"
                    [attr.aria-checked]="item.toggled" (click)="choose(item)">
              <span class="label">{{ item.label }}</span>
              <span class="state">{{ item.toggled ? 'On' : 'Off' }}</span>
              <app-toggle-switch [checked]="item.toggled" />
            </button>
          }
          @default {
            <button type="button" role="menuitem" class="item" [disabled]="item.disabled" [class.dimmed]="item.dimmed"
                    [style.color]="item.color ? 'var(--color-' + item.color + ')' : null" (click)="choose(item)">
              @if (item.checked !== undefined) {
                <span class="check">{{ item.checked ? '✓' : '' }}</span>
              }
              @if (item.badge) {
                <app-letter-badge [badge]="item.badge" />
              }
              <span class="label">{{ item.label }}</span>
              @if (item.keybinding) {
                <span class="keys">{{ item.keybinding }}</span>
              }
            </button>
          }
        }
      }
    </div>
  `,
  styles: `
    .menu {
      min-width: 180px; max-width: 360px; overflow: auto; box-sizing: border-box; padding: 4px 0;
      background: var(--menu-background, #1d2733); color: var(--menu-foreground, #d8e1ea);
      border: 1px solid var(--menu-border, #34465a); border-radius: 6px; box-shadow: 0 6px 20px #0008;
      font-size: 13px; animation: drop-in 0.1s ease-out;
    }
    @keyframes drop-in { from { opacity: 0; transform: translateY(-4px); } }
    .item {
      display: flex; align-items: center; gap: 8px; width: 100%; padding: 4px 12px; border: 0;
      background: none; color: inherit; font: inherit; text-align: left; cursor: pointer; white-space: nowrap;
    }
    .item:hover:not(:disabled), .item:focus-visible { background: var(--menu-hover, #2a3a4c); }
    .item:disabled, .dimmed { opacity: 0.5; }
    .item:disabled { cursor: default; }
    .label { flex: 1; overflow: hidden; text-overflow: ellipsis; }
    .keys, .state { opacity: 0.6; }
    .check { width: 1em; }
    .separator { height: 1px; margin: 4px 0; background: var(--menu-border, #34465a); }
    .header { padding: 4px 12px; font-size: 11px; opacity: 0.7; text-transform: uppercase; }
  `,
})
export class ContextMenu {
  readonly items = input.required<readonly ContextMenuItem[]>();
  readonly maxHeight = input<number>();
  readonly customItemTemplate = input<TemplateRef<{ $implicit: unknown }>>();
  readonly close = input<() => void>(() => undefined);

  protected choose(item: Selectable): void {
    if (item.disabled) return;
    item.action();
    if (item.closeOnSelect !== false) this.close()();
  }
}
