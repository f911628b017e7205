// The small dialogs of the git panel: `app-git-prompt-dialog` collects names and targets (optionally running
// the work inside the dialog), `app-git-delete-branches-dialog` chooses branches to delete, and confirmations
// ask before work is lost. `GitDialogs` opens them through the window's dialogs.

import { ChangeDetectionStrategy, Component, computed, ElementRef, inject, Injectable, signal, viewChildren, afterNextRender } from '@angular/core';
import { ConfirmDialog, DIALOG_DATA, DialogRef, DialogService } from '../../shared/dialog';
import { Spinner } from '../../shared/small-controls';
import {
  DeleteItem,
  PromptField,
  PromptValues,
  REMOTE_DELETE_NONE,
  REMOTE_DELETE_WARNING,
  allState,
  canConfirm,
  choosable,
  deleteLabel,
  initialChoice,
  initialValues,
  trimmedValues,
} from './git-dialog-forms';

export interface PromptDialogConfig {
  title: string;
  message?: string;
  fields: PromptField[];
  confirmLabel: string;
  // Values to overwrite after a field changed.
  derive?: (changed: string, values: PromptValues) => Partial<PromptValues>;
  // Runs inside the dialog; true closes it.
  submit?: { run: (values: PromptValues) => Promise<boolean>; label: string };
}

@Component({
  selector: 'app-git-prompt-dialog',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [Spinner],
  template: `
    <form class="git-dialog" (submit)="confirm($event)">
      <h2>{{ data.title }}</h2>
      @if (data.message) {
        <p class="message">{{ data.message }}</p>
      }
      @for (field of data.fields; track field.key) {
        <label class="field">
          <span>{{ field.label }}</span>
          <span class="row">
            <input #input type="text" spellcheck="false" autocomplete="off" [attr.name]="field.key" [placeholder]="field.placeholder ?? ''"
                   [value]="values()[field.key]" [disabled]="running()" (input)="change(field.key, input.value)" />
            @if (field.browse) {
              <button type="button" [disabled]="running()" (click)="browse(field)">Browse…</button>
            }
          </span>
        </label>
      }
      <div class="buttons">
        @if (running()) {
          <span class="running"><app-spinner /> {{ data.submit?.label }}</span>
        }
        <button type="button" (click)="ref.close(undefined)">Cancel</button>
        <button type="submit" class="primary" [disabled]="!confirmable()">{{ data.confirmLabel }}</button>
      </div>
    </form>
  `,
  styles: `
    .git-dialog { padding: 14px; }
    h2 { margin: 0 0 10px; font-size: 15px; }
    .message { margin: 0 0 10px; }
    .field { display: flex; flex-direction: column; gap: 3px; margin-bottom: 10px; font-size: 12px; }
    .row { display: flex; gap: 6px; }
    .row input { flex: 1; min-width: 0; font: inherit; font-size: 13px; }
    .buttons { display: flex; justify-content: flex-end; align-items: center; gap: 8px; }
    .running { margin-right: auto; display: inline-flex; gap: 6px; align-items: center; opacity: 0.8; }
    .primary { background: var(--highlight, #3d8fd6); color: #fff; border: 0; border-radius: 4px; padding: 4px 12px; }
    .primary:disabled { opacity: 0.5; }
  `,
})
export class GitPromptDialog {
  protected readonly data = inject(DIALOG_DATA) as PromptDialogConfig;
  protected readonly ref = inject(DialogRef) as DialogRef<{ values: PromptValues }>;
  protected readonly values = signal<PromptValues>(initialValues(this.data.fields));
  protected readonly running = signal(false);
  protected readonly confirmable = computed(() => canConfirm(this.data.fields, this.values(), this.running()));
  private readonly inputs = viewChildren<ElementRef<HTMLInputElement>>('input');

  constructor() {
    afterNextRender(() => {
      const first = this.inputs()[0]?.nativeElement;
      first?.focus();
      first?.select();
    });
  }

  protected change(key: string, value: string): void {
    const next = { ...this.values(), [key]: value };
    const derived = this.data.derive?.(key, next) ?? {};
    this.values.set({ ...next, ...(derived as PromptValues) });
  }

  protected async browse(field: PromptField): Promise<void> {
    const picked = await field.browse?.();
    if (picked !== undefined) this.change(field.key, picked);
  }

  protected async confirm(event: Event): Promise<void> {
    event.preventDefault();
    if (!this.confirmable()) return;
    const values = trimmedValues(this.values());
    if (!this.data.submit) {
      this.ref.close({ values });
      return;
    }
    this.running.set(true);
    let done = false;
    try {
      done = await this.data.submit.run(values);
    } finally {
      this.running.set(false);
    }
    if (done) this.ref.close({ values });
  }
}

export interface DeleteBranchesConfig {
  message: string;
  items: DeleteItem[];
  remoteOption?: { label: string; goWith: (names: readonly string[]) => string[] };
}

