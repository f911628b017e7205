// Parts of side panels and settings pages: the colour field, settings entry lists and the workspace groups
// with their sticky header.

import { ChangeDetectionStrategy, Component, DestroyRef, ElementRef, computed, inject, input, output, signal, viewChild, afterNextRender } from '@angular/core';
import { WorkspaceLabel, StatusDot } from './badges';
import { cssColorOf, expandHex } from './colors';

// The picker gives six digits; the alpha digits of the current value are kept.
export function pickedColor(current: string, picked: string): string {
  const digits = picked.trim().replace(/^#/, '').slice(0, 6);
  const expanded = expandHex(current);
  return expanded && expanded.length === 8 ? digits + expanded.slice(6) : digits;
}

@Component({
  selector: 'app-color-field',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <label class="swatch" [class.invalid]="!css()" [style.background]="css() ?? null">
      <input type="color" [value]="pickerValue()" (input)="pick($any($event.target).value)" aria-label="Pick a colour" />
    </label>
    <input type="text" class="text" spellcheck="false" [placeholder]="placeholder()" [value]="value()"
           (input)="valueChange.emit(clean($any($event.target).value))" />
  `,
  styles: `
    :host { display: inline-flex; align-items: center; gap: 6px; }
    .swatch { position: relative; width: 20px; height: 20px; border-radius: 4px; overflow: hidden; border: 1px solid #fff3; }
    .swatch input { position: absolute; inset: 0; opacity: 0; cursor: pointer; }
    .swatch.invalid { background: repeating-linear-gradient(45deg, #888 0 3px, transparent 3px 6px); }
    .text { width: 8em; font: inherit; }
  `,
})
export class ColorField {
  readonly value = input('');
  readonly placeholder = input('');
  readonly valueChange = output<string>();
  protected readonly css = computed(() => cssColorOf(this.value()));
  protected readonly pickerValue = computed(() => (this.css() ?? '#000000').slice(0, 7));

  protected pick(picked: string): void {
    this.valueChange.emit(pickedColor(this.value(), picked));
  }

  protected clean(text: string): string {
    return text.trim().replace(/^#/, '');
  }
}

@Component({
  selector: 'app-settings-entries',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <h3 class="title">{{ title() }}</h3>
    @if (hint()) {
      <p class="hint">{{ hint() }}</p>
    }
    <div class="entries" role="list"><ng-content /></div>
  `,
  styles: `
    :host { display: block; margin-bottom: 12px; }
    .title { margin: 0 0 4px; font-size: 12px; text-transform: uppercase; opacity: 0.7; }
    .hint { margin: 0 0 6px; font-size: 12px; opacity: 0.6; }
  `,
})
export class SettingsEntries {
  readonly title = input.required<string>();
  readonly hint = input<string>();
}

@Component({
  selector: 'app-settings-entry',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [StatusDot],
  host: { role: 'listitem' },
  template: `
    <app-status-dot [state]="on() ? 'on' : 'off'" />
    <span class="name">{{ name() }}</span>
    @if (failure()) {
      <span class="failure">{{ failure() }}</span>
    } @else if (note()) {
      <span class="note">{{ note() }}</span>
    }
    <span class="content"><ng-content /></span>
  `,
  styles: `
    :host { display: flex; align-items: center; gap: 8px; padding: 3px 0; font-size: 13px; }
    .name { white-space: nowrap; }
    .note, .failure { flex: 1; min-width: 0; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; font-size: 12px; }
    .note { opacity: 0.6; }
    .failure { color: var(--color-error, #e06060); }
    .content { margin-left: auto; display: inline-flex; gap: 4px; }
  `,
})
export class SettingsEntry {
  readonly name = input.required<string>();
  readonly on = input(false);
  readonly note = input<string>();
  readonly failure = input<string>();
}

// A group's header counts as stuck once the group has scrolled under it by more than half a pixel.
export const STUCK_THRESHOLD_PX = 0.5;

@Component({
  selector: 'app-workspace-group',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [WorkspaceLabel],
  template: `
    <div class="mark" #mark></div>
    <div class="header" #header [class.stuck]="stuck()"><app-workspace-label [name]="name()" [color]="color()" /></div>
    <div class="items"><ng-content /></div>
  `,
  styles: `
    :host { display: block; position: relative; }
    .mark { height: 0; }
    .header { position: sticky; top: 0; z-index: 1; padding: 4px 6px; background: var(--panel-background, #121b25); }
    .header.stuck { box-shadow: 0 2px 4px #0006; }
    .items { display: flex; flex-wrap: wrap; gap: 6px; padding: 4px 6px; }
  `,
})
export class WorkspaceGroup {
  readonly name = input('');
  readonly color = input<string>();
  protected readonly stuck = signal(false);
  private readonly mark = viewChild.required<ElementRef<HTMLElement>>('mark');
  private readonly header = viewChild.required<ElementRef<HTMLElement>>('header');

  constructor() {
    const destroy = inject(DestroyRef);
    afterNextRender(() => {
      const measure = () => {
        const resting = this.mark().nativeElement.getBoundingClientRect().top;
        const top = this.header().nativeElement.getBoundingClientRect().top;
        this.stuck.set(top - resting > STUCK_THRESHOLD_PX);
      };
      const scroller = this.mark().nativeElement.closest('[data-scroll], .scroll') ?? window;
      scroller.addEventListener('scroll', measure, { passive: true, capture: true });
      destroy.onDestroy(() => scroller.removeEventListener('scroll', measure, { capture: true }));
      measure();
    });
  }
}
