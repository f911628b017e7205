// The composer: a floating multi-line text field for commands that span lines. It opens on Shift+Enter at a
// prompt and when a text of several lines is pasted there; Enter runs the text, Ctrl+Enter (Cmd+Enter on a Mac)
// only puts it on the command line, Escape closes it.
//
// Page thread; one service per terminal, drawn by `app-terminal-composer`.

import { ChangeDetectionStrategy, Component, ElementRef, effect, input, signal, viewChild } from '@angular/core';
import { BehaviorSubject, Observable } from 'rxjs';

export const COMPOSER_MIN_WIDTH = 320;
export const COMPOSER_MAX_WIDTH = 920;
const EDGE = 4;
const MIN_HEIGHT = 120;
const DEFAULT_CELL_HEIGHT = 18;

export interface ComposerViewState {
  visible: boolean;
  x: number;
  y: number;
  width: number;
  placement: 'below' | 'above';
  seedText: string;
  seedCursorIndex: number;
}

export interface ComposerGeometry {
  window: { width: number; height: number };
  // The width that visible side-menu panels cover from the right.
  coveredRight: number;
  pane: { left: number };
  // The top of the cursor's row, in window coordinates.
  cursorRowTop: number;
  cellHeight?: number;
}

// Where the composer goes: below the cursor's row when 120 px fit there, else above it.
export function composerPlacement(geometry: ComposerGeometry): Pick<ComposerViewState, 'x' | 'y' | 'width' | 'placement'> {
  const cell = geometry.cellHeight && geometry.cellHeight > 0 ? geometry.cellHeight : DEFAULT_CELL_HEIGHT;
  const area = { left: 0, top: 0, right: geometry.window.width - geometry.coveredRight, bottom: geometry.window.height };
  const x = Math.max(area.left + EDGE, geometry.pane.left + EDGE);
  const width = Math.max(COMPOSER_MIN_WIDTH, Math.min(COMPOSER_MAX_WIDTH, area.right - EDGE - x));
  const below = geometry.cursorRowTop + cell + EDGE;
  if (below + MIN_HEIGHT <= area.bottom - EDGE) return { x, y: below, width, placement: 'below' };
  // Above: the y is the panel's bottom edge.
  const bottom = Math.max(geometry.cursorRowTop - EDGE, area.top + EDGE + MIN_HEIGHT);
  return { x, y: bottom, width, placement: 'above' };
}

export interface ComposerEnvironment {
  isCommandRunning: () => boolean;
  replaceInput: (text: string, cursorIndex: number, execute: boolean) => void;
  focusTerminal: () => void;
  geometry?: () => ComposerGeometry | undefined;
  // The terminal's dropdown slot: autocompletion, history and composer show one at a time.
  claimDropdown?: () => void;
}

const HIDDEN: ComposerViewState = {
  visible: false,
  x: 0,
  y: 0,
  width: COMPOSER_MIN_WIDTH,
  placement: 'below',
  seedText: '',
  seedCursorIndex: 0,
};

export class ComposerService {
  private readonly state = new BehaviorSubject<ComposerViewState>(HIDDEN);
  readonly viewState$: Observable<ComposerViewState> = this.state.asObservable();

  constructor(private readonly env: ComposerEnvironment) {}

  get viewState(): ComposerViewState {
    return this.state.value;
  }

  open(seedText: string, cursorIndex: number): void {
    if (this.env.isCommandRunning()) return;
    const text = seedText.replace(/\r\n/g, '\n');
    const seedCursorIndex = Math.min(Math.max(0, cursorIndex), text.length);
    this.env.claimDropdown?.();
    const geometry = this.env.geometry?.();
    const place = geometry ? composerPlacement(geometry) : { x: EDGE, y: EDGE, width: COMPOSER_MIN_WIDTH, placement: 'below' as const };
    this.state.next({ visible: true, ...place, seedText: text, seedCursorIndex });
  }

  hide(): void {
    if (this.state.value.visible) this.state.next({ ...this.state.value, visible: false });
  }

  // The text, trimmed at its end, replaces the input line with the cursor at its end; run unless insertOnly.
  submit(text: string, options: { insertOnly: boolean }): void {
    const line = text.replace(/\s+$/, '');
    this.hide();
    this.env.replaceInput(line, line.length, !options.insertOnly);
    this.env.focusTerminal();
  }

