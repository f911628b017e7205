// What holds the window's app keybindings back, read at the moment of each key press so that it is never stale:
// an open dialog (any overlay with a dialog role, whether the dialog service drew it or a component drew its
// own), an open menu, or a full-screen program in the terminal that has the keyboard. Page thread.

import { inject, Injector } from '@angular/core';
import { KeybindContext } from '../keybindings/keybind-service';
import { GridListService } from '../panes/grid-list.service';
import { SessionRegistry } from '../terminal/session-registry';

export interface TerminalKeyFocus {
  // The terminal whose input has the keyboard focus.
  focused(): string | undefined;
  // The selected terminal: the focused pane of the active tab.
  selected(): string | undefined;
  // The terminal shows its alternate screen (a full-screen program switched to it and has not left it).
  isInAlternateScreen(terminalId: string): boolean;
}

const DIALOGS = '[role="dialog"], [role="alertdialog"], [aria-modal="true"]';
const MENUS = '[role="menu"]';

export function keybindContextOf(root: ParentNode, terminals: TerminalKeyFocus): KeybindContext {
  return {
    isDialogOpen: () => root.querySelector(DIALOGS) !== null,
    isMenuOpen: () => root.querySelector(MENUS) !== null,
    isFullScreenAppFocused: () => {
      const focused = terminals.focused();
      return focused !== undefined && focused === terminals.selected() && terminals.isInAlternateScreen(focused);
    },
  };
}

export function windowKeybindContext(): KeybindContext {
  const registry = inject(SessionRegistry);
  // The grid is asked only at a key press: made now, it would start before the window's services it needs.
  const injector = inject(Injector);
  return keybindContextOf(document, {
    focused: () => registry.all().find((entry) => entry.host.machine.isFocused())?.terminalId,
    selected: () => injector.get(GridListService).getFocusedTerminalId(),
    isInAlternateScreen: (terminalId) => registry.get(terminalId)?.host.renderer.terminal.buffer.active.type === 'alternate',
  });
}
