// Picks one of six terminal colours (or the default) for a workspace or tab, drawn in the configured colours.

import { ChangeDetectionStrategy, Component, input, output } from '@angular/core';

const CHOICES = ['red', 'green', 'yellow', 'blue', 'magenta', 'cyan'] as const;

@Component({
  selector: 'app-color-select',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    @if (showDefault()) {
      <button type="button" class="swatch default" title="default" [class.selected]="!selectedColorName()" (click)="colorSelected.emit(undefined)">
        default
      </button>
    }
    @for (name of choices; track name) {
      <button
        type="button"
        class="swatch"
        [title]="name"
        [attr.aria-label]="name"
        [class.selected]="name === selectedColorName()"
        [style.background]="'var(--color-' + name + ')'"
        [style.outline-color]="'var(--color-' + name + ')'"
        (click)="colorSelected.emit(name)"
      ></button>
    }
  `,
  styles: `
    :host { display: inline-flex; gap: 6px; align-items: center; }
    .swatch { width: 18px; height: 18px; border-radius: 50%; border: none; cursor: pointer; padding: 0; outline: 2px solid transparent; outline-offset: 2px; }
    .swatch.default { width: auto; border-radius: 9px; padding: 0 6px; font-size: 11px; }
    .swatch.selected { outline-style: solid; }
    .swatch:not(.selected) { outline-color: transparent !important; }
  `,
})
export class ColorSelect {
  readonly selectedColorName = input<string | undefined>(undefined);
  readonly showDefault = input(true);
  readonly colorSelected = output<string | undefined>();
  protected readonly choices = CHOICES;
}
