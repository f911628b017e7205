// What a window does before its settings file is watched; the shell integration provides it, so that the files
// it installs are in place before the first shell starts.

import { InjectionToken } from '@angular/core';

export const BEFORE_WATCH = new InjectionToken<() => void | Promise<void>>('BeforeWatch', {
  providedIn: 'root',
  factory: () => () => undefined,
});
