// `app-settings-panel`: every setting of the schema as a row (key, description, default, control), grouped
// into sections and searchable, with the theme picker in the color section and the settings blocks of active
// features after their rows. `SettingsEntry` (settings-entry.ts) puts the panel at the bottom of the side menu and handles
// `open_settings` (a key as argument opens the panel on that key's section).
//
// Page thread; one per window.

import { NgComponentOutlet } from '@angular/common';
import { afterNextRender, ChangeDetectionStrategy, Component, computed, DestroyRef, ElementRef, inject, signal, Type } from '@angular/core';
import { toSignal } from '@angular/core/rxjs-interop';
import { map, startWith } from 'rxjs';
import { actionEvent } from '../actions/action-event';
import { AppBus } from '../core/app-bus';
import { FEATURE_HOST } from '../features/feature-services';
import { ColorField } from '../shared/panel-parts';
import { SideMenuSearchInput, ToggleSwitch } from '../shared/small-controls';
import { Tooltip } from '../shared/tooltip';
import { ThemePicker } from '../themes/theme-picker';
import { Theme, themeOf } from '../themes/themes';
import { SettingsPanelState } from './settings-panel-state';
import { markTerms, SettingRow, THEME_KEY, ViewItem } from './settings-rows';

const NARROW_PX = 520;
const COLOR_SECTION = 'Color';

interface FeatureBlock {
  configPath: string;
  component: Type<unknown>;
}

// Where the feature blocks go: after the last view item whose rows hold a key below the block's path.
export function blocksAfter(items: readonly ViewItem[], blocks: readonly FeatureBlock[]): Map<number, FeatureBlock[]> {
  const placed = new Map<number, FeatureBlock[]>();
  for (const block of blocks) {
    let last = -1;
    items.forEach((item, index) => {
      if (item.kind === 'block' && item.rows.some((row) => row.key.startsWith(`${block.configPath}.`))) last = index;
    });
    if (last >= 0) placed.set(last, [...(placed.get(last) ?? []), block]);
  }
  return placed;
}

const WIDE_KINDS = new Set(['string', 'list', 'limit']);

