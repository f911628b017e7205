// `app-workspace-view`: the active workspace's split grids (one per tab, from the panes) with the drop preview
// laid over them. The panes are a drop zone, and their headers start pane drags.

import { ChangeDetectionStrategy, Component, DestroyRef, ElementRef, inject } from '@angular/core';
import { DragDropService } from '../drag-drop/drag-drop-service';
import { DropHandler } from '../drag-drop/drop-handler';
import { DropPreview } from '../drag-drop/drop-preview';
import { PaneDropZone } from '../drag-drop/pane-drop-zone';
import { GridList } from '../panes/grid';
import { GridListService } from '../panes/grid-list.service';
import { AppBus } from '../core/app-bus';
import { HostsService } from '../core/services/hosts-service';
import { PromptedCommandRunner } from '../questions/command-runs';
import { ProcessPromptDialogService } from '../questions/process-prompt-dialog';
import { installRunProbe } from '../questions/run-probe';
import { TabListService } from '../tab-bar/tab-list-service';
import { SessionRegistry } from '../terminal/session-registry';
import { WORKSPACE_HOST } from './workspace-host-provider';
import { ChromeGate } from '../window/chrome-gate';
import { installWorkspaceTestHook } from './workspace-test-hook';

@Component({
  selector: 'app-workspace-view',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [GridList, DropPreview],
  host: { '(mousedown)': 'zone.pressed($event)' },
  template: `
    <app-grid-list />
    <!-- Shown only while a pane is dragged: its view loads with the window's chrome, after the first prompt. -->
    @defer (when chrome.shown()) {
      <app-drop-preview />
    }
  `,
  styles: `
    :host { --pane-gap: 6px; position: relative; display: block; width: 100%; height: 100%; padding: 4px 4px 4px 6px; box-sizing: border-box; }
    app-grid-list { position: relative; }
    app-drop-preview { inset: 4px 4px 4px 6px; }
  `,
})
export class WorkspaceView {
  protected readonly zone: PaneDropZone;
  protected readonly chrome = inject(ChromeGate);

  constructor() {
    const drag = inject(DragDropService);
    const handler = inject(DropHandler);
    drag.carrier = (dragged, target) => handler.drop(dragged, target);
    this.zone = new PaneDropZone(inject<ElementRef<HTMLElement>>(ElementRef).nativeElement, drag, inject(GridListService));
    const release = drag.addZone(this.zone);
    inject(DestroyRef).onDestroy(release);
    installWorkspaceTestHook(
      inject(WORKSPACE_HOST),
      inject(TabListService),
      inject(GridListService),
      inject(SessionRegistry),
      inject(AppBus),
      inject(HostsService),
    );
    installRunProbe(inject(PromptedCommandRunner), inject(ProcessPromptDialogService));
  }
}
