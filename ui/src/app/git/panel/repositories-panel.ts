// `app-git-repositories-panel`: the repositories of the window's terminals, grouped by workspace. A tile
// shows the folder, branch or short head, the change counts and a chip per tab; a click goes to one of its
// terminals, the chip of a tile with several tabs offers its tabs.

import { ChangeDetectionStrategy, Component, computed, inject } from '@angular/core';
import { ContextMenuItem } from '../../shared/context-menu';
import { WorkspaceGroup } from '../../shared/panel-parts';
import { TerminalNavigation } from '../../window/terminal-services';
import { GitActions } from '../actions/git-actions';
import { folderName } from '../actions/git-dialog-forms';
import { GitOverview, RepositoryGroup } from '../repository/git-overview';
import { GIT_SESSIONS } from '../runs/git-sessions';

export function tabChipLabel(tab: { tabTitle: string; tabIndex: number }): string {
  return tab.tabTitle || `Tab ${tab.tabIndex + 1}`;
}

// Tab titles for the chip's menu; a title that repeats gets its tab number.
export function tabMenuLabels(tabs: readonly { tabTitle: string; tabIndex: number }[]): string[] {
  const labels = tabs.map(tabChipLabel);
  return labels.map((label, index) => (labels.filter((other) => other === label).length > 1 ? `${label} (${tabs[index].tabIndex + 1})` : label));
}

@Component({
  selector: 'app-git-repositories-panel',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [WorkspaceGroup],
  host: { '(scroll)': 'actions.closeMenus()' },
  template: `
    <h3 class="title">Repositories</h3>
    @if (!workspaces().length) {
      <p class="empty">No open repositories</p>
    }
    @for (workspace of workspaces(); track workspace.id) {
      <app-workspace-group [name]="workspace.name" [color]="workspace.color">
        @for (group of workspace.groups; track group.terminalId) {
          <div class="tile" [class.focused]="hasFocused(group)" (click)="go(group)">
            <div class="name" [title]="group.root">{{ folder(group.root) }}</div>
            <div class="branch">{{ group.branch ?? (group.sha ? 'HEAD ' + group.sha.slice(0, 7) : 'No commits') }}</div>
            <div class="counts">
              <span [class.zero]="!group.counts.added">+{{ group.counts.added }}</span>
              <span [class.zero]="!group.counts.modified">~{{ group.counts.modified }}</span>
              <span [class.zero]="!group.counts.deleted">−{{ group.counts.deleted }}</span>
            </div>
            @for (tab of group.tabs.slice(0, 1); track tab.tabIndex) {
              <button type="button" class="chip" (click)="chip(group, $event)">{{ chipLabel(tab) }}@if (group.tabs.length > 1) { +}</button>
            }
          </div>
        }
      </app-workspace-group>
    }
  `,
  styles: `
    :host { display: block; overflow: auto; height: 100%; font-size: 12px; }
    .title { margin: 6px; font-size: 12px; text-transform: uppercase; opacity: 0.7; }
    .empty { margin: 6px; opacity: 0.7; }
    .tile { width: 100%; box-sizing: border-box; padding: 4px 6px; border-radius: 4px; background: color-mix(in srgb, var(--tint) 4%, transparent); cursor: pointer; }
    .tile.focused { outline: 1px solid var(--highlight, #3d8fd6); }
    .name { font-weight: 600; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
    .branch { opacity: 0.75; }
    .counts { display: flex; gap: 6px; }
    .zero { opacity: 0.4; }
    .chip { font-size: 11px; margin-top: 2px; }
  `,
})
export class GitRepositoriesPanel {
  private readonly overview = inject(GitOverview);
  private readonly sessions = inject(GIT_SESSIONS);
  private readonly navigation = inject(TerminalNavigation);
  protected readonly actions = inject(GitActions);
  protected readonly folder = folderName;
  protected readonly chipLabel = tabChipLabel;
  protected readonly workspaces = computed(() => {
    const byWorkspace = new Map<string, { id: string; name: string; color?: string; position: number; groups: RepositoryGroup[] }>();
    for (const group of this.overview.groups()) {
      const id = group.placement?.workspaceId ?? '';
      let entry = byWorkspace.get(id);
      if (!entry) {
        entry = {
          id,
          name: group.placement?.workspaceName ?? '',
          color: group.placement?.workspaceColor,
          position: group.placement?.workspacePosition ?? Number.POSITIVE_INFINITY,
          groups: [],
        };
        byWorkspace.set(id, entry);
      }
      entry.groups.push(group);
    }
    return [...byWorkspace.values()].sort((a, b) => a.position - b.position);
  });

  protected hasFocused(group: RepositoryGroup): boolean {
    const bound = this.sessions.bound();
    return !!bound && group.terminalIds.includes(bound.terminalId);
  }

  protected go(group: RepositoryGroup): void {
    const bound = this.sessions.bound()?.terminalId;
    const target = bound && group.terminalIds.includes(bound) ? bound : group.terminalIds[0];
    this.navigate(target);
  }

  protected chip(group: RepositoryGroup, event: MouseEvent): void {
    event.stopPropagation();
    if (group.tabs.length <= 1) {
      this.go(group);
      return;
    }
    const labels = tabMenuLabels(group.tabs);
    const items: ContextMenuItem[] = group.tabs.map((tab, index) => ({ label: labels[index], action: () => this.navigate(tab.terminalIds[0]) }));
    this.actions.openMenu(event, items);
  }

  private navigate(terminalId: string | undefined): void {
    if (!terminalId) return;
    this.navigation.navigateToTerminal(terminalId).catch((error: unknown) => {
      console.error('[git-repositories] Failed to navigate to terminal:', error);
    });
  }
}
