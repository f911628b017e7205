// What the git feature contributes to the window: its side panel with its hooks, its settings block (the
// sign-ins), and the window's answers to git's questions and the access dialog's reach into the terminals.

import { inject, Injector, Provider } from '@angular/core';
import { ErrorReporter } from '../../core/error-reporter';
import { FirstPromptLoads, LateLoad } from '../../core/first-prompt-loads';
import type { FeaturePart } from '../../features/feature-list';
import { lateLifecycle } from '../../features/late-lifecycle';
import { TerminalBusyStateService } from '../../window/terminal-busy-state';
import { TerminalNavigation } from '../../window/terminal-services';
import { SessionRegistry } from '../../terminal/session-registry';
import { DesktopAccess } from '../../terminal/desktop-access';
import { ACCESS_WINDOW, AccessWindowPort } from '../credentials/access-window';
import { LateGitPrompts } from '../credentials/late-prompts';
import { GIT_PROMPTS, GitPrompts } from '../operations/git-prompts';
import { GIT_SESSIONS } from '../runs/git-sessions';
import type { GitPanel } from './git-panel';

// The panel's hooks, with the repository state and the view behind them, are loaded once the window is past its
// first prompt, or when the panel opens before then.
export function gitFeaturePart(): FeaturePart {
  const injector = inject(Injector);
  // The panel works on the terminal that had the focus last: its sessions follow the focus from the start.
  inject(GIT_SESSIONS);
  const panel = new LateLoad<GitPanel>({
    name: 'GitPanel',
    load: () => import('./git-panel').then((m) => injector.get(m.GitPanel)),
    loads: inject(FirstPromptLoads),
    reporter: inject(ErrorReporter),
  });
  return {
    // The panel's view asks its hooks' owner about the side menu as it is made: the owner comes first.
    loadComponent: () =>
      panel
        .now()
        .then(() => import('./git-side'))
        .then((m) => m.GitSideComponent),
    createLifecycle: (runtime) => lateLifecycle(panel, ['onOpen', 'onClose', 'onFocus', 'onBlur'], (loaded) => loaded.lifecycle(runtime)),
    loadSettingsBlock: () => import('../hosting/sign-in-settings').then((m) => m.GitSignInSettings),
  };
}

function accessWindow(): AccessWindowPort {
  const sessions = inject(GIT_SESSIONS);
  const busy = inject(TerminalBusyStateService);
  const registry = inject(SessionRegistry);
  const navigation = inject(TerminalNavigation);
  const desktop = inject(DesktopAccess);
  return {
    boundTerminal: () => {
      const bound = sessions.bound();
      if (!bound) return undefined;
      const host = registry.get(bound.terminalId)?.host;
      const fullScreen = host?.machine.isInFullScreenMode() ?? false;
      return { terminalId: bound.terminalId, shellContext: bound.shellContext, busy: busy.isBusy(bound.terminalId) || fullScreen };
    },
    typeIntoTerminal: async (terminalId, text) => {
      const host = registry.get(terminalId)?.host;
      if (!host) throw new Error('The terminal is gone');
      host.writeRaw(text);
      await navigation.navigateToTerminal(terminalId);
    },
    copy: async (text) => void (await navigator.clipboard?.writeText(text)),
    openUrl: (url) => void desktop.openUrl(url).catch(() => undefined),
  };
}

export function gitProviders(): Provider[] {
  return [
    // Made with the first git operation; the dialogs load after the first prompt or with a question before it.
    {
      provide: GIT_PROMPTS,
      useFactory: () => {
        const injector = inject(Injector);
        return new LateGitPrompts(
          new LateLoad<GitPrompts>({
            name: 'GitPrompts',
            load: () => import('../credentials/git-access').then((m) => injector.get(m.GitWindowPrompts)),
            loads: inject(FirstPromptLoads),
            reporter: inject(ErrorReporter),
          }),
        );
      },
    },
    { provide: ACCESS_WINDOW, useFactory: accessWindow },
  ];
}
