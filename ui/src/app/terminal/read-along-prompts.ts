// The prompts of a read-along widget: the shell integration's reports in what another client's shell prints are
// read by a model of the read-along view's own, so that its prompts are drawn as in the pane's own widget. The
// model records nothing (the client that shows the shell records its commands) and the view takes no input.
//
// Page thread; made by the SessionHost for each read-along widget of a shell with integration.

import { IDisposable, Terminal } from '@xterm/xterm';
import { FaultReporter } from '../core/fault-reporter';
import { SettingsTree } from '../core/settings';
import { ShellProfile } from '../core/host-records';
import { CommandLineBuffer, CommandLineObserver } from './command-line-buffer';
import { PromptMarkerDecorations } from './prompt-decorations';
import { PromptMarkerRegistry } from './prompt-markers';
import { INTEGRATION_REPORT_OSC } from './terminal-semantics';
import { TerminalModel } from './terminal-model';

type Initialize = Parameters<TerminalModel['initialize']>;

export interface ReadAlongShell {
  readonly terminalId: string;
  readonly shellType: Initialize[1];
  readonly profile: ShellProfile;
  readonly sessionToken: string;
  readonly os: Initialize[3];
  readonly host?: string;
}

export interface ReadAlongPromptsEnvironment {
  settings: () => SettingsTree;
  reporter: FaultReporter;
}

export function readAlongPrompts(terminal: Terminal, shell: ReadAlongShell, env: ReadAlongPromptsEnvironment): IDisposable {
  const model = new TerminalModel();
  model.initialize(shell.terminalId, shell.shellType, shell.profile, shell.os, shell.host);
  model.setSessionToken(shell.sessionToken);
  const markers = new PromptMarkerRegistry();
  markers.setTerminal(terminal);
  const osc = terminal.parser.registerOscHandler(INTEGRATION_REPORT_OSC, (payload) => {
    const outcome = model.handleOsc733(payload);
    if (outcome === 'prompt' || outcome === 'ignored') markers.expectMarker();
    return true;
  });
  const resized = terminal.onResize(() => markers.resync());
  const observer = new CommandLineObserver(terminal, new CommandLineBuffer(terminal, markers), markers, model, env.reporter);
  observer.start();
  const decorations = new PromptMarkerDecorations(terminal, markers, model, { settings: env.settings });
  decorations.start();
  return {
    dispose: () => {
      decorations.dispose();
      observer.dispose();
      resized.dispose();
      osc.dispose();
      markers.dispose();
    },
  };
}
