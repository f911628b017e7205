// The snapshots that a restored workspace brought from the store, by terminal id, until the pane that spawns
// the terminal's new shell takes its snapshot and writes it above the new output.

import { Injectable } from '@angular/core';
import { TerminalSnapshot } from './terminal-snapshot';

@Injectable({ providedIn: 'root' })
export class PendingSnapshots {
  private readonly snapshots = new Map<string, TerminalSnapshot>();

  set(terminalId: string, snapshot: TerminalSnapshot): void {
    this.snapshots.set(terminalId, snapshot);
  }

  // Returns and forgets the terminal's snapshot.
  take(terminalId: string): TerminalSnapshot | undefined {
    const snapshot = this.snapshots.get(terminalId);
    this.snapshots.delete(terminalId);
    return snapshot;
  }

  peek(terminalId: string): TerminalSnapshot | undefined {
    return this.snapshots.get(terminalId);
  }

  clear(): void {
    this.snapshots.clear();
  }
}
