// The window's one terminal pane: shows again the shell that this window showed before the page was loaded
// anew, or starts a new one with the best shell of this machine.

import {
  ChangeDetectionStrategy,
  Component,
  ElementRef,
  OnDestroy,
  afterNextRender,
  computed,
  inject,
  signal,
  viewChild,
} from '@angular/core';
import { Subscription } from 'rxjs';
import { FAULT_REPORTER } from '../core/fault-reporter';
import { newId } from '../core/ids';
import { installTestHook } from '../core/test-hook';
import { PromptedCommandRunner } from '../questions/command-runs';
import { ProcessPromptDialogService } from '../questions/process-prompt-dialog';
import { installRunProbe } from '../questions/run-probe';
import { PLATFORM } from '../settings/environment-service';
import { SessionHost, SessionRuntime } from '../terminal/session-host';
import { SessionHostOpener, SessionRegistry, ShellDetection, ShellsFoundAtStart } from '../terminal/session-registry';

function exitText(runtime: SessionRuntime): string {
  switch (runtime.kind) {
    case 'exited': {
      const exit = runtime.exit;
      if (exit.kind === 'exited') return `The shell ended with exit code ${exit.code}.`;
      if (exit.kind === 'connectionLost') return 'The connection to the terminal host was lost.';
      if (exit.kind === 'killedByAnotherClient') return 'The shell was ended from elsewhere.';
      return 'The terminal ended.';
    }
    case 'failed':
      return `The shell could not start: ${runtime.reason}`;
    case 'takenOver':
      return 'This terminal is shown elsewhere now.';
    default:
      return '';
  }
}

@Component({
  selector: 'velto-terminal-window',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <div class="pane" #pane [attr.data-status]="status().kind"></div>
    @if (notice()) {
      <p class="pane-notice" role="status">{{ notice() }}</p>
    }
  `,
  styles: `
    :host {
      display: flex;
      flex-direction: column;
      height: 100%;
      padding: 4px 0 0 6px;
      box-sizing: border-box;
    }
    .pane {
      flex: 1;
      min-height: 0;
      overflow: hidden;
    }
    .pane-notice {
      margin: 0;
      padding: 6px 10px;
      font-size: 13px;
      color: #d8e1ea;
      background: #16283a;
    }
  `,
})
export class TerminalWindow implements OnDestroy {
  private readonly pane = viewChild.required<ElementRef<HTMLElement>>('pane');
  private readonly found = inject(ShellsFoundAtStart);
  private readonly detection = inject(ShellDetection);
  private readonly opener = inject(SessionHostOpener);
  private readonly faults = inject(FAULT_REPORTER);
  private readonly platform = inject(PLATFORM);
  private readonly subscription = new Subscription();
  private host?: SessionHost;
  protected readonly status = signal<SessionRuntime>({ kind: 'allocated' });
  protected readonly failure = signal('');
  protected readonly notice = computed(() => this.failure() || exitText(this.status()));

  constructor() {
    installTestHook(inject(SessionRegistry));
    installRunProbe(inject(PromptedCommandRunner), inject(ProcessPromptDialogService));
    afterNextRender(() => void this.open());
  }

  ngOnDestroy(): void {
    this.subscription.unsubscribe();
    if (this.host?.terminalId) this.opener.close(this.host.terminalId, false);
  }

  private async open(): Promise<void> {
    try {
      await this.found.find();
      const shown = this.found.terminalIds().find((id) => this.found.peek(id)?.shownInThisWindow);
      const shell = shown ? this.found.claim(shown) : undefined;
      const element = this.pane().nativeElement;
      const platform = this.platform;
      this.host =
        shown && shell
          ? this.opener.open(shown, { kind: 'showRunning', shell }, element, platform)
          : this.opener.open(
              newId('TE'),
              { kind: 'spawn', profile: await this.detection.defaultProfile() },
              element,
              platform,
            );
      this.subscription.add(this.host.runtime$.subscribe((runtime) => this.status.set(runtime)));
      this.host.focus();
    } catch (error: unknown) {
      this.faults.report(error, 'TerminalWindow', { operation: 'open' });
      this.failure.set(`No terminal could be opened: ${error instanceof Error ? error.message : String(error)}`);
    }
  }
}
