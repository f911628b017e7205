// The drawing of the panes: `app-grid-list` holds one `app-grid` per tab of the active workspace (all present,
// the inactive ones far off-screen so their terminals keep their state), `app-grid` draws a tab's split tree
// recursively with draggable dividers, `app-pane` frames one leaf with its header and the dock its terminal
// view is mounted into, and `app-empty` stands in for a window without tabs.

import { afterRenderEffect, ChangeDetectionStrategy, Component, DestroyRef, ElementRef, computed, inject, input, untracked, viewChild } from '@angular/core';
import { toSignal } from '@angular/core/rxjs-interop';
import { scan } from 'rxjs';
import { actionEvent } from '../actions/action-event';
import { AppBus } from '../core/app-bus';
import { KeybindService } from '../keybindings/keybind-service';
import { MachineBadge } from '../shared/badges';
import { Icon } from '../shared/icon';
import { StartEllipsis } from '../shared/start-ellipsis';
import { Tooltip } from '../shared/tooltip';
import { BusyIndicator } from './busy-indicators';
import { GridListService } from './grid-list.service';
import { PaneSessionManager } from './pane-session-manager';
import { PaneTag } from './pane-tag';
import { PAIRED_MACHINES } from './paired-machines';
import { LeafData, SplitNode, SplitTree, clampRatio } from './split-tree';

function keyLabel(keybinds: KeybindService | null, action: string): string {
  try {
    return keybinds?.getKeybindingLabel(action) ?? '';
  } catch {
    return '';
  }
}

@Component({
  selector: 'app-pane-header',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [BusyIndicator, Icon, MachineBadge, PaneTag, StartEllipsis, Tooltip],
  host: { '(mousedown)': '$event.preventDefault()' },
  template: `
    <app-busy-indicator [targetId]="terminalId()" targetKind="terminal" />
    <span class="title" [appStartEllipsis]="title()"></span>
    @if (badge(); as name) {
      <app-machine-badge [name]="name" />
    }
    <app-pane-tag [terminalId]="terminalId()" />
    <button type="button" class="maximize" [disabled]="!canMaximize()" [attr.aria-label]="maximized() ? 'Restore pane' : 'Maximize pane'"
            [appTooltip]="maximized() ? 'Restore pane' : 'Maximize pane'" [appTooltipSecondary]="maximizeKeys()" (click)="toggleMaximize()">
      <app-icon [name]="maximized() ? 'mdiWindowRestore' : 'mdiWindowMaximize'" />
    </button>
    <button type="button" class="close" aria-label="Close pane" appTooltip="Close pane" [appTooltipSecondary]="closeKeys()" (click)="close()">
      <app-icon name="mdiClose" />
    </button>
  `,
  styles: `
    :host { display: flex; align-items: center; gap: 4px; height: 24px; padding: 0 4px 0 6px; font-size: 12px; user-select: none; }
    .title { flex: 1; min-width: 0; white-space: nowrap; overflow: hidden; opacity: 0.85; }
    button { display: inline-flex; padding: 2px; border: 0; border-radius: 4px; background: none; color: inherit; cursor: pointer; font-size: 14px; }
    button:hover:not(:disabled) { background: var(--hover-background, color-mix(in srgb, var(--tint) 10%, transparent)); }
    button:disabled { opacity: 0.35; cursor: default; }
  `,
})
export class PaneHeader {
  readonly terminalId = input.required<string>();
  // The paired machine that runs the pane's shell; absent for this machine.
  readonly host = input<string>();
  private readonly machines = inject(PAIRED_MACHINES);
  private readonly tag = viewChild(PaneTag);
  private readonly renamed = toSignal(this.machines.namesChanged$.pipe(scan((count) => count + 1, 0)), { initialValue: 0 });
  // The pane's machine, unless the pane tag already names it.
  protected readonly badge = computed(() => {
    const host = this.host();
    if (!host) return undefined;
    this.renamed();
    const name = this.machines.labelOf(host);
    return this.tag()?.machines().includes(name) ? undefined : name;
  });
  private readonly grids = inject(GridListService);
  private readonly bus = inject(AppBus);
  private readonly keybinds = inject(KeybindService, { optional: true });
  protected readonly maximized = computed(() => this.grids.maximizedTerminalId() === this.terminalId());
  protected readonly canMaximize = computed(() => this.maximized() || this.grids.activeGridIsSplit());
  protected readonly title = computed(() => {
    this.grids.state();
    return this.grids.findTitleByTerminalId(this.terminalId());
  });
  protected readonly maximizeKeys = computed(() => keyLabel(this.keybinds, this.maximized() ? 'minimize_pane' : 'maximize_pane'));
  protected readonly closeKeys = computed(() => keyLabel(this.keybinds, 'close_terminal'));