@Component({
  selector: 'app-settings-panel',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [NgComponentOutlet, SideMenuSearchInput, ToggleSwitch, Tooltip, ColorField, ThemePicker],
  template: `
    <div class="top">
      <app-side-menu-search-input class="search" placeholder="Search settings" [value]="state.query()" (query)="state.query.set($event)" />
      <button type="button" class="link" (click)="openFile()">Edit in settings file</button>
    </div>
    @let v = view();
    <div class="body" [class.narrow]="narrow()">
      @if (narrow()) {
        <select class="section-select" aria-label="Section" [value]="v.activeSection ?? ''" (change)="pickSection($any($event.target).value)">
          @for (entry of v.sections; track entry.title) {
            <option [value]="entry.title">{{ entry.title }}{{ v.searching ? ' (' + entry.count + ')' : '' }}</option>
          }
        </select>
      } @else {
        <nav class="sections">
          @for (entry of v.sections; track entry.title) {
            <button type="button" [class.active]="!v.searching && entry.title === v.activeSection" (click)="pickSection(entry.title)">
              {{ entry.title }}@if (v.searching) {<span class="count">{{ entry.count }}</span>}
            </button>
          }
        </nav>
      }
      <div class="list" data-scroll>
        @if (!v.searching && v.activeSection) {
          <h2 class="section-title">{{ v.activeSection }}</h2>
          @if (v.activeSection === colorSection) {
            <app-theme-picker class="themes" [selected]="theme()" (picked)="pickTheme($event)" />
          }
        }
        @if (v.items.length === 0) {
          <p class="empty">No setting matches.</p>
        }
        @for (item of v.items; track $index; let index = $index) {
          @if (item.kind === 'heading') {
            <div class="heading" [attr.data-level]="item.level">
              <span class="heading-title">{{ item.title }}</span>
              @if (item.description) {<span class="heading-description">{{ item.description }}</span>}
            </div>
          } @else {
            <div class="block" [class.framed]="!!item.title">
              @if (item.title) {
                <div class="block-title">{{ item.title }}</div>
                @if (item.description) {<div class="block-description">{{ item.description }}</div>}
              }
              @for (row of item.rows; track row.key) {
                <div class="row" [class.wide]="isWide(row)" [attr.data-key]="row.key">
                  <div class="text">
                    <div class="key">
                      <code>@for (piece of marks(row.key); track $index) {@if (piece.marked) {<mark>{{ piece.text }}</mark>} @else {<span>{{ piece.text }}</span>}}</code>
                      @if (row.modified) {
                        <button type="button" class="reset" aria-label="Reset to default" appTooltip="Reset to default" (click)="state.reset(row)">↺</button>
                      }
                    </div>
                    <div class="description">
                      @for (part of row.parts; track $index) {
                        @if (part.code) {<code>{{ part.text }}</code>} @else {@for (piece of marks(part.text); track $index) {@if (piece.marked) {<mark>{{ piece.text }}</mark>} @else {<span>{{ piece.text }}</span>}}}
                      }
                    </div>
                    @if (state.errors().get(row.key); as error) {
                      <div class="error" role="alert">{{ error }}</div>
                    } @else if (row.default !== undefined) {
                      <div class="default">Default: {{ row.default === '' ? '(empty)' : row.default }}</div>
                    }
                  </div>
                  <div class="control">
                    @switch (row.control.kind) {
                      @case ('boolean') {
                        <button type="button" class="switch" [attr.aria-label]="row.key" [attr.aria-pressed]="row.value === 'true'"
                                (click)="state.write(row, row.value === 'true' ? 'false' : 'true')">
                          <app-toggle-switch [checked]="row.value === 'true'" />
                        </button>
                      }
                      @case ('enum') {
                        <select [attr.aria-label]="row.key" (change)="state.write(row, $any($event.target).value)">
                          @for (value of enumValues(row); track value) {
                            <option [value]="value" [selected]="value === row.value">{{ value }}</option>
                          }
                        </select>
                      }
                      @case ('number') {
                        <input type="number" [attr.aria-label]="row.key" [value]="row.value" [attr.min]="numberBound(row, 'min')" [attr.max]="numberBound(row, 'max')"
                               [attr.step]="isInteger(row) ? 1 : 'any'" (change)="state.write(row, $any($event.target).value)" />
                      }
                      @case ('file-only') {
                        <button type="button" class="link" (click)="openFile()">Edit in settings file</button>
                      }
                      @default {
                        @if (isHexColor(row)) {
                          <app-color-field [value]="row.value" [placeholder]="row.default ?? ''" (valueChange)="state.write(row, $event)" />
                        } @else {
                          <input type="text" spellcheck="false" [attr.aria-label]="row.key" [value]="row.value" [placeholder]="row.default ?? ''"
                                 (change)="state.write(row, $any($event.target).value)" />
                        }
                      }
                    }
                  </div>
                </div>
              }
            </div>
          }
          @for (block of featureBlocks().get(index) ?? []; track block.configPath) {
            <div class="feature-block"><ng-container *ngComponentOutlet="block.component" /></div>
          }
        }
      </div>
    </div>
  `,
  styles: `
    :host { display: flex; flex-direction: column; height: 100%; min-height: 0; padding: 6px 8px; box-sizing: border-box; gap: 6px; font-size: 13px; }
    .top { display: flex; align-items: center; gap: 8px; }
    .search { flex: 1; min-width: 0; }
    .link { border: 0; background: none; color: var(--highlight-color, #3d8fd6); cursor: pointer; padding: 0; font: inherit; white-space: nowrap; }
    .body { flex: 1; min-height: 0; display: flex; gap: 8px; }
    .body.narrow { flex-direction: column; }
    .sections { display: flex; flex-direction: column; gap: 1px; width: 140px; flex: none; overflow: auto; }
    .sections button { display: flex; justify-content: space-between; text-align: left; border: 0; border-radius: 4px; padding: 3px 6px; background: none; color: inherit; cursor: pointer; font: inherit; }
    .sections button.active, .sections button:hover { background: color-mix(in srgb, var(--tint) 8%, transparent); }
    .count { opacity: 0.6; }
    .list { flex: 1; min-width: 0; overflow: auto; }
    .section-title { margin: 2px 0 8px; font-size: 15px; }
    .themes { margin-bottom: 12px; }
    .empty { opacity: 0.7; }
    .heading[data-level='0'] .heading-title { font-size: 14px; font-weight: 600; }
    .heading { display: flex; flex-direction: column; margin: 10px 0 4px; font-weight: 600; }
    .heading-description, .block-description { font-weight: normal; opacity: 0.7; font-size: 12px; }
    .block { display: flex; flex-wrap: wrap; gap: 4px 12px; margin-bottom: 6px; }
    .block.framed { border: 1px solid color-mix(in srgb, var(--tint) 12%, transparent); border-radius: 6px; padding: 6px 8px; }
    .block-title { width: 100%; font-weight: 600; }
    .block-description { width: 100%; }
    .row { display: flex; gap: 12px; align-items: flex-start; justify-content: space-between; width: 100%; padding: 4px 0; }
    .row.wide { width: 100%; flex-direction: column; }
    .row.wide .control, .row.wide .control input { width: 100%; }
    .text { min-width: 0; flex: 1; }
    .key { display: flex; align-items: center; gap: 4px; font-weight: 600; min-width: 0; }
    .key code { overflow-wrap: anywhere; }
    .reset { border: 0; background: none; color: inherit; cursor: pointer; padding: 0 2px; }
    .description { opacity: 0.85; font-size: 12px; }
    .default { opacity: 0.6; font-size: 12px; }
    .error { color: var(--color-error, #e06060); font-size: 12px; }
    .control { flex: none; }
    .switch { border: 0; background: none; padding: 0; cursor: pointer; }
    mark { background: none; color: inherit; text-decoration: underline; text-decoration-color: var(--highlight-color, #3d8fd6); text-decoration-thickness: 2px; }
    input[type='number'] { width: 7em; }
    .feature-block { margin: 8px 0; }
  `,
})
export class SettingsPanel {
  protected readonly state = inject(SettingsPanelState);
  private readonly bus = inject(AppBus);
  private readonly features = inject(FEATURE_HOST);
  protected readonly colorSection = COLOR_SECTION;
  protected readonly view = this.state.view;
  protected readonly narrow = signal(false);
  private readonly activeBlocks = toSignal(
    this.features.reconciled$.pipe(
      startWith(undefined),
      map(() => this.features.getActiveSettingsBlocks()),
    ),
    {
      initialValue: [],
    },
  );
  protected readonly featureBlocks = computed(() => blocksAfter(this.view().items, this.activeBlocks()));
  protected readonly theme = computed<Theme>(() => themeOf(this.state.row(THEME_KEY)?.value));

