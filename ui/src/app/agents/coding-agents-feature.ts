// The coding agents feature while it is on: the agents' statuses (with their busy indicators and notices), the
// host told whether they are shared, and the panel's badge. The panel's view (coding-agents-side.ts) is a chunk
// of its own, loaded after the first prompt.

import { effect, EffectRef, inject, Injectable, Injector, untracked } from '@angular/core';
import { distinctUntilChanged, map, Subscription } from 'rxjs';
import { AppBus } from '../core/app-bus';
import { Logger } from '../core/logger';
import { NOTICE_SINK } from '../core/notices';
import { HostsService, ProgramStatusService } from '../core/services/hosts-service';
import { SideMenuLifecycle, SideMenuRuntime } from '../features/feature-definition';
import { BUSY_REGISTER, BUSY_UNREGISTER } from '../panes/busy-indicators';
import { ConfigService } from '../settings/config-service';
import { TerminalActivity, TerminalPlacements } from '../window/terminal-services';
import { AgentStatusModel, attentionOf, badgeColorOf } from './agent-status';

@Injectable({
  providedIn: 'root',
  useFactory: () => {
    const bus = inject(AppBus);
    const activity = inject(TerminalActivity);
    const placements = inject(TerminalPlacements);
    const statuses = inject(ProgramStatusService);
    const notices = inject(NOTICE_SINK);
    return new AgentStatusService({
      statuses$: statuses.status$,
      current: () => statuses.current(),
      placement: (terminalId) => placements.getPlacement(terminalId),
      placementChanges$: placements.changes$,
      cwd: (terminalId) => activity.getCwd(terminalId),
      cwdChanges$: activity.cwdChanges$,
      title: (terminalId) => activity.getTitle(terminalId),
      titleChanges$: activity.titleChanges$,
      registerIndicator: (registration) => bus.publish({ type: BUSY_REGISTER, payload: registration }),
      withdrawIndicator: (registrationId) => bus.publish({ type: BUSY_UNREGISTER, payload: { registrationId } }),
      notify: (notice) => notices.publish(notice),
      now: () => Date.now(),
    });
  },
})
export class AgentStatusService extends AgentStatusModel {}

// While the feature is on: the agents, the host told whether their statuses are shared, and the badge.
@Injectable({ providedIn: 'root' })
export class CodingAgentsFeature {
  private readonly agents = inject(AgentStatusService);
  private readonly hosts = inject(HostsService);
  private readonly config = inject(ConfigService);
  private readonly logger = inject(Logger);
  private sharing?: Subscription;
  private badge?: EffectRef;
  private readonly injector = inject(Injector);

  lifecycle(runtime: SideMenuRuntime): SideMenuLifecycle {
    return {
      onModeChange: (mode) => {
        if (mode === 'on') {
          this.agents.start();
          this.sharing = this.config
            .select$<string>('feature.coding_agents.share')
            .pipe(
              map((share) => share === 'on'),
              distinctUntilChanged(),
            )
            .subscribe((on) => this.share(on));
          this.badge = effect(
            () => {
              const color = badgeColorOf(attentionOf(this.agents.agents()));
              untracked(() => runtime.updateBadgeColor(color));
            },
            { injector: this.injector },
          );
        } else {
          this.agents.stop();
          this.sharing?.unsubscribe();
          this.sharing = undefined;
          this.badge?.destroy();
          this.badge = undefined;
          runtime.updateBadgeColor(undefined);
          this.share(false);
        }
      },
    };
  }

  private share(on: boolean): void {
    this.hosts
      .shareStatus(on)
      .catch((error: unknown) =>
        this.logger.warn(`[coding-agent] could not say whether the agents are shared: ${String(error instanceof Error ? error.message : error)}`),
      );
  }
}
