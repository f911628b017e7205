// The window's keys: every key press reaches this service first (capture phase, ahead of every element).
//
// A focused side panel gets the first chance at its own keys; text fields keep their editing keys; everything
// else is matched against the bound key sequences, and a completed one fires its action on the bus. The press is
// then consumed, unless the binding says it goes on to the terminal (`unconsumed`, or `performable` and the
// action did nothing). While a menu is open, or a full-screen program runs in the focused terminal, only
// `always` bindings fire; while a dialog is open none does.

import { inject, Injectable, InjectionToken } from '@angular/core';
import { map, Observable, Subscription } from 'rxjs';
import { ActionDefinition } from '../actions/action-event';
import { AppBus } from '../core/app-bus';
import { invoke } from '../bridge/ipc';
import { Platform } from '../settings/config-load';
import { ConfigService } from '../settings/config-service';
import { isSection } from '../settings/config-tree';
import { PLATFORM } from '../settings/environment-service';
import { buildBindingTable, KeyMatcher, KeyPress } from './key-matcher';
import { keybindingLabel } from './keybinding-label';
import { chooseLayout, KEYBOARD_LAYOUTS } from './keyboard-layouts';

// The facts of the window that hold app keybindings back.
export interface KeybindContext {
  isDialogOpen(): boolean;
  isMenuOpen(): boolean;
  // The focused terminal is the selected one and shows the alternate screen of a full-screen program.
  isFullScreenAppFocused(): boolean;
}

// Bound by the window's composition, which knows its dialogs, menus and terminals.
export const KEYBIND_CONTEXT = new InjectionToken<KeybindContext>('KeybindContext');

// The current keyboard layout's name as the core detects it ("de", "us(dvorak)"), or null.
export const KEYBOARD_LAYOUT_NAME = new InjectionToken<() => Promise<string | null>>('KeyboardLayoutName', {
  providedIn: 'root',
  factory: () => () => invoke<string | null>('get_keyboard_layout'),
});

export interface KeyEventLike extends KeyPress {
  type: string;
  target: EventTarget | null;
  preventDefault(): void;
  stopPropagation(): void;
}

interface KeyListener {
  id: string;
  handler: (event: KeyEventLike) => void;
  takes?: (event: KeyEventLike) => boolean;
}

const ARROWS = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown']);
const ALWAYS_EDITING = new Set([...ARROWS, 'Home', 'End', 'Backspace', 'Delete', 'Enter', 'Escape']);

// Whether a text field handles this press itself (so that no binding takes it).
export function isEditingKey(event: KeyPress, platform: Platform): boolean {
  const { altKey: alt, ctrlKey: ctrl, metaKey: meta, shiftKey: shift } = event;
  if (alt && ctrl && !meta) return false;
  if (!ctrl && !meta && !alt) return true;
  if (ALWAYS_EDITING.has(event.key)) return true;
  const mac = platform === 'macos';
  const primary = mac ? meta : ctrl;
  if (primary) {
    const key = event.key.toLowerCase();
    if (['a', 'c', 'v', 'x'].includes(key)) return true;
    if (key === 'z' && (!shift || mac)) return true;
    if (key === 'y' && !mac) return true;
    if (ARROWS.has(event.key) || ['Home', 'End', 'Backspace'].includes(event.key)) return true;
  }
  if (alt && (ARROWS.has(event.key) || event.key === 'Backspace' || event.key === 'Delete')) return true;
  return false;
}

// An input, text area, select or content-editable element other than the terminal's own input surface.
export function isEditableTarget(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).tagName !== 'string') return false;
  const element = target as HTMLElement;
  if (element.classList?.contains('xterm-helper-textarea')) return false;
  const tag = element.tagName.toLowerCase();
  return tag === 'input' || tag === 'textarea' || tag === 'select' || element.isContentEditable === true;
}

export interface KeybindServiceDeps {
  keybindLines$: Observable<readonly string[]>;
  bus: AppBus;
  context: KeybindContext;
  layoutName: () => Promise<string | null>;
  platform: Platform;
}

