// The machines on which git was found missing, by machine key. The git panel asks such a machine no more
// until the panel opens again or the user refreshes.

import { Injectable } from '@angular/core';

@Injectable({ providedIn: 'root' })
export class GitAvailability {
  private readonly missing = new Set<string>();

  has(machine: string): boolean {
    return this.missing.has(machine);
  }

  add(machine: string): void {
    this.missing.add(machine);
  }

  clear(): void {
    this.missing.clear();
  }
}
