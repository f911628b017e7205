// The panes' view of the paired machines, over the pairing state store: names by machine id, a change of
// names, pairing becoming available again, and machines found on the network.

import { Injector } from '@angular/core';
import { toObservable } from '@angular/core/rxjs-interop';
import { Observable, distinctUntilChanged, filter, map, pairwise, skip } from 'rxjs';
import { PairedMachines } from '../panes/paired-machines';
import { PairingStore } from './remote-state';

export function pairedMachinesOf(store: Pick<PairingStore, 'labelOf' | 'machines' | 'state' | 'found$'>, injector: Injector): PairedMachines {
  const names$ = toObservable(store.machines, { injector }).pipe(
    map((machines) => JSON.stringify(machines.map((machine) => [machine.endpointId, machine.name]))),
    distinctUntilChanged(),
    skip(1),
    map(() => undefined),
  );
  const switchedOn$: Observable<void> = toObservable(store.state, { injector }).pipe(
    map((state) => state.available),
    distinctUntilChanged(),
    pairwise(),
    filter(([before, now]) => !before && now),
    map(() => undefined),
  );
  return { labelOf: (host) => store.labelOf(host), namesChanged$: names$, switchedOn$, found$: store.found$ };
}
