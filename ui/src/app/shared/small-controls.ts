// Small controls shared across the interface: the toggle switch, the spinner, the progress bar, tile buttons,
// the edit/copy/delete buttons with their confirm step, the side panels' search field and the autofocus of
// inputs.

import { ChangeDetectionStrategy, Component, DestroyRef, Directive, ElementRef, effect, inject, input, output, signal, viewChild } from '@angular/core';
import { Icon } from './icon';
import { Tooltip } from './tooltip';

@Component({
  selector: 'app-toggle-switch',
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: { role: 'switch', '[attr.aria-checked]': 'checked()', '[class.on]': 'checked()' },
  template: `<span class="knob"></span>`,
  styles: `
    :host {
      position: relative; display: inline-block; width: 1.8rem; height: 1.1rem; flex: none; border-radius: 999px;
      background: var(--neutral-background, #3a4654); transition: background 0.15s;
    }
    :host(.on) { background: var(--highlight, #3d8fd6); }
    .knob {
      position: absolute; top: 0.15rem; left: 0.15rem; width: 0.8rem; height: 0.8rem; border-radius: 50%;
      background: #fff; transition: transform 0.15s;
    }
    :host(.on) .knob { transform: translateX(0.7rem); }
  `,
})
export class ToggleSwitch {
  readonly checked = input(false);
}

@Component({
  selector: 'app-spinner',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [Icon],
  host: { role: 'progressbar', 'aria-busy': 'true' },
  template: `<app-icon name="mdiLoading" />`,
  styles: `
    :host { display: inline-flex; animation: turn 1s linear infinite; }
    @keyframes turn { to { transform: rotate(360deg); } }
  `,
})
export class Spinner {}

@Component({
  selector: 'app-progress-bar',
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: { role: 'progressbar', '[attr.aria-valuenow]': 'indeterminate() ? null : value()', '[class.indeterminate]': 'indeterminate()' },
  template: `<span class="bar" [style.width.%]="indeterminate() ? 35 : value()"></span>`,
  styles: `
    :host { position: relative; display: block; height: 2px; overflow: hidden; }
    .bar { position: absolute; left: 0; top: 0; bottom: 0; background: var(--highlight, #3d8fd6); }
    :host(.indeterminate) .bar { animation: run 1s linear infinite; }
    @keyframes run { from { left: -35%; } to { left: 100%; } }
  `,
})
export class ProgressBar {
  readonly value = input(0);
  readonly indeterminate = input(false);
}

@Directive({
  selector: 'button[appTile]',
  host: { class: 'app-tile', '[class.focused]': 'focused()', '[style.--tile-tint]': 'tint() ? "var(--color-" + tint() + ")" : null' },
})
export class Tile {
  readonly focused = input(false);
  readonly tint = input<string>();
}

export type CopyEditDeleteEvent = 'edit' | 'copy' | 'delete';

@Component({
  selector: 'app-copy-edit-delete',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [Icon, Tooltip],
  host: { '(click)': '$event.stopPropagation()', '(pointerleave)': 'confirming.set(false)' },
  template: `
    @if (confirming()) {
      @if (enableEdit() && enableCopy()) {
        <span class="placeholder"></span>
      }
      <button type="button" class="confirm" aria-label="Confirm" appTooltip="Confirm" (click)="emit('delete')">
        <app-icon name="mdiCheck" />
      </button>
      <button type="button" aria-label="Cancel" appTooltip="Cancel" (click)="confirming.set(false)">
        <app-icon name="mdiClose" />
      </button>
    } @else {
      @if (enableEdit()) {
        <button type="button" aria-label="Edit" appTooltip="Edit" (click)="emit('edit')"><app-icon name="mdiPencil" /></button>
      }
      @if (enableCopy()) {
        <button type="button" aria-label="Copy" appTooltip="Copy" (click)="emit('copy')"><app-icon name="mdiContentCopy" /></button>
      }
      @if (enableDelete()) {
        @if (!enableEdit() && !enableCopy()) {
          <span class="placeholder"></span>
        }
        <button type="button" [attr.aria-label]="deleteTooltip()" [appTooltip]="deleteTooltip()" (click)="confirming.set(true)">
          <app-icon name="mdiDelete" />
        </button>
      }
    }
  `,
  styles: `
    :host { display: inline-flex; gap: 2px; }
    button, .placeholder { display: inline-flex; width: 22px; height: 22px; align-items: center; justify-content: center; }
    button { padding: 0; border: 0; border-radius: 4px; background: none; color: inherit; cursor: pointer; }
    button:hover { background: var(--hover-background, color-mix(in srgb, var(--tint) 10%, transparent)); }
    .confirm { color: var(--color-error, #e06060); }
  `,
})
export class CopyEditDelete {
  readonly enableDelete = input(true);
  readonly enableEdit = input(true);
  readonly enableCopy = input(false);
  readonly deleteTooltip = input('Delete');
  readonly choice = output<CopyEditDeleteEvent>();
  protected readonly confirming = signal(false);

  protected emit(event: CopyEditDeleteEvent): void {
    this.confirming.set(false);
    this.choice.emit(event);
  }
}

@Component({
  selector: 'app-side-menu-search-input',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [Icon],
  host: { '(click)': '$event.stopPropagation()' },
  template: `
    <input #field type="text" data-side-menu-autofocus="true" spellcheck="false" autocomplete="off" autocorrect="off"
           autocapitalize="off" [placeholder]="placeholder()" [value]="value()" (input)="query.emit(field.value)" />
    @if (value()) {
      <button type="button" aria-label="Clear" (click)="clear()"><app-icon name="mdiClose" /></button>
    }
  `,
  styles: `
    :host { display: flex; align-items: center; gap: 4px; }
    input { flex: 1; min-width: 0; font: inherit; }
    button { display: inline-flex; padding: 2px; border: 0; background: none; color: inherit; cursor: pointer; }
  `,
})
export class SideMenuSearchInput {
  readonly placeholder = input('');
  readonly value = input('');
  readonly query = output<string>();
  private readonly field = viewChild.required<ElementRef<HTMLInputElement>>('field');

  protected clear(): void {
    this.field().nativeElement.value = '';
    this.query.emit('');
    this.field().nativeElement.focus();
  }
}

export const AUTOFOCUS_DELAY_MS = 20;

// Each time the input turns true the element takes the focus (20 ms later) with its text selected.
@Directive({ selector: '[appAutofocus]' })
export class Autofocus {
  readonly appAutofocus = input(false);

  constructor() {
    const element = inject<ElementRef<HTMLInputElement>>(ElementRef).nativeElement;
    let timer: ReturnType<typeof setTimeout> | undefined;
    inject(DestroyRef).onDestroy(() => clearTimeout(timer));
    effect(() => {
      if (!this.appAutofocus()) return;
      clearTimeout(timer);
      timer = setTimeout(() => {
        element.focus();
        element.select?.();
      }, AUTOFOCUS_DELAY_MS);
    });
  }
}