  protected toggleMaximize(): void {
    this.grids.togglePaneMaximize(this.terminalId());
  }

  protected close(): void {
    this.bus.publish(actionEvent({ actionName: 'close_terminal' }, this.terminalId()));
  }
}

@Component({
  selector: 'app-pane',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [PaneHeader],
  host: {
    class: 'pane-frame',
    '[class.maximized]': 'maximized()',
    '[class.hidden-by-maximized]': 'hiddenByMaximized()',
    '[class.focused]': 'leaf().isFocused === true',
    '[class.without-keyboard]': 'leaf().isFocused !== true',
    '[attr.data-terminal-id]': 'leaf().terminalId ?? null',
  },
  template: `
    @if (leaf().terminalId; as terminalId) {
      <app-pane-header [terminalId]="terminalId" [host]="leaf().host" />
    }
    <div class="dock" #dock></div>
  `,
  styles: `
    :host {
      display: flex; flex-direction: column; min-width: 0; min-height: 0; overflow: hidden; box-sizing: border-box;
      border: 1px solid var(--pane-border, #233140); border-radius: var(--frame-border-radius, 6px);
    }
    :host(.focused) { border-color: var(--pane-border-focused, #3d5d7f); }
    :host(.maximized) {
      position: absolute; left: 0; top: 0; bottom: 0; z-index: 20;
      width: calc(100vw - var(--pane-edge, 4px) - var(--rail-width, 32px)); background: var(--background, #0f1720);
    }
    :host(.hidden-by-maximized) { visibility: hidden; pointer-events: none; }
    .dock { flex: 1; min-height: 0; position: relative; }
  `,
})
export class Pane {
  readonly leaf = input.required<LeafData>();
  private readonly grids = inject(GridListService);
  private readonly sessions = inject(PaneSessionManager);
  private readonly dock = viewChild.required<ElementRef<HTMLElement>>('dock');
  protected readonly maximized = computed(() => {
    const id = this.leaf().terminalId;
    return id !== undefined && this.grids.maximizedTerminalId() === id;
  });
  protected readonly hiddenByMaximized = computed(() => this.grids.maximizedTerminalId() !== undefined && !this.maximized());

  constructor() {
    let mounted: string | undefined;
    // After the pane is drawn with its header: the dock then has the height that the terminal fits and its shell
    // starts at. Mounted before, the shell started a row taller and was resized at once, redrawing its prompt.
    afterRenderEffect(() => {
      const leaf = this.leaf();
      const dock = this.dock().nativeElement;
      if (!leaf.terminalId || leaf.terminalId === mounted) return;
      mounted = leaf.terminalId;
      untracked(() => this.sessions.mount(leaf, dock));
    });
  }
}

@Component({
  selector: 'app-grid',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [Pane],
  host: {
    '[class.split]': "node().kind === 'split'",
    '[style.grid-template-columns]': 'columns()',
    '[style.grid-template-rows]': 'rows()',
  },
  template: `
    @let current = node();
    @if (current.kind === 'leaf') {
      <app-pane [leaf]="current.data" />
    } @else {
      <app-grid class="cell" [node]="current.left" [tabId]="tabId()" [path]="path() + 'l'" />
      <div class="divider" [class.vertical]="current.data.splitDirection === 'vertical'" role="separator"
           [attr.aria-orientation]="current.data.splitDirection === 'vertical' ? 'vertical' : 'horizontal'"
           (mousedown)="startDrag($event)"></div>
      <app-grid class="cell" [node]="current.right" [tabId]="tabId()" [path]="path() + 'r'" />
    }
  `,
  styles: `
    :host { display: grid; min-width: 0; min-height: 0; width: 100%; height: 100%; }
    :host(:not(.split)) { display: flex; }
    :host(:not(.split)) > app-pane { flex: 1; }
    .divider { position: relative; cursor: row-resize; }
    .divider.vertical { cursor: col-resize; }
    .divider:hover::after { content: ''; position: absolute; background: var(--highlight, #3d8fd6); }
    .divider.vertical:hover::after { left: calc(50% - 1px); width: 2px; top: 0; bottom: 0; }
    .divider:not(.vertical):hover::after { top: calc(50% - 1px); height: 2px; left: 0; right: 0; }
  `,
})
export class Grid {
  readonly node = input.required<SplitNode>();
  readonly tabId = input.required<string>();
  // The node's key in its tree.
  readonly path = input('');
  private readonly grids = inject(GridListService);
  private readonly element = inject<ElementRef<HTMLElement>>(ElementRef).nativeElement;
  private readonly destroyRef = inject(DestroyRef);

