// Dialogs: `DialogService.open` puts a component into a panel of its own on the page body, over an optional
// backdrop, and hands it its data and its `DialogRef`. While open the panel holds the keyboard: Tab cycles
// within it, focus that wanders out is taken back, and on close the focus goes back where it was.

import {
  ApplicationRef,
  ChangeDetectionStrategy,
  Component,
  EnvironmentInjector,
  Injectable,
  InjectionToken,
  Injector,
  Type,
  createComponent,
  inject,
} from '@angular/core';
import { FOCUS_FALLBACK, focusIsWithin, returnFocus } from './focus-return';
import { KeyboardHold, focusableIn, nextFocusable } from './keyboard-hold';

export interface DialogConfig<D = unknown> {
  hasBackdrop?: boolean;
  closeOnBackdropClick?: boolean;
  closeOnEscape?: boolean;
  title?: string;
  showCloseButton?: boolean;
  width?: string;
  maxWidth?: string;
  data?: D;
}

export const DIALOG_DATA = new InjectionToken<unknown>('DIALOG_DATA');

export class DialogRef<R = unknown> {
  private closed = false;
  private resultValue?: R;
  private wake!: (result: R | undefined) => void;
  readonly result: Promise<R | undefined> = new Promise((resolve) => (this.wake = resolve));

  constructor(
    readonly id: number,
    private readonly teardown: () => void,
  ) {}

  get isClosed(): boolean {
    return this.closed;
  }

  // Only the first close counts.
  close(result?: R): void {
    if (this.closed) return;
    this.closed = true;
    this.resultValue = result;
    this.teardown();
    this.wake(this.resultValue);
  }
}

@Injectable({ providedIn: 'root' })
export class DialogService {
  private readonly app = inject(ApplicationRef);
  private readonly environment = inject(EnvironmentInjector);
  private readonly hold = inject(KeyboardHold);
  private readonly focusFallback = inject(FOCUS_FALLBACK);
  private readonly open_ = new Set<object>();
  private lastId = 0;

  hasOpen(): boolean {
    return this.open_.size > 0;
  }

