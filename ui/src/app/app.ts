import { ChangeDetectionStrategy, Component, inject } from '@angular/core';
import { BridgeCheck } from './bridge-check/bridge-check';
import { WelcomePage, WelcomeService } from './themes/welcome-page';
import { TerminalWindow } from './workspace/terminal-window';

// The root of a window's page: the welcome page of a first start until it is finished, then the window.
@Component({
  selector: 'app-root',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [TerminalWindow, WelcomePage],
  template: `
    @if (welcome.active()) {
      <app-welcome />
    } @else {
      <velto-terminal-window />
    }
  `,
})
export class App {
  protected readonly welcome = inject(WelcomeService);
}

// The root of the bridge check page, which proves the window shell's bridge on its own.
@Component({
  selector: 'app-root',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [BridgeCheck],
  host: { 'data-page': 'bridge-check' },
  template: '<velto-bridge-check />',
})
export class BridgeCheckApp {}
