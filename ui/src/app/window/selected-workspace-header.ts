// The workspace chooser in the window header: the active workspace's badge and name, and with more than one
// workspace a menu of them (the open ones first) that restores the chosen one.

import { ChangeDetectionStrategy, Component, computed, ElementRef, inject, Injectable, signal } from '@angular/core';
import { toSignal } from '@angular/core/rxjs-interop';
import { map } from 'rxjs';
import { settingAt } from '../core/settings';
import { SettingsSource } from '../settings/settings-source';
import { MARKER_GLYPHS, workspaceBadge } from './workspace-badge';
import { WINDOW_WORKSPACES, WorkspaceEntry } from './window-ports';

// `general.session_restore.enabled`, true unless it is false.
@Injectable({ providedIn: 'root' })
export class SessionRestoreSetting {
  readonly enabled = toSignal(inject(SettingsSource).changes$.pipe(map((settings) => settingAt(settings, 'general.session_restore.enabled') !== false)), {
    initialValue: true,
  });
}

export type ChooserItem = { entry: WorkspaceEntry; dimmed: boolean } | 'separator';

// The open or active workspaces, a separator when both groups exist, then the others, dimmed.
export function chooserItems(entries: readonly WorkspaceEntry[]): ChooserItem[] {
  const open = entries.filter((entry) => entry.isOpen || entry.isActive).map((entry) => ({ entry, dimmed: false }));
  const others = entries.filter((entry) => !entry.isOpen && !entry.isActive).map((entry) => ({ entry, dimmed: true }));
  return open.length > 0 && others.length > 0 ? [...open, 'separator', ...others] : [...open, ...others];
}

@Component({
  selector: 'app-selected-workspace-header',
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: { '(document:pointerdown)': 'outside($event)', '(document:keydown.escape)': 'open.set(false)' },
  template: `
    @if (active(); as a) {
      @if (entries().length > 1) {
        <button type="button" class="chooser" aria-label="Select workspace" [title]="tooltip()" (click)="open.set(!open())">
          <span class="badge" [style.background]="badge()!.color">{{ badge()!.letter }}</span>
          <span class="name">{{ a.name }}</span>
        </button>
      }
    }
    @if (open()) {
      <div class="menu" role="menu">
        @for (item of items(); track $index) {
          @if (item === 'separator') {
            <hr />
          } @else {
            <button type="button" role="menuitem" [class.dimmed]="item.dimmed" (click)="choose(item.entry)">
              <span class="badge" [style.background]="badgeOf(item.entry).color">
                {{ badgeOf(item.entry).letter }}
                @if (badgeOf(item.entry).marker; as m) {
                  <span class="marker" [style.color]="m.color" [title]="m.tooltip ?? ''">{{ glyphs[m.icon] }}</span>
                }
              </span>
              <span>{{ item.entry.name }}</span>
            </button>
          }
        }
      </div>
    }
  `,
  styles: `
    :host { position: relative; display: flex; align-items: center; -webkit-app-region: no-drag; }
    .chooser { display: flex; align-items: center; gap: 6px; background: none; border: 0; color: inherit; padding: 0 8px; cursor: pointer; height: 100%; }
    .badge { position: relative; display: inline-grid; place-items: center; width: 18px; height: 18px; border-radius: 5px; color: #000; font-weight: 700; font-size: 11px; }
    .marker { position: absolute; right: -5px; bottom: -5px; font-size: 9px; }
    .menu { position: absolute; top: 100%; right: 0; z-index: 1500; min-width: 12rem; max-height: 20rem; overflow: auto; padding: 4px;
            border-radius: 8px; background: var(--surface-color); box-shadow: 0 6px 20px rgb(0 0 0 / 45%); }
    .menu button { display: flex; align-items: center; gap: 8px; width: 100%; padding: 5px 8px; border: 0; border-radius: 4px; background: none; color: inherit; cursor: pointer; }
    .menu button:hover { background: color-mix(in srgb, var(--tint) 10%, transparent); }
    .dimmed { opacity: 0.55; }
    hr { border: 0; border-top: 1px solid color-mix(in srgb, var(--tint) 12%, transparent); margin: 4px 0; }
  `,
})
export class SelectedWorkspaceHeader {
  private readonly workspaces = inject(WINDOW_WORKSPACES);
  private readonly restore = inject(SessionRestoreSetting).enabled;
  private readonly element = inject<ElementRef<HTMLElement>>(ElementRef);
  protected readonly glyphs = MARKER_GLYPHS;
  protected readonly open = signal(false);
  protected readonly entries = this.workspaces.entries;
  protected readonly active = computed(() => this.entries().find((entry) => entry.isActive));
  // The chooser's own badge is drawn as if not active: no check mark.
  protected readonly badge = computed(() => {
    const active = this.active();
    return active ? workspaceBadge({ ...active, isActive: false }, this.restore()) : undefined;
  });
  protected readonly items = computed(() => chooserItems(this.entries()));
  protected readonly tooltip = computed(() => {
    const active = this.active();
    if (!active) return '';
    if (!this.restore() && active.isDirty) return `${active.name} has unsaved workspace edits`;
    return `${active.name}\nWorkspaces`;
  });

  protected badgeOf(entry: WorkspaceEntry) {
    return workspaceBadge(entry, this.restore());
  }

  protected choose(entry: WorkspaceEntry): void {
    this.open.set(false);
    if (!entry.isActive) void this.workspaces.restoreWorkspace(entry.id);
  }

  protected outside(event: Event): void {
    if (this.open() && !this.element.nativeElement.contains(event.target as Node)) this.open.set(false);
  }
}