  constructor() {
    const host = inject<ElementRef<HTMLElement>>(ElementRef).nativeElement;
    const destroy = inject(DestroyRef);
    afterNextRender(() => {
      if (typeof ResizeObserver === 'undefined') return;
      const observer = new ResizeObserver(() => this.narrow.set(host.clientWidth > 0 && host.clientWidth < NARROW_PX));
      observer.observe(host);
      destroy.onDestroy(() => observer.disconnect());
    });
  }

  protected marks(text: string) {
    return markTerms(text, this.view().terms);
  }

  protected pickSection(title: string): void {
    this.state.query.set('');
    this.state.section.set(title);
  }

  protected pickTheme(theme: Theme): void {
    void this.state.pickTheme(theme.id);
  }

  protected openFile(): void {
    this.bus.publish(actionEvent({ actionName: 'open_config' }));
  }

  protected isWide(row: SettingRow): boolean {
    return WIDE_KINDS.has(row.control.kind);
  }

  protected isHexColor(row: SettingRow): boolean {
    return row.control.kind === 'string' && row.control.hexColor;
  }

  protected isInteger(row: SettingRow): boolean {
    return row.control.kind === 'number' && row.control.integer;
  }

  protected numberBound(row: SettingRow, bound: 'min' | 'max'): number | null {
    return row.control.kind === 'number' ? (row.control[bound] ?? null) : null;
  }

  protected enumValues(row: SettingRow): readonly string[] {
    return row.control.kind === 'enum' ? row.control.values : [];
  }
}
