// Carries out a drop: panes move beside or swap with panes, go into a tab of the bar or into a new tab at a
// gap; tabs join slots or move beside panes; side panels change places.

import { inject, Injectable } from '@angular/core';
import { GridListService } from '../panes/grid-list.service';
import { SIDE_MENU_SERVICE } from '../side-menu/side-menu-providers';
import { TabListService } from '../tab-bar/tab-list-service';
import { currentTabOfSlot } from '../tab-bar/tab-slots';
import { Dragged, DropTarget } from './drag-model';

@Injectable({ providedIn: 'root' })
export class DropHandler {
  private readonly grids = inject(GridListService);
  private readonly tabs = inject(TabListService);
  private readonly menu = inject(SIDE_MENU_SERVICE);

  drop(dragged: Dragged, target: DropTarget): void {
    if (dragged.kind === 'pane') this.dropPane(dragged.terminalId, target);
    else if (dragged.kind === 'tab') this.dropTab(dragged.tabId, target);
    else if (dragged.kind === 'panel' && target.kind === 'panel') this.menu.placePanel(dragged.label, target.label, target.side);
  }

  private dropPane(terminalId: string, target: DropTarget): void {
    if (target.kind === 'pane') {
      if (target.side === 'swap') this.grids.swapPanes(terminalId, target.terminalId);
      else this.grids.movePane(terminalId, { terminalId: target.terminalId, side: target.side });
      return;
    }
    if (target.kind === 'slot') {
      const slot = this.tabs.slotsOf().find((candidate) => candidate.id === target.id);
      if (!slot) return;
      const tabId = currentTabOfSlot(slot).id;
      this.grids.movePane(terminalId, { tabId });
      this.tabs.selectTab(tabId);
      return;
    }
    if (target.kind !== 'gap') return;
    const tabId = this.grids.movePaneToNewTab(terminalId);
    if (!tabId) return;
    const place = target.place;
    if (!place) this.tabs.placeLast(tabId);
    else if (place.kind === 'slot') this.tabs.placeSlot(tabId, place.id, place.side);
    else this.tabs.placeTabInStack(tabId, place.stackId, place.id, place.side);
    this.tabs.selectTab(tabId);
  }

  private dropTab(tabId: string, target: DropTarget): void {
    if (target.kind === 'slot') {
      this.tabs.joinSlot(tabId, target.id);
      return;
    }
    if (target.kind !== 'pane' || target.side === 'swap') return;
    const into = this.grids.findTabIdByTerminalId(target.terminalId);
    this.grids.moveTab(tabId, { terminalId: target.terminalId, side: target.side });
    if (into) this.tabs.selectTab(into);
  }
}
