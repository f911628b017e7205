// The pairing commands of the core and their events. Every command rejects with a HostError.

import { Injectable } from '@angular/core';
import { Observable } from 'rxjs';
import { channel, fromListener, invokeHostCommand, listenHere } from '../../bridge/ipc';

export interface PairingView {
  invitation?: string;
  machines: { name: string; endpointId: string }[];
  closesInMs?: number;
  nearby: { id: string; name: string }[];
  // Why this machine's relay does not connect, while it has one that does not.
  relayProblem?: string | null;
}

export interface PairRequest {
  id: number;
  name: string;
  check: string;
}

@Injectable({ providedIn: 'root' })
export class PairingService {
  state(): Promise<PairingView> {
    return invokeHostCommand('pairing_state');
  }

  // `relayCaFile`: certificate authorities for the relay's certificate besides the system's.
  async enable(relay?: string, relayCaFile?: string): Promise<void> {
    await invokeHostCommand('pairing_enable', { relay: relay ?? null, relayCaFile: relayCaFile ?? null });
  }

  async disable(): Promise<void> {
    await invokeHostCommand('pairing_disable');
  }

  async setOpen(open: boolean): Promise<void> {
    await invokeHostCommand('pairing_set_open', { open });
  }

  // Runs this side of a pairing handshake; `onRequest` gets the code check to confirm. Resolves to the paired
  // machine.
  async pair(id: string, onRequest: (request: PairRequest) => void): Promise<{ name: string }> {
    const requests = channel<PairRequest>();
    requests.onmessage = (message) => {
      if (!(message instanceof Uint8Array)) onRequest(message);
    };
    try {
      return await invokeHostCommand('pairing_pair', { id, onRequest: requests });
    } finally {
      requests.close();
    }
  }

  async answer(id: number, confirmed: boolean): Promise<void> {
    await invokeHostCommand('pairing_answer', { id, confirmed });
  }

  async rename(id: string, name: string): Promise<void> {
    await invokeHostCommand('pairing_rename', { id, name });
  }

  // True when the other machine took note of the unpairing.
  remove(id: string): Promise<boolean> {
    return invokeHostCommand('pairing_remove', { id });
  }

  readonly asked$: Observable<{ id: number; name: string }> = fromListener((emit) => listenHere<{ id: number; name: string }>('pairing-asked', emit));
  readonly request$: Observable<PairRequest> = fromListener((emit) => listenHere<PairRequest>('pairing-request', emit));
  readonly requestEnded$: Observable<number> = fromListener((emit) => listenHere<number>('pairing-request-ended', emit));
  readonly changed$: Observable<void> = fromListener<void>((emit) => listenHere('pairing-changed', () => emit()));
  // A paired machine (its id) was heard on the local network, newly or after it had gone quiet.
  readonly machineFound$: Observable<string> = fromListener((emit) => listenHere<string>('pairing-machine-found', emit));
}
