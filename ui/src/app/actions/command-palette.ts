// The command palette: a side panel that lists every action with its key and fires the chosen one.
//
// `CommandPaletteService` keeps the list of the current configuration; `CommandPalettePanel` shows it, and the
// palette's side-menu hooks clear the query when the panel closes or the feature goes off.

import { ChangeDetectionStrategy, Component, DestroyRef, ElementRef, effect, inject, Injectable, viewChild, viewChildren } from '@angular/core';
import { Observable } from 'rxjs';
import { SideMenuLifecycle, SideMenuRuntime } from '../features/feature-definition';
import { buildBindingTable } from '../keybindings/key-matcher';
import { keybindingLabel } from '../keybindings/keybinding-label';
import { Platform } from '../settings/config-load';
import { ConfigService } from '../settings/config-service';
import { ConfigSection } from '../settings/config-tree';
import { PLATFORM } from '../settings/environment-service';
import { actionEntries } from './action-entries';
import { ActionDispatcher, ActionNameRegistry } from './action-handlers';
import { CommandPaletteModel, paletteRows } from './command-palette-model';
import { ActionDefinition } from './action-event';

export class CommandPaletteController {
  readonly model = new CommandPaletteModel();
  private runtime?: SideMenuRuntime;

  constructor(
    private readonly featureActions: Pick<ActionNameRegistry, 'list'>,
    private readonly dispatch: (definition: ActionDefinition) => void,
    private readonly platform: Platform,
  ) {}

  // The rows of a configuration's keybind lines, made when the palette first shows them: a window starts
  // without building the list of every action.
  onConfig(config: ConfigSection): void {
    const lines = Array.isArray(config['keybind']) ? config['keybind'].map(String) : [];
    this.model.setRowsFrom(() => {
      const entries = actionEntries(buildBindingTable(lines), this.featureActions.list());
      return paletteRows(entries, (shortcut) => keybindingLabel(shortcut, this.platform));
    });
  }

  // Dismisses the panel and fires the chosen row's action once the panel is gone.
  choose(index?: number): void {
    const definition = this.model.choose(index);
    if (!definition) return;
    this.runtime?.dismiss();
    queueMicrotask(() => this.dispatch(definition));
  }

  lifecycle(runtime: SideMenuRuntime): SideMenuLifecycle {
    this.runtime = runtime;
    return {
      onModeChange: (mode) => {
        if (mode === 'off') {
          this.model.clear();
          this.runtime = undefined;
        }
      },
      onClose: () => this.model.clear(),
    };
  }
}

@Injectable({
  providedIn: 'root',
  useFactory: () => {
    const dispatcher = inject(ActionDispatcher);
    const service = new CommandPaletteService(
      new CommandPaletteController(inject(ActionNameRegistry), (definition) => dispatcher.dispatchAction(definition), inject(PLATFORM)),
    );
    service.follow(inject(ConfigService).config$);
    return service;
  },
})
export class CommandPaletteService {
  constructor(readonly controller: CommandPaletteController) {}

  follow(config$: Observable<ConfigSection>): void {
    config$.subscribe((config) => this.controller.onConfig(config));
  }
}

@Component({
  selector: 'app-command-palette',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <input
      #query
      class="palette-query"
      type="text"
      placeholder="Type a command..."
      [value]="model.query()"
      (input)="model.setQuery(query.value)"
      (keydown)="onKey($event)"
    />
    <div class="palette-rows" role="listbox">
      @for (row of model.visible(); track row.definition.actionName + ':' + (row.definition.args ?? []).join(':'); let i = $index) {
        <div
          #row
          class="palette-row"
          role="option"
          [class.selected]="i === model.selected()"
          [attr.aria-selected]="i === model.selected()"
          (click)="controller.choose(i)"
        >
          <span class="palette-label">{{ row.label }}</span>
          <span class="palette-key">{{ row.keyLabel }}</span>
        </div>
      } @empty {
        <div class="palette-empty">No matches</div>
      }
    </div>
  `,
  styles: `
    :host { display: flex; flex-direction: column; gap: 6px; height: 100%; }
    .palette-query { font: inherit; padding: 6px 8px; }
    .palette-rows { overflow-y: auto; }
    .palette-row { display: flex; justify-content: space-between; padding: 4px 8px; cursor: pointer; }
    .palette-row.selected { background: color-mix(in srgb, var(--highlight-color) 25%, transparent); }
    .palette-key { text-transform: capitalize; opacity: 0.7; }
    .palette-empty { padding: 4px 8px; opacity: 0.7; }
  `,
})
export class CommandPalettePanel {
  protected readonly controller = inject(CommandPaletteService).controller;
  protected readonly model = this.controller.model;
  private readonly query = viewChild.required<ElementRef<HTMLInputElement>>('query');
  private readonly rows = viewChildren<ElementRef<HTMLElement>>('row');

  constructor() {
    inject(DestroyRef).onDestroy(() => this.model.clear());
    effect(() => this.rows()[this.model.selected()]?.nativeElement.scrollIntoView?.({ block: 'nearest' }));
    effect(() => this.query().nativeElement.focus());
  }

  protected onKey(event: KeyboardEvent): void {
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      this.model.move(event.key === 'ArrowDown' ? 1 : -1);
    } else if (event.key === 'Enter') {
      event.preventDefault();
      this.controller.choose();
    }
  }
}
