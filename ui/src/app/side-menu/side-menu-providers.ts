// The window's side menu service, bound to the store, the keyboard and the features' side-menu port.

import { afterNextRender, inject, InjectionToken, Injector } from '@angular/core';
import { AppBus } from '../core/app-bus';
import { DatabaseService } from '../core/services/database-service';
import { ErrorReporter } from '../core/error-reporter';
import { KeybindService } from '../keybindings/keybind-service';
import { SideMenuRepository } from './side-menu-repository';
import { SideMenuService } from './side-menu-service';

// Moves the keyboard into a panel: to its element marked for autofocus (with its text selected), else to the
// panel itself, unless the keyboard is inside already.
export function moveKeyboardIntoPanel(label: string, doc: Document = document): void {
  const panel = Array.from(doc.querySelectorAll('.side-menu-panel[data-label]')).find((element) => (element as HTMLElement).dataset['label'] === label) as
    HTMLElement | undefined;
  if (!panel || panel.contains(doc.activeElement)) return;
  const target = panel.querySelector('[data-side-menu-autofocus="true"]') as HTMLElement | null;
  if (target) {
    target.focus();
    (target as HTMLInputElement).select?.();
  } else {
    panel.focus();
  }
}

export const SIDE_MENU_SERVICE = new InjectionToken<SideMenuService>('SideMenuService', {
  providedIn: 'root',
  factory: () => {
    const bus = inject(AppBus);
    const keys = inject(KeybindService);
    const reporter = inject(ErrorReporter);
    const repository = new SideMenuRepository(inject(DatabaseService));
    const injector = inject(Injector);
    const menu: SideMenuService = new SideMenuService({
      bus,
      keys: {
        registerListener: (id, list, handler) => keys.registerListener(id, list, () => handler()),
        unregisterListener: (id) => keys.unregisterListener(id),
      },
      // A panel opened by this very key press is drawn only at the next render: its field is not there yet.
      moveKeyboardInto: (label) => {
        moveKeyboardIntoPanel(label);
        afterNextRender({ read: () => menu.focusedLabel() === label && moveKeyboardIntoPanel(label) }, { injector });
      },
      save: (rows) => repository.savePanels(rows),
      reportSaveFailure: (error) => reporter.reportException({ error, handled: true, source: 'SideMenuStatePersistence', context: { operation: 'save' } }),
    });
    const stop = bus.listen('DBInitialized', () => {
      stop();
      repository.loadPanels().then(
        (rows) => menu.restore(rows),
        (error: unknown) => {
          reporter.reportException({ error, handled: true, source: 'SideMenuStatePersistence', context: { operation: 'load' } });
          menu.restore([]);
        },
      );
    });
    return menu;
  },
});