  // Keys of the composer's text field; true when the key was taken.
  dispatchKeydown(event: KeyboardEvent, text: string, isMac = false): boolean {
    if (event.key === 'Escape') {
      this.hide();
      this.env.focusTerminal();
      return true;
    }
    if (event.key === 'Enter' && !event.shiftKey) {
      this.submit(text, { insertOnly: isMac ? event.metaKey : event.ctrlKey || event.metaKey });
      return true;
    }
    return false;
  }

  dispose(): void {
    this.state.complete();
  }
}

export function composerRows(text: string): number {
  return Math.min(12, Math.max(3, text.split('\n').length + 1));
}

@Component({
  selector: 'app-terminal-composer',
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: {
    '[style.display]': "view().visible ? 'block' : 'none'",
    '[style.left.px]': 'view().x',
    '[style.top.px]': "view().placement === 'below' ? view().y : null",
    '[style.bottom]': "view().placement === 'above' ? 'calc(100% - ' + view().y + 'px)' : null",
    '[style.width.px]': 'view().width',
    '(document:pointerdown)': 'onPointerDown($event)',
  },
  template: `
    <div class="composer-title">Multiline Input</div>
    <textarea
      #field
      spellcheck="false"
      autocapitalize="off"
      [rows]="rows()"
      (input)="rows.set(rowsOf(field.value))"
      (keydown)="onKeydown($event, field.value)"
    ></textarea>
    <div class="composer-hints">
      <span><kbd>Enter</kbd> Run</span>
      <span><kbd>Shift+Enter</kbd> Newline</span>
      <span><kbd>{{ isMac ? 'Cmd' : 'Ctrl' }}+Enter</kbd> Insert</span>
      <span><kbd>Esc</kbd> Cancel</span>
    </div>
  `,
  styles: `
    :host { position: fixed; z-index: 50; background: var(--background-color, #1b1d22); border: 1px solid var(--border-color, #444); border-radius: 6px; padding: 6px; box-sizing: border-box; }
    textarea { width: 100%; box-sizing: border-box; font-family: inherit; resize: none; }
    .composer-title { font-size: 12px; opacity: 0.8; margin-bottom: 4px; }
    .composer-hints { display: flex; gap: 10px; font-size: 11px; opacity: 0.7; margin-top: 4px; }
  `,
})
export class TerminalComposerComponent {
  readonly service = input.required<ComposerService>();
  readonly isMac = typeof navigator !== 'undefined' && /Mac/.test(navigator.platform);
  private readonly field = viewChild.required<ElementRef<HTMLTextAreaElement>>('field');
  private readonly element: HTMLElement;
  protected readonly rows = signal(3);
  protected readonly view = signal<ComposerViewState>(HIDDEN);

  constructor(host: ElementRef<HTMLElement>) {
    this.element = host.nativeElement;
    effect((onCleanup) => {
      const subscription = this.service().viewState$.subscribe((state) => {
        const opened = state.visible && !this.view().visible;
        this.view.set(state);
        // After the task of the key that opened it (Shift+Enter): its keypress still goes to the terminal,
        // which swallows it, instead of adding a line break to the seeded text.
        if (opened) setTimeout(() => this.view().visible && this.seed(state), 0);
      });
      onCleanup(() => subscription.unsubscribe());
    });
  }

  protected rowsOf(text: string): number {
    return composerRows(text);
  }

  protected onKeydown(event: KeyboardEvent, text: string): void {
    if (this.service().dispatchKeydown(event, text, this.isMac)) event.preventDefault();
  }

  protected onPointerDown(event: PointerEvent): void {
    if (!this.view().visible) return;
    if (event.target instanceof Node && this.element.contains(event.target)) return;
    this.service().hide();
  }

  // Seeds the text field when the composer opens, with the caret at the seed's cursor. The host is shown
  // first: it is still hidden until the next change detection, and a hidden field does not take the keyboard,
  // which then stayed in the terminal, where Escape reached the shell as ESC and ate the next key typed.
  private seed(state: ComposerViewState): void {
    this.element.style.display = 'block';
    const field = this.field().nativeElement;
    field.value = state.seedText;
    this.rows.set(composerRows(state.seedText));
    field.focus();
    field.setSelectionRange(state.seedCursorIndex, state.seedCursorIndex);
  }
}
