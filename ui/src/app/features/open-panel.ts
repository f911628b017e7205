// The side panel that is open, drawn beside the window's terminal: its title and the panel component of its
// feature. It tells the features when their panel opens, closes, takes and loses the focus, and keeps the side
// menu's record of the focused panel, so that a panel's action dismisses a panel that has the focus.

import { NgComponentOutlet } from '@angular/common';
import { ChangeDetectionStrategy, Component, computed, effect, inject, untracked } from '@angular/core';
import { AppBus } from '../core/app-bus';
import { SideMenuItem } from './feature-definition';
import { SideMenuItems } from './feature-services';

@Component({
  selector: 'velto-open-panel',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [NgComponentOutlet],
  template: `
    @if (open(); as panel) {
      <aside
        class="open-panel"
        [attr.data-panel]="panel.label"
        [attr.aria-label]="panel.label"
        (focusin)="focused(panel.label)"
        (focusout)="blurred(panel.label, $event)"
      >
        <h2 class="open-panel-title">{{ panel.label }}</h2>
        @if (panel.component) {
          <ng-container *ngComponentOutlet="panel.component" />
        }
      </aside>
    }
  `,
  styles: `
    :host { display: contents; }
    .open-panel {
      display: flex;
      flex-direction: column;
      gap: 8px;
      width: 320px;
      min-height: 0;
      padding: 8px 10px;
      box-sizing: border-box;
      overflow: hidden;
      font-family: var(--app-font-family);
      font-size: var(--app-font-size);
      color: var(--foreground-color);
      background: var(--background-color);
      border-left: 1px solid color-mix(in srgb, var(--foreground-color) 15%, transparent);
    }
    .open-panel-title { margin: 0; font-size: 1em; font-weight: 600; }
  `,
})
export class OpenPanel {
  private readonly menu = inject(SideMenuItems);
  private readonly bus = inject(AppBus);
  private shown?: string;

  protected readonly open = computed<Pick<SideMenuItem, 'label' | 'component'> | undefined>(() => {
    const title = this.menu.openPanel();
    if (title === undefined) return undefined;
    return this.menu.items().find((item) => item.label === title) ?? { label: title };
  });

  constructor() {
    effect(() => {
      const title = this.menu.openPanel();
      untracked(() => this.follow(title));
    });
  }

  protected focused(label: string): void {
    if (this.menu.focusedPanel() === label) return;
    this.menu.focusedPanel.set(label);
    this.bus.publish({ type: 'SideMenuViewFocused', payload: { label } });
  }

  protected blurred(label: string, event: FocusEvent): void {
    const panel = event.currentTarget as HTMLElement;
    if (event.relatedTarget instanceof Node && panel.contains(event.relatedTarget)) return;
    if (this.menu.focusedPanel() === label) this.menu.focusedPanel.set(undefined);
    this.bus.publish({ type: 'SideMenuViewBlurred', payload: { label } });
  }

  private follow(title: string | undefined): void {
    if (title === this.shown) return;
    const closed = this.shown;
    this.shown = title;
    if (closed !== undefined) {
      if (this.menu.focusedPanel() === closed) this.menu.focusedPanel.set(undefined);
      this.bus.publish({ type: 'SideMenuViewClosed', payload: { label: closed } });
    }
    if (title !== undefined) this.bus.publish({ type: 'SideMenuViewOpened', payload: { label: title } });
  }
}
