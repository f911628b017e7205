// The chevron after the tab bar's "+" button: a menu of the shell profiles (in shortcut order, at most nine)
// and "New Window", each with its shortcut.

import { ChangeDetectionStrategy, Component, ElementRef, inject, signal } from '@angular/core';
import { actionLabel } from '../actions/action-catalogue';
import { ActionDefinition, actionEvent } from '../actions/action-event';
import { AppBus } from '../core/app-bus';
import { KeybindService } from '../keybindings/keybind-service';
import { ConfigService } from '../settings/config-service';

export interface MenuItem {
  label: string;
  shortcut: string;
  action: string;
  // The configured definition of the action, when it must have one.
  requiresDefinition: boolean;
}

export type MenuEntry = MenuItem | 'separator';

export function windowMenuEntries(profileNames: readonly string[], shortcut: (action: string) => string): MenuEntry[] {
  const profiles: MenuEntry[] = profileNames.slice(0, 9).map((name, index) => ({
    label: name,
    shortcut: shortcut(`open_shell_${index + 1}`),
    action: `open_shell_${index + 1}`,
    requiresDefinition: false,
  }));
  const newWindow: MenuItem = { label: actionLabel('new_window'), shortcut: shortcut('new_window'), action: 'new_window', requiresDefinition: true };
  return profiles.length > 0 ? [...profiles, 'separator', newWindow] : [newWindow];
}

// The action as its keybinding defines it (trigger and arguments), or plainly by name.
export function definitionFor(item: MenuItem, defined: ActionDefinition | undefined): ActionDefinition {
  if (defined) return defined;
  if (item.requiresDefinition) throw new Error(`Action definition ${item.action} not found.`);
  return { actionName: item.action };
}

@Component({
  selector: 'app-menu-button',
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: { '(document:pointerdown)': 'outside($event)', '(document:keydown.escape)': 'open.set(false)' },
  template: `
    <button type="button" class="chevron" aria-label="Open menu" aria-haspopup="menu" [attr.aria-expanded]="open()" (click)="toggle()">⌄</button>
    @if (open()) {
      <div class="menu" role="menu">
        @for (entry of entries(); track $index) {
          @if (entry === 'separator') {
            <hr />
          } @else {
            <button type="button" role="menuitem" (click)="choose(entry)">
              <span>{{ entry.label }}</span><span class="shortcut">{{ entry.shortcut }}</span>
            </button>
          }
        }
      </div>
    }
  `,
  styles: `
    :host { position: relative; -webkit-app-region: no-drag; }
    .chevron { background: none; border: 0; color: inherit; cursor: pointer; height: var(--header-height, 34px); padding: 0 6px; }
    .menu { position: absolute; top: 100%; left: 0; z-index: 1500; min-width: 14rem; padding: 4px; border-radius: 8px;
            background: var(--surface-color); box-shadow: 0 6px 20px rgb(0 0 0 / 45%); }
    .menu button { display: flex; justify-content: space-between; gap: 16px; width: 100%; padding: 5px 8px; border: 0; border-radius: 4px;
                   background: none; color: inherit; cursor: pointer; text-align: left; }
    .menu button:hover { background: color-mix(in srgb, var(--tint) 10%, transparent); }
    .shortcut { opacity: 0.6; }
    hr { border: 0; border-top: 1px solid color-mix(in srgb, var(--tint) 12%, transparent); margin: 4px 0; }
  `,
})
export class MenuButton {
  private readonly config = inject(ConfigService);
  private readonly keys = inject(KeybindService);
  private readonly bus = inject(AppBus);
  private readonly element = inject<ElementRef<HTMLElement>>(ElementRef);
  protected readonly open = signal(false);
  protected readonly entries = signal<MenuEntry[]>([]);

  protected toggle(): void {
    if (this.open()) {
      this.open.set(false);
      return;
    }
    let names: string[] = [];
    try {
      names = this.config.getOrderedShellProfiles(9).map((entry) => entry.name);
    } catch {
      // No settings loaded yet: no profiles to offer.
    }
    this.entries.set(windowMenuEntries(names, (action) => this.keys.getKeybindingLabel(action)));
    this.open.set(true);
  }

  protected choose(item: MenuItem): void {
    this.open.set(false);
    this.bus.publish(actionEvent(definitionFor(item, this.keys.getActionDefinition(item.action))));
  }

  protected outside(event: Event): void {
    if (this.open() && !this.element.nativeElement.contains(event.target as Node)) this.open.set(false);
  }
}
