// The panes as a drop zone: a dragged pane or tab over a pane aims at its side, measured once per visit; and
// a press on a pane's header (not on its buttons) starts a pane drag while the terminal keeps the keyboard.

import { GridListService } from '../panes/grid-list.service';
import { DragDropService, DropZone } from './drag-drop-service';
import { dropSideAt, fractionsIn, landingFor, Landing, Rect } from './drag-model';

export class PaneDropZone implements DropZone {
  private visit?: { terminalId: string; rect: Rect; landing?: Landing };

  constructor(
    private readonly root: HTMLElement,
    private readonly drag: DragDropService,
    private readonly grids: GridListService,
  ) {}

  move(event: MouseEvent, dragged: Parameters<DropZone['move']>[1]): boolean {
    if (dragged.kind !== 'pane' && dragged.kind !== 'tab') return false;
    const pane = document.elementFromPoint(event.clientX, event.clientY)?.closest<HTMLElement>('app-pane[data-terminal-id]');
    if (!pane || !this.root.contains(pane)) {
      this.leave();
      return false;
    }
    const terminalId = pane.dataset['terminalId']!;
    if (this.visit?.terminalId !== terminalId) {
      const box = pane.getBoundingClientRect();
      const tabId = this.grids.findTabIdByTerminalId(terminalId);
      this.visit = {
        terminalId,
        rect: { x: box.left, y: box.top, width: box.width, height: box.height },
        landing: tabId === undefined ? undefined : landingFor(dragged, { terminalId, tabId }, (id) => this.grids.findTabIdByTerminalId(id)),
      };
    }
    if (!this.visit.landing) {
      this.drag.aim(undefined);
      return true;
    }
    const at = fractionsIn(this.visit.rect, event.clientX, event.clientY);
    this.drag.aim({ kind: 'pane', terminalId, side: dropSideAt(at.x, at.y, this.visit.landing.maySwap) });
    return true;
  }

  leave(): void {
    if (this.visit && this.drag.target()?.kind === 'pane') this.drag.aim(undefined);
    this.visit = undefined;
  }

  end(): void {
    this.visit = undefined;
  }

  // Starts a pane drag from a press on a pane header.
  pressed(event: MouseEvent): void {
    if (event.button !== 0) return;
    const target = event.target as Element | null;
    const header = target?.closest('app-pane-header');
    if (!header || target?.closest('button')) return;
    const terminalId = header.closest<HTMLElement>('app-pane[data-terminal-id]')?.dataset['terminalId'];
    if (!terminalId) return;
    this.drag.start(event, { kind: 'pane', terminalId, title: this.grids.findTitleByTerminalId(terminalId) }, undefined, undefined, header);
  }
}
