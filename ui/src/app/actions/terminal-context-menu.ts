// The items of a terminal's context menu; each fires its action aimed at that terminal.

import { actionLabel } from './action-catalogue';

export type ContextMenuEntry = { kind: 'action'; actionName: string; label: string; keyLabel: string; focusFirst: boolean } | { kind: 'separator' };

const FOCUS_FIRST = new Set(['copy', 'paste', 'clear_buffer']);

export function terminalContextMenu(state: { hasSelection: boolean; maximized: boolean }, keyLabel: (actionName: string) => string): ContextMenuEntry[] {
  const separator: ContextMenuEntry = { kind: 'separator' };
  const names: (string | undefined)[] = [
    state.hasSelection ? 'copy' : undefined,
    'paste',
    '|',
    'split_right',
    'split_left',
    'split_down',
    'split_up',
    '|',
    state.maximized ? 'minimize_pane' : 'maximize_pane',
    '|',
    'clear_buffer',
    'close_terminal',
  ];
  return names.flatMap((name): ContextMenuEntry[] => {
    if (name === undefined) return [];
    if (name === '|') return [separator];
    return [{ kind: 'action', actionName: name, label: actionLabel(name), keyLabel: keyLabel(name), focusFirst: FOCUS_FIRST.has(name) }];
  });
}