  private readonly template = computed(() => {
    const node = this.node();
    if (node.kind !== 'split') return null;
    const r = clampRatio(node.data.ratio);
    return `${r}fr var(--pane-gap, 6px) ${1 - r}fr`;
  });
  protected readonly columns = computed(() => ((this.node().data as { splitDirection?: string }).splitDirection === 'vertical' ? this.template() : null));
  protected readonly rows = computed(() => ((this.node().data as { splitDirection?: string }).splitDirection === 'horizontal' ? this.template() : null));

  protected startDrag(event: MouseEvent): void {
    const node = this.node();
    if (node.kind !== 'split' || event.button !== 0) return;
    event.preventDefault();
    const vertical = node.data.splitDirection === 'vertical';
    const box = this.element.getBoundingClientRect();
    const start = { x: event.clientX, y: event.clientY, ratio: clampRatio(node.data.ratio) };
    const move = (moved: MouseEvent) => {
      const size = vertical ? box.width : box.height;
      if (size <= 0) return;
      const delta = vertical ? moved.clientX - start.x : moved.clientY - start.y;
      this.grids.setRatio(this.tabId(), this.path(), clampRatio(start.ratio + delta / size));
    };
    const up = () => stop();
    const stop = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
    this.destroyRef.onDestroy(stop);
  }
}

@Component({
  selector: 'app-empty',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <dl>
      @for (entry of entries; track entry.action) {
        <div class="entry"><dt>{{ entry.name }}</dt><dd>{{ label(entry.action) }}</dd></div>
      }
    </dl>
  `,
  styles: `
    :host { display: flex; align-items: center; justify-content: center; width: 100%; height: 100%; opacity: 0.7; font-size: 13px; }
    .entry { display: flex; justify-content: space-between; gap: 24px; margin: 6px 0; }
    dt, dd { margin: 0; }
    dd { opacity: 0.7; }
  `,
})
export class Empty {
  private readonly keybinds = inject(KeybindService, { optional: true });
  protected readonly entries = [
    { name: 'New Tab', action: 'new_tab' },
    { name: 'New Window', action: 'new_window' },
    { name: 'Open Settings', action: 'open_config' },
  ];
  protected label(action: string): string {
    return keyLabel(this.keybinds, action);
  }
}

// One tab's split grid, for hosts that lay the tabs out themselves (the workspace layer).
@Component({
  selector: 'app-tab-grid',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [Grid],
  template: `<app-grid [node]="tree().root" [tabId]="tabId()" />`,
  styles: `:host { display: block; width: 100%; height: 100%; }`,
})
export class TabGrid {
  readonly tabId = input.required<string>();
  readonly tree = input.required<SplitTree>();
}

@Component({
  selector: 'app-grid-list',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [TabGrid, Empty],
  template: `
    @for (grid of grids.grids(); track grid.tabId) {
      <div class="tab-grid" [class.inactive]="grid.tabId !== grids.activeTabId()" [attr.data-tab-id]="grid.tabId">
        <app-tab-grid [tree]="grid.tree" [tabId]="grid.tabId" />
      </div>
    } @empty {
      @if (grids.restored()) {
        <app-empty />
      }
    }
  `,
  styles: `
    :host {
      --pane-gap: 6px; --pane-edge: 4px; --rail-width: 32px; --frame-border-radius: 6px;
      position: relative; display: block; width: 100%; height: 100%; min-height: 0; overflow: hidden;
    }
    .tab-grid { position: absolute; inset: 0; }
    .tab-grid.inactive { left: -20000px; right: 20000px; visibility: hidden; }
  `,
})
export class GridList {
  protected readonly grids = inject(GridListService);
}
