// The content of the "Workspace" side panel: the workspaces as tiles in list order (two per row, one in a
// narrow panel), each restoring its workspace on a click, with close, save, edit and delete buttons, and
// reordering by dragging (never the default tile).

import { ChangeDetectionStrategy, Component, DestroyRef, ElementRef, inject, signal } from '@angular/core';
import { mdiDelete, mdiPlus } from '@mdi/js';
import { KeybindService } from '../keybindings/keybind-service';
import { ColorSelect } from '../themes/color-select';
import { SessionRestoreSetting } from './selected-workspace-header';
import { tileShortcutAction } from './workspace-actions';
import { MARKER_GLYPHS, workspaceBadge } from './workspace-badge';
import { PanelEntry, WorkspacePanelService } from './workspace-panel';
import { WorkspaceDraft } from './window-ports';

@Component({
  selector: 'app-workspace-side',
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: { '(document:pointerup)': 'endDrag()' },
  template: `
    <div class="bar">
      <span class="title">Workspaces</span>
      <button type="button" class="new" title="New workspace" aria-label="New workspace" (click)="panel.openCreateWorkspaceDialog()">
        <svg viewBox="0 0 24 24"><path [attr.d]="icons.plus" /></svg>
      </button>
    </div>
    <div class="tiles">
      @for (entry of panel.workspaceEntries(); track entry.id; let i = $index) {
        <div class="tile" data-tile
             [class.selected]="entry.isSelected" [class.active]="entry.isActive" [class.open]="entry.isOpen"
             [class.fixed]="entry.isDefault" [class.dragging]="dragged() === entry.id"
             [style.--tile-color]="'var(--color-' + (entry.color ?? 'green') + ')'"
             [title]="entry.name + (shortcut(i) ? '\\n' + shortcut(i) : '')"
             (pointerdown)="startDrag($event, entry)" (pointerenter)="dragOver(entry)" (click)="clicked(entry)">
          <span class="badge" [style.background]="badgeOf(entry).color">
            {{ badgeOf(entry).letter }}
            @if (badgeOf(entry).marker; as m) {
              <span class="marker" [style.color]="m.color" [title]="m.tooltip ?? ''">{{ glyphs[m.icon] }}</span>
            }
          </span>
          <span class="name">{{ entry.name }}</span>
          @if (!entry.isDefault) {
            <span class="buttons" data-no-drag>
              @if (entry.isOpen || entry.isActive) {
                <button type="button" title="Close workspace" aria-label="Close workspace" (click)="act($event, () => panel.closeWorkspace(entry.id))">✕</button>
              }
              @if (!restore() && entry.isDirty) {
                <button type="button" title="Save workspace" aria-label="Save workspace" (click)="act($event, () => panel.saveWorkspace(entry.id))">💾</button>
              }
              @if (deleting() === entry.id) {
                <button type="button" class="confirm" title="Delete" aria-label="Confirm delete" (click)="act($event, () => remove(entry.id))">Delete?</button>
              } @else {
                <button type="button" title="Edit" aria-label="Edit" (click)="act($event, () => panel.openEditWorkspaceDialog(entry.id))">✎</button>
                <button type="button" title="Delete" aria-label="Delete" (click)="act($event, () => deleting.set(entry.id))">
                  <svg viewBox="0 0 24 24"><path [attr.d]="icons.delete" /></svg>
                </button>
              }
            </span>
          }
        </div>
      }
    </div>
  `,
  styles: `
    :host { display: flex; flex-direction: column; height: 100%; overflow: auto; container-type: inline-size; }
    .bar { display: flex; justify-content: space-between; align-items: center; padding: 6px 8px; }
    .bar button { background: none; border: 0; color: inherit; cursor: pointer; font-size: 16px; }
    .tiles { display: grid; grid-template-columns: 1fr 1fr; gap: 6px; padding: 6px 8px; }
    @container (max-width: 360px) { .tiles { grid-template-columns: 1fr; } }
    .tile { position: relative; display: flex; align-items: center; gap: 8px; height: 3.5rem; padding: 0 8px; border-radius: 8px;
            border: 1px solid color-mix(in srgb, var(--tint) 10%, transparent); cursor: pointer; user-select: none; }
    .tile.open { border-color: var(--tile-color); }
    .tile.active { background: color-mix(in srgb, var(--tile-color) 22%, transparent); }
    .tile.selected { outline: 2px solid var(--highlight-color, #34bbfe); outline-offset: 1px; }
    .tile.dragging { border-style: dashed; }
    .badge { position: relative; display: inline-grid; place-items: center; flex: none; width: 22px; height: 22px; border-radius: 6px; color: #000; font-weight: 700; }
    .marker { position: absolute; right: -6px; bottom: -6px; font-size: 10px; }
    .name { flex: 1; min-width: 0; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
    .buttons { display: none; gap: 2px; }
    .tile:hover .buttons, .tile.selected .buttons { display: flex; }
    .buttons button { background: none; border: 0; color: inherit; cursor: pointer; padding: 2px; }
    /* Icons are paths of their own: the interface's fonts need not hold a plus or a bin. */
    svg { display: block; width: 16px; height: 16px; fill: currentColor; }
  `,
})
export class WorkspaceSide {
  protected readonly panel = inject(WorkspacePanelService);
  protected readonly restore = inject(SessionRestoreSetting).enabled;
  private readonly keys = inject(KeybindService);
  private readonly element = inject<ElementRef<HTMLElement>>(ElementRef);
  protected readonly glyphs = MARKER_GLYPHS;
  protected readonly icons = { plus: mdiPlus, delete: mdiDelete };
  protected readonly dragged = signal<string | undefined>(undefined);
  protected readonly deleting = signal<string | undefined>(undefined);
  private moved = false;
  private swallowClick = false;

