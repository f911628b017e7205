import { ChangeDetectionStrategy, Component } from '@angular/core';
import { BridgeCheck } from './bridge-check/bridge-check';

// The root of a window's page: the window frame.
export { WindowRoot as App } from './window/window-root';

// The root of the bridge check page, which proves the window shell's bridge on its own.
@Component({
  selector: 'app-root',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [BridgeCheck],
  host: { 'data-page': 'bridge-check' },
  template: '<velto-bridge-check />',
})
export class BridgeCheckApp {}
