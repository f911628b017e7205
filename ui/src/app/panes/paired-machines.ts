// What the panes need to know of the paired machines: the name a machine got when it was paired (for the
// waiting view and the machine badge), when names change, and when pairing is switched on. The pairing
// feature binds this; without it every machine is "the other machine" and nothing changes.

import { InjectionToken } from '@angular/core';
import { NEVER, Observable } from 'rxjs';

export const FALLBACK_MACHINE_LABEL = 'the other machine';

export interface PairedMachines {
  // The machine's name from pairing, else the fallback label.
  labelOf(host: string): string;
  // The names of the paired machines changed.
  readonly namesChanged$: Observable<void>;
  // Pairing was switched on (it was off or unavailable before).
  readonly switchedOn$: Observable<void>;
  // A paired machine (its id) was found on the network.
  readonly found$: Observable<string>;
}

export const PAIRED_MACHINES = new InjectionToken<PairedMachines>('PairedMachines', {
  providedIn: 'root',
  factory: () => ({ labelOf: () => FALLBACK_MACHINE_LABEL, namesChanged$: NEVER, switchedOn$: NEVER, found$: NEVER }),
});
