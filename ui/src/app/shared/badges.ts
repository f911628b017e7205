// Small labels shared by panels, the tab bar and the panes: letter badges, machine badges, status dots,
// tab chips and workspace labels.

import { ChangeDetectionStrategy, Component, computed, input } from '@angular/core';
import { Icon } from './icon';
import { StartEllipsis } from './start-ellipsis';
import { Tooltip } from './tooltip';

export interface LetterBadgeData {
  readonly letter: string;
  readonly color: string;
  readonly marker?: { readonly icon: string; readonly color?: string; readonly tooltip?: string };
}

const colorVar = (color: string | undefined) => (color ? `var(--color-${color}, ${color})` : null);

@Component({
  selector: 'app-letter-badge',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [Icon, Tooltip],
  template: `
    <span class="square" [style.background]="background()">{{ letter() }}</span>
    @if (badge().marker; as marker) {
      <span class="marker" [style.color]="markerColor()" [appTooltip]="marker.tooltip ?? ''">
        <app-icon [name]="marker.icon" />
      </span>
    }
  `,
  styles: `
    :host { position: relative; display: inline-block; width: 24px; height: 24px; flex: none; }
    .square {
      display: flex; align-items: center; justify-content: center; width: 100%; height: 100%; border-radius: 6px;
      color: var(--background, #0f1720); font-weight: 600; font-size: 13px;
    }
    .marker {
      position: absolute; right: -4px; bottom: -4px; display: flex; padding: 1px; border-radius: 50%;
      background: var(--background, #0f1720); font-size: 10px;
    }
  `,
})
export class LetterBadge {
  readonly badge = input.required<LetterBadgeData>();
  protected readonly letter = computed(() => this.badge().letter.slice(0, 1).toUpperCase());
  protected readonly background = computed(() => colorVar(this.badge().color));
  protected readonly markerColor = computed(() => colorVar(this.badge().marker?.color));
}

@Component({
  selector: 'app-machine-badge',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [Icon],
  host: { '[class.shown-there]': 'shownThere()' },
  template: `
    @if (shownThere()) {
      <app-icon name="mdiArrowTopRight" />
    }
    <span class="name">{{ name() }}</span>
  `,
  styles: `
    :host {
      display: inline-flex; align-items: center; gap: 2px; max-width: 45%; min-width: 0; padding: 0 6px;
      border-radius: 999px; font-size: 11px; line-height: 16px;
      background: var(--highlight-background, #1f4f7a); color: var(--highlight-foreground, #e6f1fb);
    }
    :host(.shown-there) { background: var(--neutral-background, #2a3440); color: inherit; }
    .name { overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
  `,
})
export class MachineBadge {
  readonly name = input.required<string>();
  readonly shownThere = input(false);
}

export type StatusDotState = 'off' | 'on' | 'pending';

@Component({
  selector: 'app-status-dot',
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: { '[attr.data-state]': 'state()', role: 'img', '[attr.aria-label]': 'state()' },
  template: ``,
  styles: `
    :host { display: inline-block; width: 0.45rem; height: 0.45rem; border-radius: 50%; flex: none; }
    :host([data-state='off']) { background: currentColor; opacity: 0.35; }
    :host([data-state='on']) { background: var(--color-success, #4caf50); }
    :host([data-state='pending']) { background: var(--color-warning, #e0a030); animation: pulse 1.2s ease-in-out infinite; }
    @keyframes pulse { 50% { opacity: 0.35; } }
    @media (prefers-reduced-motion: reduce) { :host { animation: none !important; } }
  `,
})
export class StatusDot {
  readonly state = input<StatusDotState>('off');
}

@Component({
  selector: 'app-tab-chip',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [StartEllipsis, Tooltip],
  host: { '[style.--chip-tint]': 'tint()', '[class.tinted]': '!!color()' },
  template: `<span class="title" [appStartEllipsis]="title()" [appTooltip]="tooltip() ?? ''"></span>`,
  styles: `
    :host {
      display: inline-flex; min-width: 0; max-width: 100%; padding: 0 6px; border-radius: 4px; font-size: 12px;
      background: var(--neutral-background, #2a3440);
    }
    :host(.tinted) { background: color-mix(in srgb, var(--chip-tint) 30%, transparent); }
    .title { min-width: 0; white-space: nowrap; overflow: hidden; }
  `,
})
export class TabChip {
  readonly title = input.required<string>();
  readonly color = input<string>();
  readonly tooltip = input<string>();
  protected readonly tint = computed(() => (this.color() ? `var(--color-${this.color()})` : null));
}

@Component({
  selector: 'app-workspace-label',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `<span class="square" [style.background]="background()"></span><span class="name">{{ name() }}</span>`,
  styles: `
    :host { display: inline-flex; align-items: center; gap: 6px; min-width: 0; }
    .square { width: 8px; height: 8px; border-radius: 2px; flex: none; }
    .name { overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
  `,
})
export class WorkspaceLabel {
  readonly name = input('');
  readonly color = input<string>();
  protected readonly background = computed(() => colorVar(this.color()) ?? 'var(--color-grey, grey)');
}
