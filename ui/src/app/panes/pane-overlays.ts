// What a terminal pane says over its widget when the widget cannot be used: another client uses the shell,
// the shell could not start, or it ended for a reason other than its own exit.

import { OtherVelto } from '../core/host-records';
import { SessionRuntime } from '../terminal/session-host';

export type OverlayButton = 'takeOver' | 'retry' | 'reconnect' | 'newShell' | 'close';

export interface PaneOverlay {
  readonly kind: 'takenOver' | 'failed' | 'ended';
  readonly title: string;
  // Pre-wrapped monospace text (the failure's reason).
  readonly reason?: string;
  readonly note?: string;
  readonly buttons: readonly { readonly id: OverlayButton; readonly label: string }[];
}

// The other client as the user knows it: its machine's name from pairing, else the name it gave itself. A
// machine's id is never shown: it means nothing to a reader.
export function otherClientLabel(other: OtherVelto | undefined, machineName?: (machine: string) => string | undefined): string {
  const machine = other?.machine?.trim();
  const paired = machine ? machineName?.(machine)?.trim() : undefined;
  return paired || other?.name?.trim() || 'Another Velto';
}

// `local`: the terminal runs on this machine.
export function paneOverlay(runtime: SessionRuntime, local: boolean, machineName?: (machine: string) => string | undefined): PaneOverlay | undefined {
  switch (runtime.kind) {
    case 'takenOver':
      return {
        kind: 'takenOver',
        title: `${otherClientLabel(runtime.takenBy, machineName)} is using this shell.`,
        ...(runtime.refusal ? { note: runtime.refusal } : {}),
        buttons: [{ id: 'takeOver', label: 'Take over' }],
      };
    case 'failed':
      return {
        kind: 'failed',
        title: 'The shell could not be started',
        reason: runtime.reason,
        buttons: [
          { id: 'retry', label: 'Retry' },
          { id: 'close', label: 'Close' },
        ],
      };
    case 'exited': {
      const exit = runtime.exit.kind;
      if (exit === 'exited' || exit === 'hungUp') return undefined;
      const lost = exit === 'connectionLost';
      const title =
        exit === 'killedByAnotherClient'
          ? 'The shell was ended by another Velto'
          : lost
            ? 'The connection to the Velto host broke'
            : "The shell's terminal failed";
      if (!local) return { kind: 'ended', title, buttons: [{ id: 'close', label: 'Close' }] };
      return {
        kind: 'ended',
        title,
        note: lost ? 'If the shell runs on, it is shown again.' : 'A new shell starts here.',
        buttons: [lost ? { id: 'reconnect', label: 'Reconnect' } : { id: 'newShell', label: 'New shell' }, { id: 'close', label: 'Close' }],
      };
    }
    default:
      return undefined;
  }
}
