// What the pane session manager and the pane views share: the view of an open pane and the bus message that
// takes a shell back here.

import { SessionHost } from '../terminal/session-host';

export const REATTACH_TERMINAL = 'ReattachTerminal';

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
