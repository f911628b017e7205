// A terminal for the tests of the completion's services: its command line, focus and replaced lines by hand.

import { BehaviorSubject, Subject } from 'rxjs';
import { CommandLineState, CompletionTerminal } from './autocomplete-service';

export class FakeCompletionTerminal implements CompletionTerminal {
  readonly terminalId = 'TE1';
  readonly state$ = new BehaviorSubject<CommandLineState>({
    input: { text: '', cursorIndex: 0, maxCursorIndex: 0 },
    isCommandRunning: false,
    cwd: '/src',
    shellContext: { shellType: 'Bash', backendOs: 'linux' },
  });
  readonly focusChanges$ = new Subject<boolean>();
  readonly replaced: [string, number, boolean][] = [];
  focused = true;

  state(): CommandLineState {
    return this.state$.value;
  }

  isFocused(): boolean {
    return this.focused;
  }

  type(text: string): void {
    this.state$.next({ ...this.state$.value, input: { text, cursorIndex: text.length, maxCursorIndex: text.length } });
  }

  set(change: Partial<CommandLineState>): void {
    this.state$.next({ ...this.state$.value, ...change });
  }

  focus(focused: boolean): void {
    this.focused = focused;
    this.focusChanges$.next(focused);
  }

  replaceInput(text: string, cursorIndex: number, execute: boolean): void {
    this.replaced.push([text, cursorIndex, execute]);
    this.type(text);
  }

  geometry() {
    return { window: { width: 1000, height: 700 }, usableRight: 1000, cursorLeft: 40, cursorRowTop: 100, cellWidth: 9, cellHeight: 18 };
  }
}

export const key = (name: string, extra: Partial<KeyboardEventInit> = {}) => new KeyboardEvent('keydown', { key: name, ...extra });

export function memoryStorage(): Pick<Storage, 'getItem' | 'setItem'> & { items: Map<string, string> } {
  const items = new Map<string, string>();
  return { items, getItem: (k) => items.get(k) ?? null, setItem: (k, v) => void items.set(k, v) };
}
