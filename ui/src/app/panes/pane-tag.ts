// The pane tag of a pane's header: who else types in or reads along this terminal. "typing" while this
// window reads along a shell that another client took over (with "Take over"), "reading" while other
// machines read along (with "Stop").

import { ChangeDetectionStrategy, Component, DestroyRef, computed, inject, input, signal } from '@angular/core';
import { Subscription } from 'rxjs';
import { AppBus } from '../core/app-bus';
import { OtherVelto } from '../core/host-records';
import { Icon } from '../shared/icon';
import { Tooltip } from '../shared/tooltip';
import { SessionRuntime } from '../terminal/session-host';
import { SessionRegistry } from '../terminal/session-registry';
import { FALLBACK_MACHINE_LABEL, PAIRED_MACHINES } from './paired-machines';
import { otherClientLabel } from './pane-overlays';
import { PaneSessionManager } from './pane-session-manager';
import { REATTACH_TERMINAL } from './pane-view';

export interface PaneTagData {
  readonly kind: 'typing' | 'reading';
  readonly text: string;
  readonly hint: string;
  readonly machines: readonly string[];
}

// `readsAlong`: this window reads along the shell that another client took over. `machineName` gives a
// machine's name from pairing: a client is named by it, else by the name it gave itself, never by its machine's id.
export function paneTag(
  runtime: SessionRuntime,
  readsAlong: boolean,
  readers: readonly OtherVelto[],
  machineName?: (machine: string) => string | undefined,
): PaneTagData | undefined {
  const nameOf = (other: OtherVelto | undefined) => otherClientLabel(other, machineName);
  if (runtime.kind === 'takenOver') {
    if (!readsAlong) return undefined;
    const name = nameOf(runtime.takenBy);
    return { kind: 'typing', text: name, hint: `${name} is typing`, machines: [name] };
  }
  const names = [...new Set(readers.map(nameOf))];
  if (names.length === 0) return undefined;
  const text = names.length === 1 ? names[0] : `${names[0]} +${names.length - 1}`;
  const hint = names.length === 1 ? `${names[0]} reads along` : `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]} read along`;
  return { kind: 'reading', text, hint, machines: names };
}

@Component({
  selector: 'app-pane-tag',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [Icon, Tooltip],
  template: `
    @if (tag(); as shown) {
      <span class="tag" [attr.data-kind]="shown.kind" [appTooltip]="shown.hint">
        <app-icon [name]="shown.kind === 'typing' ? 'mdiKeyboard' : 'mdiEye'" />
        <span class="text">{{ shown.text }}</span>
        <button type="button" (mousedown)="$event.stopPropagation()" (click)="act(shown.kind)">
          {{ shown.kind === 'typing' ? 'Take over' : 'Stop' }}
        </button>
      </span>
    }
  `,
  styles: `
    .tag { display: inline-flex; align-items: center; gap: 4px; height: 20px; padding: 0 2px 0 6px; border-radius: 999px;
      background: var(--highlight-background, #1f4f7a); font-size: 11px; }
    .text { max-width: 12em; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
    button { border: 0; border-radius: 999px; padding: 0 6px; background: color-mix(in srgb, var(--tint) 13%, transparent); color: inherit; font: inherit; cursor: pointer; }
  `,
})
export class PaneTag {
  readonly terminalId = input.required<string>();
  private readonly bus = inject(AppBus);
  private readonly registry = inject(SessionRegistry);
  private readonly runtime = signal<SessionRuntime>({ kind: 'allocated' });
  private readonly readsAlong = signal(false);
  private readonly readers = signal<readonly OtherVelto[]>([]);
  private readonly machineNames = inject(PAIRED_MACHINES);
  protected readonly tag = computed(() =>
    paneTag(this.runtime(), this.readsAlong(), this.readers(), (machine) => {
      const label = this.machineNames.labelOf(machine);
      return label === FALLBACK_MACHINE_LABEL ? undefined : label;
    }),
  );
  // The machines the tag names now; the header leaves out a machine badge that would name one again.
  readonly machines = computed(() => this.tag()?.machines ?? []);

  constructor() {
    const sessions = inject(PaneSessionManager);
    let subscription: Subscription | undefined;
    const follow = () => {
      subscription?.unsubscribe();
      const session = sessions.record(this.terminalId())?.session;
      subscription = new Subscription();
      if (!session) return;
      subscription.add(session.runtime$.subscribe((runtime) => this.runtime.set(runtime)));
      subscription.add(session.readsAlong$.subscribe((reads) => this.readsAlong.set(reads)));
      subscription.add(session.readers$.subscribe((readers) => this.readers.set(readers)));
    };
    // The session of a pane is replaced when it reopens; the tag follows the current one.
    const opened = sessions.opened$.subscribe((terminalId) => terminalId === this.terminalId() && follow());
    queueMicrotask(follow);
    inject(DestroyRef).onDestroy(() => {
      opened.unsubscribe();
      subscription?.unsubscribe();
    });
  }

  protected act(kind: PaneTagData['kind']): void {
    if (kind === 'typing') this.bus.publish({ type: REATTACH_TERMINAL, payload: this.terminalId() });
    else this.registry.get(this.terminalId())?.host.stopReadAlong();
  }
}