  open<R = unknown, D = unknown>(component: Type<unknown>, config: DialogConfig<D> = {}): DialogRef<R> {
    const options = { hasBackdrop: true, closeOnBackdropClick: true, closeOnEscape: true, ...config };
    const id = ++this.lastId;
    const before = document.activeElement;

    const container = document.createElement('div');
    container.className = 'app-dialog-container';
    container.dataset['dialogId'] = String(id);
    Object.assign(container.style, {
      position: 'fixed',
      inset: '0',
      zIndex: String(2000 + id),
      display: 'flex',
      alignItems: 'center',
      justifyContent: 'center',
    });
    if (!options.hasBackdrop) container.style.pointerEvents = 'none';
    const backdrop = document.createElement('div');
    backdrop.className = 'app-dialog-backdrop';
    Object.assign(backdrop.style, { position: 'absolute', inset: '0', background: options.hasBackdrop ? 'rgba(0, 0, 0, 0.5)' : 'transparent' });
    const panel = document.createElement('div');
    panel.className = 'app-dialog-panel';
    panel.setAttribute('role', 'dialog');
    panel.setAttribute('aria-modal', 'true');
    panel.tabIndex = -1;
    Object.assign(panel.style, {
      position: 'relative',
      pointerEvents: 'auto',
      maxWidth: options.maxWidth ?? '90vw',
      maxHeight: '90vh',
      width: options.width ?? '',
      overflow: 'auto',
      borderRadius: '8px',
      background: 'var(--dialog-background, #17212c)',
      color: 'var(--dialog-foreground, #d8e1ea)',
      boxShadow: '0 10px 40px #000a',
      boxSizing: 'border-box',
    });
    if (options.title !== undefined || options.showCloseButton) {
      const header = document.createElement('div');
      header.className = 'app-dialog-header';
      Object.assign(header.style, { display: 'flex', alignItems: 'center', gap: '8px', padding: '10px 14px 0' });
      const title = document.createElement('h2');
      title.textContent = options.title ?? '';
      Object.assign(title.style, { flex: '1', margin: '0', fontSize: '15px' });
      header.append(title);
      if (options.showCloseButton) {
        const close = document.createElement('button');
        close.type = 'button';
        close.className = 'app-dialog-close';
        close.setAttribute('aria-label', 'Close');
        close.textContent = '×';
        close.addEventListener('click', () => ref.close());
        header.append(close);
      }
      panel.append(header);
    }
    const body = document.createElement('div');
    body.className = 'app-dialog-body';
    panel.append(body);
    container.append(backdrop, panel);
    document.body.appendChild(container);

    const releaseHold = this.hold.hold(panel);
    const onKey = (event: KeyboardEvent) => {
      if (!this.isTopmost(ref)) return;
      if (event.key === 'Escape') {
        if (!options.closeOnEscape) return;
        event.preventDefault();
        event.stopImmediatePropagation();
        ref.close();
      } else if (event.key === 'Tab') {
        event.preventDefault();
        nextFocusable(panel, document.activeElement, event.shiftKey)?.focus();
      }
    };
    const onFocusIn = (event: FocusEvent) => {
      const target = event.target as Node | null;
      if (!this.isTopmost(ref) || panel.contains(target) || this.hold.isHeld(target)) return;
      (focusableIn(panel)[0] ?? panel).focus();
    };
    if (options.hasBackdrop && options.closeOnBackdropClick) backdrop.addEventListener('click', () => ref.close());
    document.addEventListener('keydown', onKey, true);
    document.addEventListener('focusin', onFocusIn, true);

    const ref: DialogRef<R> = new DialogRef<R>(id, () => {
      document.removeEventListener('keydown', onKey, true);
      document.removeEventListener('focusin', onFocusIn, true);
      releaseHold();
      const focusWasHere = focusIsWithin(panel);
      this.app.detachView(componentRef.hostView);
      componentRef.destroy();
      container.remove();
      this.open_.delete(ref);
      // With another dialog still open, the keyboard stays among the dialogs.
      returnFocus(focusWasHere, before, this.open_.size === 0 ? this.focusFallback : () => undefined);
    });
    this.open_.add(ref);

    const injector = Injector.create({
      providers: [
        { provide: DIALOG_DATA, useValue: options.data },
        { provide: DialogRef, useValue: ref },
      ],
      parent: this.environment,
    });
    const componentRef = createComponent(component, { environmentInjector: this.environment, elementInjector: injector });
    body.append(componentRef.location.nativeElement);
    this.app.attachView(componentRef.hostView);
    componentRef.changeDetectorRef.detectChanges();
    (focusableIn(panel).find((element) => !element.classList.contains('app-dialog-close')) ?? panel).focus();
    return ref;
  }

  private isTopmost(ref: object): boolean {
    return [...this.open_].at(-1) === ref;
  }
}

export interface ConfirmDialogData {
  message: string;
  confirmLabel?: string;
  cancelLabel?: string;
  // The confirm button loses data: it is drawn as a danger, and Cancel is the primary button that has the focus.
  destructive?: boolean;
}

@Component({
  selector: 'app-confirm-dialog',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <p class="message">{{ data.message }}</p>
    <div class="buttons">
      <button type="button" class="cancel" [class.primary]="data.destructive" (click)="ref.close(false)">{{ data.cancelLabel ?? 'Cancel' }}</button>
      <button type="button" class="confirm" [class.primary]="!data.destructive" [class.danger]="data.destructive" (click)="ref.close(true)">
        {{ data.confirmLabel ?? 'OK' }}
      </button>
    </div>
  `,
  styles: `
    :host { display: block; padding: 14px; min-width: 280px; }
    .message { margin: 0 0 14px; white-space: pre-wrap; }
    .buttons { display: flex; justify-content: flex-end; gap: 8px; }
    .primary { background: var(--highlight, #3d8fd6); color: #fff; border: 0; border-radius: 4px; padding: 4px 12px; }
    .danger { background: none; color: var(--color-error, #fd1155); border: 1px solid currentColor; border-radius: 4px; padding: 3px 11px; }
  `,
})
export class ConfirmDialog {
  protected readonly data = inject(DIALOG_DATA) as ConfirmDialogData;
  protected readonly ref = inject(DialogRef) as DialogRef<boolean>;
}
