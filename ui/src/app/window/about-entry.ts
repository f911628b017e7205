// The About panel's entry ("About Velto" at the bottom of the side menu), registered at start; it badges itself
// while an update waits. The panel's view (about-panel.ts) is a chunk of its own, loaded after the first prompt,
// and so is the follower of the core's updater, whose first check the first prompt does not wait for.

import { effect, inject, Injectable, Injector, signal } from '@angular/core';
import { ActionHandlers } from '../actions/action-handlers';
import { AppBus } from '../core/app-bus';
import { ErrorReporter } from '../core/error-reporter';
import { FirstPromptLoads, LateLoad, loadPanelView } from '../core/first-prompt-loads';
import { SideMenuItem } from '../features/feature-definition';
import { SIDE_MENU } from '../features/feature-services';
import type { WindowUpdates } from './updates';

export const ABOUT_TITLE = 'About Velto';

// The About panel's entry in the side menu, with `open_about` toggling it and its badge while an update waits.
@Injectable({ providedIn: 'root' })
export class AboutEntry {
  constructor() {
    const menu = inject(SIDE_MENU);
    const injector = inject(Injector);
    const updates = signal<WindowUpdates | undefined>(undefined);
    void new LateLoad<WindowUpdates>({
      name: 'WindowUpdates',
      load: () => import('./updates').then((m) => injector.get(m.WindowUpdates)),
      loads: inject(FirstPromptLoads),
      reporter: inject(ErrorReporter),
    }).loaded.then((loaded) => updates.set(loaded));
    const item: SideMenuItem = { id: 'updater', label: ABOUT_TITLE, icon: 'mdiInformation', order: 10, actionName: 'open_about', position: 'bottom' };
    menu.addItem(item);
    // Added again with its view once that is loaded: the menu keeps one item per id.
    loadPanelView({
      label: ABOUT_TITLE,
      load: () => import('../features/panel-views').then((m) => m.UpdaterSide),
      resolve: (component) => menu.addItem({ ...item, component }),
      bus: inject(AppBus),
      loads: inject(FirstPromptLoads),
      reporter: inject(ErrorReporter),
    });
    inject(ActionHandlers).handle('open_about', () => {
      menu.toggle(ABOUT_TITLE);
      return true;
    });
    effect(() => {
      const phase = updates()?.state()?.phase;
      menu.setBadgeColor(ABOUT_TITLE, phase === 'available' || phase === 'ready' ? 'var(--highlight-color)' : undefined);
    });
  }
}
