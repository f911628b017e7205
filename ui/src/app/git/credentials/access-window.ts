// The window's side of the access dialog: the window binds it when it is composed, while the dialog itself loads
// with git's first question.

import { InjectionToken } from '@angular/core';
import { ShellContext } from '../../shell-integration/shell-context';

// What the access dialog needs of the window: typing into the bound terminal and opening outside pages.
export interface AccessWindowPort {
  boundTerminal(): { terminalId: string; shellContext?: ShellContext; busy: boolean } | undefined;
  typeIntoTerminal(terminalId: string, text: string): Promise<void>;
  copy(text: string): Promise<void>;
  openUrl(url: string): void;
}

export const ACCESS_WINDOW = new InjectionToken<AccessWindowPort>('GitAccessWindow', {
  providedIn: 'root',
  factory: () => ({
    boundTerminal: () => undefined,
    typeIntoTerminal: async () => {
      throw new Error('no terminal');
    },
    copy: async (text) => void (await navigator.clipboard?.writeText(text)),
    openUrl: (url) => void window.open(url, '_blank', 'noopener'),
  }),
});