export interface DeleteBranchesResult {
  names: string[];
  alsoRemote: boolean;
}

@Component({
  selector: 'app-git-delete-branches-dialog',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <div class="git-dialog">
      <p class="message">{{ data.message }}</p>
      <label class="all">
        <input type="checkbox" [checked]="all().checked" [indeterminate]="all().indeterminate" (change)="toggleAll()" />
        All <span class="count">{{ all().label }}</span>
      </label>
      <ul class="items">
        @for (item of data.items; track item.name) {
          <li [class.kept]="!!item.keptReason">
            <label>
              <input type="checkbox" [disabled]="!!item.keptReason" [checked]="chosen().has(item.name)" (change)="toggle(item.name)" />
              <span class="name">{{ item.name }}</span>
              @if (item.keptReason) {
                <span class="reason">{{ item.keptReason }}</span>
              } @else if (item.detail) {
                <span class="detail">{{ item.detail }}</span>
              }
            </label>
          </li>
        }
      </ul>
      @if (data.remoteOption; as option) {
        <label class="remote"><input type="checkbox" [checked]="alsoRemote()" (change)="alsoRemote.set(!alsoRemote())" /> {{ option.label }}</label>
        @if (alsoRemote()) {
          <p class="warning">{{ remoteGoing().length ? warning : none }}</p>
        }
      }
      <div class="buttons">
        <button type="button" (click)="ref.close(undefined)">Cancel</button>
        <button type="button" class="danger" [disabled]="chosen().size === 0" (click)="confirm()">{{ label() }}</button>
      </div>
    </div>
  `,
  styles: `
    .git-dialog { padding: 14px; }
    .message { margin: 0 0 10px; }
    .items { list-style: none; margin: 6px 0; padding: 0; max-height: 40vh; overflow: auto; }
    .items label, .all, .remote { display: flex; gap: 6px; align-items: center; }
    .kept { opacity: 0.6; }
    .detail, .reason, .count { opacity: 0.7; font-size: 12px; }
    .warning { color: var(--color-yellow, #d0b040); font-size: 12px; }
    .buttons { display: flex; justify-content: flex-end; gap: 8px; margin-top: 10px; }
    .danger { background: var(--color-red, #c04040); color: #fff; border: 0; border-radius: 4px; padding: 4px 12px; }
    .danger:disabled { opacity: 0.5; }
  `,
})
export class GitDeleteBranchesDialog {
  protected readonly data = inject(DIALOG_DATA) as DeleteBranchesConfig;
  protected readonly ref = inject(DialogRef) as DialogRef<DeleteBranchesResult>;
  protected readonly chosen = signal<ReadonlySet<string>>(initialChoice(this.data.items));
  protected readonly alsoRemote = signal(false);
  protected readonly all = computed(() => allState(this.data.items, this.chosen()));
  protected readonly label = computed(() => deleteLabel(this.chosen().size));
  protected readonly remoteGoing = computed(() => this.data.remoteOption?.goWith(this.orderedNames()) ?? []);
  protected readonly warning = REMOTE_DELETE_WARNING;
  protected readonly none = REMOTE_DELETE_NONE;

  protected toggle(name: string): void {
    const next = new Set(this.chosen());
    if (next.has(name)) next.delete(name);
    else next.add(name);
    this.chosen.set(next);
  }

  protected toggleAll(): void {
    this.chosen.set(this.all().checked ? new Set() : new Set(choosable(this.data.items).map((item) => item.name)));
  }

  protected confirm(): void {
    this.ref.close({ names: this.orderedNames(), alsoRemote: this.alsoRemote() });
  }

  private orderedNames(): string[] {
    return this.data.items.filter((item) => this.chosen().has(item.name)).map((item) => item.name);
  }
}

@Injectable({ providedIn: 'root' })
export class GitDialogs {
  private readonly dialogs = inject(DialogService);

  // True only for the confirm button; a dismissal counts as no. Most git confirmations ask before something is
  // lost (changes, branches, history): those keep Cancel as the default button.
  async confirm(message: string, confirmLabel: string, tone: 'destructive' | 'plain' = 'destructive'): Promise<boolean> {
    const ref = this.dialogs.open<boolean>(ConfirmDialog, {
      title: 'Git',
      width: '32rem',
      data: { message, confirmLabel, cancelLabel: 'Cancel', destructive: tone === 'destructive' },
    });
    return (await ref.result) === true;
  }

  async prompt(config: PromptDialogConfig): Promise<PromptValues | undefined> {
    const ref = this.dialogs.open<{ values: PromptValues }>(GitPromptDialog, { width: '32rem', data: config });
    return (await ref.result)?.values;
  }

  async deleteBranches(config: DeleteBranchesConfig): Promise<DeleteBranchesResult | undefined> {
    const ref = this.dialogs.open<DeleteBranchesResult>(GitDeleteBranchesDialog, { width: '36rem', data: config });
    return ref.result;
  }
}
