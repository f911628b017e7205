// One tile per theme, each drawn in the theme's own colours with a small terminal sample; a click picks it.

import { ChangeDetectionStrategy, Component, input, output } from '@angular/core';
import { Theme, THEMES } from './themes';

@Component({
  selector: 'app-theme-picker',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    @for (theme of themes; track theme.id) {
      <button
        type="button"
        class="theme-tile"
        [attr.aria-pressed]="theme.id === selected()?.id"
        [style.background]="'#' + theme.background"
        [style.color]="'#' + theme.foreground"
        [style.border-color]="theme.id === selected()?.id ? '#' + theme.highlight : 'transparent'"
        (click)="picked.emit(theme)"
      >
        <span class="sample">
          <span class="line"><span [style.color]="'#' + theme.colors.blue">~/projects</span>&ngsp;<span [style.color]="'#' + theme.colors.magenta">main</span></span>
          <span class="line">$ npm test</span>
          <span class="line"><span [style.color]="'#' + theme.colors.green">✓</span> 24 passed</span>
          <span class="line"><span [style.color]="'#' + theme.colors.yellow">!</span> 1 <span [style.color]="'#' + theme.colors.red">failed</span></span>
          <span class="line"><span class="cursor" [style.background]="'#' + theme.highlight"></span></span>
        </span>
        <span class="name">{{ theme.name }}</span>
      </button>
    }
  `,
  styles: `
    :host { display: grid; grid-template-columns: repeat(auto-fill, minmax(140px, 1fr)); gap: 8px; }
    .theme-tile { display: flex; flex-direction: column; gap: 6px; padding: 8px; border: 2px solid transparent; border-radius: 6px; text-align: left; cursor: pointer; font: inherit; }
    .sample { display: flex; flex-direction: column; font-family: var(--font-family, monospace); font-size: 11px; }
    .cursor { display: inline-block; width: 2px; height: 1em; vertical-align: middle; }
    .name { font-size: 12px; }
  `,
})
export class ThemePicker {
  readonly selected = input<Theme | undefined>(undefined);
  readonly picked = output<Theme>();
  protected readonly themes = THEMES;
}
