// A per-page choice kept in the web view's local storage and shared by the page's terminals: storage that
// cannot be read or written leaves the default, or the choice unsaved.
//
// Page thread.

import { Subject } from 'rxjs';

export class LocalChoice<T extends string> {
  readonly changes$ = new Subject<T>();
  private current?: T;

  constructor(
    private readonly key: string,
    private readonly values: readonly T[],
    private readonly fallback: T,
    private readonly storage: () => Pick<Storage, 'getItem' | 'setItem'> | undefined = () => globalThis.localStorage,
  ) {}

  get value(): T {
    if (this.current === undefined) {
      let stored: string | null = null;
      try {
        stored = this.storage()?.getItem(this.key) ?? null;
      } catch {
        stored = null;
      }
      this.current = this.values.includes(stored as T) ? (stored as T) : this.fallback;
    }
    return this.current;
  }

  set(value: T): void {
    this.current = value;
    try {
      this.storage()?.setItem(this.key, value);
    } catch {
      // Unsaved: the page still uses the choice until it reloads.
    }
    this.changes$.next(value);
  }
}
