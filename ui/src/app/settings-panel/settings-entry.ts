// The settings panel's entry at the bottom of the side menu and `open_settings`. The panel's view
// (settings-panel.ts) is a chunk of its own, loaded after the first prompt, and so is the panel's state, which
// only `open_settings` with a key asks for before the panel is drawn.

import { inject, Injectable, Injector } from '@angular/core';
import { ActionHandlers } from '../actions/action-handlers';
import { AppBus } from '../core/app-bus';
import { ErrorReporter } from '../core/error-reporter';
import { FirstPromptLoads, LateLoad, loadPanelView } from '../core/first-prompt-loads';
import { FEATURE_HOST } from '../features/feature-services';
import { SIDE_MENU_SERVICE } from '../side-menu/side-menu-providers';
import type { SettingsPanelState } from './settings-panel-state';

export const SETTINGS_TITLE = 'Settings';
export const SETTINGS_PANEL_WIDTH = 620;

// The panel's entry at the bottom of the side menu, and `open_settings`.
@Injectable({ providedIn: 'root' })
export class SettingsEntry {
  constructor() {
    const menu = inject(SIDE_MENU_SERVICE);
    const injector = inject(Injector);
    const state = new LateLoad<SettingsPanelState>({
      name: 'SettingsPanelState',
      load: () => import('./settings-panel-state').then((m) => injector.get(m.SettingsPanelState)),
      loads: inject(FirstPromptLoads),
      reporter: inject(ErrorReporter),
    });
    const bus = inject(AppBus);
    const features = inject(FEATURE_HOST);
    menu.addMenuItem({
      id: 'settings',
      label: SETTINGS_TITLE,
      icon: 'mdiCog',
      order: 20,
      bottom: true,
      defaultPanelWidthInPixels: SETTINGS_PANEL_WIDTH,
      actionName: 'open_settings',
    });
    loadPanelView({
      label: SETTINGS_TITLE,
      // The panel opens with the features' blocks in place.
      load: () => Promise.all([import('../features/panel-views'), features.loadSettingsBlocks()]).then(([m]) => m.SettingsPanel),
      resolve: (component) => menu.resolveComponent(SETTINGS_TITLE, component),
      bus,
      loads: inject(FirstPromptLoads),
      reporter: inject(ErrorReporter),
    });
    inject(ActionHandlers).handle('open_settings', ({ args }) => {
      const key = args?.[0];
      if (!key) {
        menu.toggle(SETTINGS_TITLE);
        return true;
      }
      const show = (loaded: SettingsPanelState) => {
        loaded.showKey(key);
        menu.open(SETTINGS_TITLE);
      };
      const loaded = state.current;
      if (loaded) show(loaded);
      else state.now().then(show, () => menu.open(SETTINGS_TITLE));
      return true;
    });
  }
}
