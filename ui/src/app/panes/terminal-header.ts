// `app-terminal-header`: the line above a terminal's widget. A progress bar along its top while a program
// reports progress (unless switched off in the settings), the command whose prompt went above the view with
// its duration and exit code and a button for that command's menu, and a bell while the terminal has an
// unread notification.

import { ChangeDetectionStrategy, Component, ElementRef, input, output, viewChild } from '@angular/core';
import { Icon } from '../shared/icon';
import { ProgressBar } from '../shared/small-controls';
import { formatTimespan } from '../terminal/prompt-segments';

export interface CommandRow {
  readonly command: string;
  // Duration and exit code, as far as known.
  readonly details: readonly string[];
}

export interface CommandFacts {
  readonly command?: string;
  readonly duration?: number;
  readonly returnCode?: number;
}

export function commandRowOf(entry: CommandFacts | undefined): CommandRow | undefined {
  const command = entry?.command?.trim();
  if (!entry || !command) return undefined;
  const details: string[] = [];
  if (entry.duration !== undefined) details.push(formatTimespan(entry.duration));
  if (entry.returnCode !== undefined) details.push(`exit ${entry.returnCode}`);
  return { command, details };
}

export interface HeaderProgress {
  readonly state: 'hidden' | 'default' | 'error' | 'indeterminate' | 'warning';
  readonly value: number;
}

@Component({
  selector: 'app-terminal-header',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [Icon, ProgressBar],
  template: `
    @if (showsProgress()) {
      <app-progress-bar class="progress" [value]="progress().value" [indeterminate]="progress().state === 'indeterminate'" />
    }
    <span class="command-row">
      @if (command(); as row) {
        <b class="command">{{ row.command }}</b>
        @for (detail of row.details; track $index) {
          <span class="detail"> • {{ detail }}</span>
        }
        <button #menuButton type="button" class="menu" aria-label="Open command menu" title="Open command menu"
                (mousedown)="$event.stopPropagation()" (click)="openMenu.emit(menuButton)">
          <app-icon name="mdiDotsHorizontal" />
        </button>
      } @else {
        &nbsp;
      }
    </span>
    @if (unread()) {
      <button type="button" class="bell" aria-label="Open notifications" title="Open notifications"
              (mousedown)="$event.stopPropagation()" (click)="openNotifications.emit()">
        <app-icon name="mdiBellOutline" />
      </button>
    }
  `,
  styles: `
    :host { position: relative; display: flex; align-items: center; gap: 4px; flex: none; font-size: 11px; padding: 0 6px; white-space: nowrap; overflow: hidden; }
    .progress { position: absolute; left: 0; right: 0; top: 0; }
    .command-row { flex: 1; min-width: 0; overflow: hidden; text-overflow: ellipsis; opacity: 0.7; }
    .detail { opacity: 0.85; }
    button { display: inline-flex; vertical-align: middle; padding: 0 2px; border: 0; border-radius: 4px; background: none; color: inherit; cursor: pointer; font-size: 12px; }
    button:hover { background: var(--hover-background, #ffffff1a); }
  `,
})
export class TerminalHeader {
  readonly progress = input<HeaderProgress>({ state: 'hidden', value: 0 });
  readonly progressEnabled = input(true);
  readonly command = input<CommandRow | undefined>(undefined);
  readonly unread = input(false);
  readonly openMenu = output<HTMLElement>();
  readonly openNotifications = output<void>();
  protected readonly menuButton = viewChild<ElementRef<HTMLElement>>('menuButton');

  protected showsProgress(): boolean {
    return this.progressEnabled() && this.progress().state !== 'hidden';
  }
}