  constructor() {
    const columns = () => this.columns();
    this.panel.registerColumnCount(columns);
    inject(DestroyRef).onDestroy(() => this.panel.unregisterColumnCount(columns));
  }

  protected shortcut(index: number): string {
    const action = tileShortcutAction(index);
    return action ? this.keys.getKeybindingLabel(action) : '';
  }

  protected badgeOf(entry: PanelEntry) {
    return workspaceBadge(entry, this.restore());
  }

  protected clicked(entry: PanelEntry): void {
    if (this.swallowClick) return;
    this.panel.select(entry.id);
    void this.panel.restoreWorkspace(entry.id);
  }

  protected act(event: Event, run: () => unknown): void {
    event.stopPropagation();
    void run();
  }

  protected async remove(id: string): Promise<void> {
    this.deleting.set(undefined);
    await this.panel.deleteWorkspace(id);
  }

  protected startDrag(event: PointerEvent, entry: PanelEntry): void {
    if (event.button !== 0 || entry.isDefault) return;
    if ((event.target as Element).closest('[data-no-drag]')) return;
    this.dragged.set(entry.id);
    this.moved = false;
  }

  protected dragOver(entry: PanelEntry): void {
    const dragged = this.dragged();
    if (!dragged || dragged === entry.id || entry.isDefault) return;
    this.panel.reorderWorkspaces(dragged, entry.id);
    this.moved = true;
  }

  protected endDrag(): void {
    if (!this.dragged()) return;
    this.dragged.set(undefined);
    if (!this.moved) return;
    void this.panel.persistWorkspaceOrder();
    this.swallowClick = true;
    setTimeout(() => (this.swallowClick = false), 0);
  }

  // The tiles on the first tile's row.
  private columns(): number {
    const tiles = Array.from(this.element.nativeElement.querySelectorAll<HTMLElement>('[data-tile]'));
    if (tiles.length === 0) return 1;
    const top = tiles[0].offsetTop;
    return Math.max(1, tiles.filter((tile) => tile.offsetTop === top).length);
  }
}

@Component({
  selector: 'app-workspace-edit-dialog',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [ColorSelect],
  template: `
    @if (panel.editDialog(); as dialog) {
      <div class="backdrop" (click)="panel.finishEdit(undefined)">
        <div class="dialog" role="dialog" [attr.aria-label]="dialog.title" (click)="$event.stopPropagation()"
             (keydown.enter)="save(dialog.draft)" (keydown.escape)="panel.finishEdit(undefined)">
          <div class="bar"><h2>{{ dialog.title }}</h2><button type="button" aria-label="Close" (click)="panel.finishEdit(undefined)">✕</button></div>
          <input #name type="text" placeholder="Enter a workspace name" [value]="dialog.draft.name" (input)="draftName.set(name.value)" />
          <app-color-select [selectedColorName]="color() ?? dialog.draft.color" [showDefault]="false" (colorSelected)="color.set($event)" />
          <div class="buttons">
            <button type="button" (click)="panel.finishEdit(undefined)">Cancel</button>
            <button type="button" class="primary" (click)="save(dialog.draft)">Save</button>
          </div>
        </div>
      </div>
    }
  `,
  styles: `
    .backdrop { position: fixed; inset: 0; z-index: 2000; display: flex; align-items: center; justify-content: center; background: rgb(0 0 0 / 45%); }
    .dialog { width: 420px; max-width: calc(100vw - 2rem); display: flex; flex-direction: column; gap: 12px; background: var(--surface-color); border-radius: 10px; padding: 14px 18px; }
    .bar { display: flex; justify-content: space-between; align-items: center; }
    h2 { margin: 0; font-size: 1.1em; }
    input { padding: 6px 8px; border-radius: 6px; border: 1px solid color-mix(in srgb, var(--tint) 20%, transparent); background: color-mix(in srgb, var(--theme-darken-color, black) 25%, transparent); color: inherit; }
    .buttons { display: flex; justify-content: flex-end; gap: 8px; }
    button { padding: 4px 14px; border-radius: 6px; border: 1px solid color-mix(in srgb, var(--tint) 20%, transparent); background: none; color: inherit; cursor: pointer; }
    .bar button { border: 0; padding: 2px; }
    button.primary { background: var(--highlight-color, #34bbfe); color: #000; border-color: transparent; }
  `,
})
export class WorkspaceEditDialog {
  protected readonly panel = inject(WorkspacePanelService);
  protected readonly draftName = signal<string | undefined>(undefined);
  protected readonly color = signal<string | undefined>(undefined);
  private readonly element = inject<ElementRef<HTMLElement>>(ElementRef);
  private shownFor?: WorkspaceDraft;

  constructor() {
    // The name is focused with its text selected whenever a dialog opens.
    const observer = new MutationObserver(() => this.focusName());
    observer.observe(this.element.nativeElement, { childList: true, subtree: true });
    inject(DestroyRef).onDestroy(() => observer.disconnect());
  }

  protected save(draft: WorkspaceDraft): void {
    const name = this.draftName() ?? draft.name;
    const color = this.color() ?? draft.color;
    this.draftName.set(undefined);
    this.color.set(undefined);
    this.panel.finishEdit({ ...draft, name, color });
  }

  private focusName(): void {
    const draft = this.panel.editDialog()?.draft;
    if (!draft) {
      this.shownFor = undefined;
      this.draftName.set(undefined);
      this.color.set(undefined);
      return;
    }
    if (draft === this.shownFor) return;
    const input = this.element.nativeElement.querySelector('input');
    if (!input) return;
    this.shownFor = draft;
    input.focus();
    input.select();
  }
}
