// The window's feature host and what it is composed with: the side menu's items, the notification channels,
// the store's migrations and the parts that other areas of the interface contribute.

import { computed, inject, Injectable, InjectionToken, signal } from '@angular/core';
import { ActionHandlers, ActionNameRegistry } from '../actions/action-handlers';
import { AppBus } from '../core/app-bus';
import { CommandPaletteService } from '../actions/command-palette';
import { KeybindService } from '../keybindings/keybind-service';
import { ConfigService } from '../settings/config-service';
import { DatabaseMigrationService } from '../store/migration-registry';
import { ErrorReporter } from '../core/error-reporter';
import { FirstPromptLoads } from '../core/first-prompt-loads';
import { NotificationChannelsPort, SideMenuItem, SideMenuPort } from './feature-definition';
import { FeatureHost } from './feature-host';
import { FeatureParts, veltoFeatures } from './feature-list';

// The side menu's entries as the features leave them, and which panel is open; the side menu draws from it.
@Injectable({ providedIn: 'root' })
export class SideMenuItems implements SideMenuPort {
  private readonly byId = signal<ReadonlyMap<string, SideMenuItem>>(new Map());
  readonly items = computed(() => [...this.byId().values()].sort((a, b) => a.order - b.order));
  readonly openPanel = signal<string | undefined>(undefined);
  readonly focusedPanel = signal<string | undefined>(undefined);
  readonly badges = signal<ReadonlyMap<string, string>>(new Map());
  readonly beside = signal<{ title: string; element: HTMLElement } | undefined>(undefined);

  addItem(item: SideMenuItem): void {
    this.byId.update((items) => new Map(items).set(item.id, item));
  }

  removeItem(id: string): void {
    this.byId.update((items) => {
      const next = new Map(items);
      next.delete(id);
      return next;
    });
  }

  open(title: string): void {
    this.openPanel.set(title);
  }

  toggle(title: string): void {
    if (this.openPanel() === title && this.focusedPanel() === title) this.close(title);
    else this.openPanel.set(title);
  }

  close(title: string): void {
    if (this.openPanel() !== title) return;
    this.openPanel.set(undefined);
    if (this.focusedPanel() === title) this.focusedPanel.set(undefined);
  }

  showBeside(title: string, element: HTMLElement | undefined): void {
    this.beside.set(element === undefined ? undefined : { title, element });
  }

  setBadgeColor(title: string, color: string | undefined): void {
    this.badges.update((badges) => {
      const next = new Map(badges);
      if (color === undefined) next.delete(title);
      else next.set(title, color);
      return next;
    });
  }
}

export const SIDE_MENU = new InjectionToken<SideMenuPort>('SideMenu', { providedIn: 'root', factory: () => inject(SideMenuItems) });

export const NOTIFICATION_CHANNELS = new InjectionToken<NotificationChannelsPort>('NotificationChannels', {
  providedIn: 'root',
  factory: () => ({ register: () => () => undefined }),
});

export const FEATURE_PARTS = new InjectionToken<FeatureParts>('FeatureParts', { providedIn: 'root', factory: () => ({}) });

export const FEATURE_HOST = new InjectionToken<FeatureHost>('FeatureHost', {
  providedIn: 'root',
  factory: () => {
    const migrations = inject(DatabaseMigrationService);
    const loads = inject(FirstPromptLoads);
    const host = new FeatureHost({
      features: veltoFeatures(inject(FEATURE_PARTS), inject(CommandPaletteService).controller),
      bus: inject(AppBus),
      handlers: inject(ActionHandlers),
      actionNames: inject(ActionNameRegistry),
      sideMenu: inject(SIDE_MENU),
      keys: inject(KeybindService),
      channels: inject(NOTIFICATION_CHANNELS),
      registerMigrations: (entries) => migrations.registerFeatureMigrations(entries),
      reporter: inject(ErrorReporter),
      afterFirstPrompt: (load) => loads.afterFirstPrompt(load),
    });
    host.follow(inject(ConfigService).config$);
    return host;
  },
});
