import { NgComponentOutlet } from '@angular/common';
import { ChangeDetectionStrategy, Component, signal, Type } from '@angular/core';

// The root of a window's page: the window frame.
export { WindowRoot as App } from './window/window-root';

// The root of the bridge check page, which proves the window shell's bridge on its own. The check is a chunk of
// its own, so that a window's page does not parse it.
@Component({
  selector: 'app-root',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [NgComponentOutlet],
  host: { 'data-page': 'bridge-check' },
  template: '<ng-container *ngComponentOutlet="check()" />',
})
export class BridgeCheckApp {
  protected readonly check = signal<Type<unknown> | null>(null);

  constructor() {
    void import('./bridge-check/bridge-check').then((m) => this.check.set(m.BridgeCheck));
  }
}