@Injectable({
  providedIn: 'root',
  useFactory: () => {
    const service = new KeybindService({
      keybindLines$: keybindLinesOf(inject(ConfigService)),
      bus: inject(AppBus),
      context: inject(KEYBIND_CONTEXT),
      layoutName: inject(KEYBOARD_LAYOUT_NAME),
      platform: inject(PLATFORM),
    });
    service.start(window);
    return service;
  },
})
export class KeybindService {
  private readonly matcher = new KeyMatcher();
  private readonly stacks = new Map<string, KeyListener[]>();
  private readonly subscription: Subscription;
  private detach?: () => void;
  // Settles once the detected layout (or the default one) is in use.
  readonly layoutReady: Promise<void>;

  constructor(private readonly deps: KeybindServiceDeps) {
    const entries = KEYBOARD_LAYOUTS[deps.platform];
    // The default layout serves until the core has named the current one.
    this.matcher.setLayout(chooseLayout(entries, null).mapping);
    this.layoutReady = deps
      .layoutName()
      .catch(() => null)
      .then((name) => this.matcher.setLayout(chooseLayout(entries, name).mapping));
    this.subscription = deps.keybindLines$.subscribe((lines) => this.matcher.setBindings(buildBindingTable(lines)));
  }

  // Listens to every key press of the window, ahead of every element.
  start(target: Pick<EventTarget, 'addEventListener' | 'removeEventListener'>): void {
    this.detach?.();
    const listener = (event: Event) => this.handleKeyDown(event as KeyboardEvent);
    target.addEventListener('keydown', listener, { capture: true });
    this.detach = () => target.removeEventListener('keydown', listener, { capture: true });
  }

  dispose(): void {
    this.detach?.();
    this.subscription.unsubscribe();
  }

  getKeybinding(action: string): string | undefined {
    return this.matcher.bindings.actions.get(action)?.shortcut;
  }

  getActionDefinition(action: string): ActionDefinition | undefined {
    return this.matcher.bindings.actions.get(action)?.definition;
  }

  getActionNames(): string[] {
    return [...this.matcher.bindings.actions.keys()];
  }

  getKeybindingLabel(action: string): string {
    return keybindingLabel(this.getKeybinding(action), this.deps.platform);
  }

  // Puts a handler on top of each key's stack (key values such as "Enter", "ArrowDown"), replacing the same id.
  registerListener(id: string, keys: readonly string[], handler: KeyListener['handler'], takes?: KeyListener['takes']): void {
    for (const key of keys) {
      const stack = (this.stacks.get(key) ?? []).filter((listener) => listener.id !== id);
      stack.push({ id, handler, takes });
      this.stacks.set(key, stack);
    }
  }

  unregisterListener(id: string): void {
    for (const [key, stack] of this.stacks) {
      const left = stack.filter((listener) => listener.id !== id);
      if (left.length > 0) this.stacks.set(key, left);
      else this.stacks.delete(key);
    }
  }

  handleKeyDown(event: KeyEventLike): void {
    if (event.type !== 'keydown') return;
    const { context, platform } = this.deps;
    // What holds bindings back is read only for a key that something could take: finding an open dialog or
    // menu searches the whole page, and a key typed into the terminal would wait for it before reaching the
    // shell.
    let held: { dialog: boolean; suppressed: boolean } | undefined;
    const hold = () => {
      if (held) return held;
      const dialog = context.isDialogOpen();
      held = { dialog, suppressed: dialog || context.isMenuOpen() || context.isFullScreenAppFocused() };
      return held;
    };
    const top = this.stacks.get(event.key)?.at(-1);
    if (top && !hold().suppressed && (!top.takes || top.takes(event))) {
      consume(event);
      top.handler(event);
      return;
    }
    if (isEditableTarget(event.target) && isEditingKey(event, platform)) return;
    const fired = this.matcher.press(event);
    if (!fired) return;
    // A dialog holds every key, `always` bindings too: Ctrl+W typed into a prompt must not close the terminal
    // behind it.
    const { dialog, suppressed } = hold();
    if (suppressed && (dialog || !fired.trigger?.always)) return;
    const result = this.deps.bus.publish(fired);
    const trigger = fired.trigger;
    if (trigger?.unconsumed || (trigger?.performable && !result.performed)) return;
    consume(event);
  }
}

function consume(event: KeyEventLike): void {
  event.preventDefault();
  event.stopPropagation();
}

export function keybindLinesOf(config: ConfigService): Observable<readonly string[]> {
  return config.config$.pipe(
    map((settings) => {
      const lines = isSection(settings) ? settings['keybind'] : undefined;
      return Array.isArray(lines) ? lines.map(String) : [];
    }),
  );
}
