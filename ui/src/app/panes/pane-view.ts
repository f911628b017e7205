// What the pane session manager and the pane views share: the view of an open pane and the bus message that
// takes a shell back here.

import { SessionHost } from '../terminal/session-host';

export const REATTACH_TERMINAL = 'ReattachTerminal';
// A pane whose shell ended other than by itself asks for a new shell in its place.
export const NEW_SHELL_IN_PANE = 'NewShellInPane';

// The view of an open pane: its element goes into the pane's dock, the terminal widget into `widget`.
export interface PaneView {
  readonly element: HTMLElement;
  readonly widget: HTMLElement;
  show(host: SessionHost, terminalId: string): void;
  destroy(): void;
}

export interface PaneViewFactory {
  create(terminalId: string): PaneView;
}
