// A window driven by WebDriver starts command runs through this probe, as a panel would start them: the
// process prompt dialog answers their prompts. It is there only while the page is under automation.

import { RunResult } from '../core/services/session-services';
import { PromptedCommandRunner, withPromptDialog } from './command-runs';
import { ProcessPromptDialogService } from './process-prompt-dialog';

export interface RunProbe {
  run(terminalId: string, program: string, args: string[], cwd: string): Promise<RunResult>;
}

declare global {
  interface Window {
    __veltoRuns?: RunProbe;
  }
}

export function installRunProbe(runner: PromptedCommandRunner, dialog: ProcessPromptDialogService): void {
  if (navigator.webdriver !== true) return;
  window.__veltoRuns = {
    run: (terminalId, program, args, cwd) =>
      runner.run({
        terminalId,
        shellContext: { shellType: 'Bash', backendOs: 'linux' },
        cwd,
        program,
        args,
        answers: withPromptDialog(dialog),
      }),
  };
}
