import { ChangeDetectionStrategy, Component } from '@angular/core';
import { BridgeCheck } from './bridge-check/bridge-check';

@Component({
  selector: 'app-root',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [BridgeCheck],
  template: '<velto-bridge-check />',
})
export class App {}
