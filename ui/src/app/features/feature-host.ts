// Switches the window's features on and off as the settings say, in dependency order.
//
// The features are declared once and checked against each other; with any conflict none of them runs. On every
// published configuration the host activates the features whose mode is on and whose requirements are active,
// and deactivates those switched off once nothing active requires them. Activating registers a feature's
// contributions (its side-menu entries with their action handlers, then its notification channels); withdrawing
// removes them in reverse, so that a feature that is off leaves no entry, handler or panel behind. A feature
// whose registration throws is reported once and stays failed until the window reloads. A panel given by a loader
// gets its component when it first opens: the window's start-up does not pay for panels nobody opened.

import type { Type } from '@angular/core';
import { Subject, Subscription, Observable } from 'rxjs';
import { ActionHandlers, ActionNameRegistry } from '../actions/action-handlers';
import { AppBus, BusMessage } from '../core/app-bus';
import { ConfigSection, valueAt } from '../settings/config-tree';
import { SettingsExtension } from '../settings/config-schema';
import { NotificationSource } from '../settings/settings-document';
import { SHELL_SUPPORT, ShellSupportDefinition } from '../themes/shell-configurator';
import type { KeyEventLike } from '../keybindings/keybind-service';
import type { MigrationEntry } from '../store/migration-entry';
import { ErrorReporter } from '../core/error-reporter';
import {
  FeatureDefinition,
  FeatureMode,
  FeatureStatus,
  NotificationChannelsPort,
  SettingsBlock,
  SideMenuEntry,
  SideMenuItem,
  SideMenuLifecycle,
  SideMenuPort,
} from './feature-definition';

export interface KeyListenerPort {
  registerListener(id: string, keys: readonly string[], handler: (event: KeyEventLike) => void, takes?: (event: KeyEventLike) => boolean): void;
  unregisterListener(id: string): void;
}

export interface FeatureHostDeps {
  features: readonly FeatureDefinition[];
  bus: AppBus;
  handlers: Pick<ActionHandlers, 'handleWhileActive'>;
  actionNames: ActionNameRegistry;
  sideMenu: SideMenuPort;
  keys: KeyListenerPort;
  channels: NotificationChannelsPort;
  registerMigrations: (entries: MigrationEntry[]) => void;
  reporter: Pick<ErrorReporter, 'reportException' | 'reportWarning'>;
  // Runs a panel's load once the window is past its first prompt; without it a panel loads when first opened.
  afterFirstPrompt?: (load: () => void) => void;
}

const VIEW_MESSAGES = ['SideMenuViewOpened', 'SideMenuViewClosed', 'SideMenuViewFocused', 'SideMenuViewBlurred'];

// One active side-menu entry: its handler, hooks, menu item and bus listener.
class ActiveEntry {
  private releaseHandler?: () => void;
  private lifecycle?: SideMenuLifecycle;
  private stopFollowing?: () => void;
  private order: number;
  private removed = false;
  private component?: SideMenuItem['component'];
  private loading = false;

  constructor(
    private readonly entry: SideMenuEntry,
    private readonly deps: FeatureHostDeps,
    config: ConfigSection | undefined,
  ) {
    this.order = orderOf(entry, config);
    this.component = entry.targetComponent;
  }

  activate(): void {
    const { entry, deps } = this;
    this.releaseHandler = deps.handlers.handleWhileActive(entry.actionName, () => {
      deps.sideMenu.toggle(entry.title);
      return true;
    });
    try {
      this.lifecycle = entry.createLifecycle?.({
        registerKeybindListener: (keys, handler, takes) => deps.keys.registerListener(entry.configPath, keys, handler, takes),
        dismiss: () => deps.sideMenu.close(entry.title),
        showBeside: (element) => deps.sideMenu.showBeside(entry.title, element),
        updateBadgeColor: (color) => deps.sideMenu.setBadgeColor(entry.title, color),
      });
      this.lifecycle?.onModeChange?.('on');
    } catch (error: unknown) {
      this.releaseHandler();
      this.releaseHandler = undefined;
      throw error;
    }
    this.addItem();
    if (entry.loadComponent) deps.afterFirstPrompt?.(() => this.load());
    this.stopFollowing = deps.bus.listen<BusMessage<{ label?: string }>>(VIEW_MESSAGES, (message) => this.onView(message));
  }

  onConfig(config: ConfigSection): void {
    const order = orderOf(this.entry, config);
    if (order === this.order) return;
    this.order = order;
    this.deps.sideMenu.removeItem(this.entry.id);
    this.addItem();
  }

  withdraw(): void {
    const { entry, deps } = this;
    this.removed = true;
    deps.sideMenu.close(entry.title);
    try {
      this.lifecycle?.onModeChange?.('off');
    } finally {
      this.releaseHandler?.();
      deps.keys.unregisterListener(entry.configPath);
      deps.sideMenu.removeItem(entry.id);
      this.stopFollowing?.();
    }
  }

  private addItem(): void {
    this.deps.sideMenu.addItem(this.item());
  }

  // The panel is added without its component, and gets it once the loader has it.
  private load(): void {
    const { entry, deps } = this;
    if (this.component || !entry.loadComponent || this.loading || this.removed) return;
    this.loading = true;
    void entry.loadComponent().then(
      (component) => {
        this.component = component;
        if (this.removed) return;
        deps.sideMenu.removeItem(entry.id);
        deps.sideMenu.addItem(this.item());
      },
      (error: unknown) => report(deps, error, { operation: 'load-panel', entry: entry.id }),
    );
  }

  private item(): SideMenuItem {
    const { entry } = this;
    return { id: entry.id, label: entry.title, icon: entry.icon, order: this.order, component: this.component, actionName: entry.actionName };
  }

  private onView(message: BusMessage<{ label?: string }>): void {
    if (message.payload?.label !== this.entry.title) return;
    const hooks = this.lifecycle;
    switch (message.type) {
      case 'SideMenuViewOpened':
        this.load();
        hooks?.onOpen?.();
        return;
      case 'SideMenuViewClosed':
        hooks?.onClose?.();
        return;
      case 'SideMenuViewFocused':
        hooks?.onFocus?.();
        return;
      default:
        this.deps.keys.unregisterListener(this.entry.configPath);
        hooks?.onBlur?.();
    }
  }
}

function report(deps: FeatureHostDeps, error: unknown, context: Record<string, unknown>): void {
  deps.reporter.reportException({ error, handled: true, source: 'FeatureHost', context });
}

function orderOf(entry: SideMenuEntry, config: ConfigSection | undefined): number {
  const order = valueAt(config, [...entry.configPath.split('.'), 'order']);
  return typeof order === 'number' ? order : entry.order;
}

// The conflicts between declarations, in the order they are reported.
export function declarationConflicts(features: readonly FeatureDefinition[]): string[] {
  const conflicts: string[] = [];
  const ids = new Set<string>();
  for (const feature of features) {
    if (ids.has(feature.id)) conflicts.push(`Feature declared twice: ${feature.id}`);
    ids.add(feature.id);
  }
  for (const feature of features) {
    for (const other of feature.requires ?? []) {
      if (!ids.has(other)) conflicts.push(`Feature "${feature.id}" requires unknown feature: ${other}`);
    }
  }
  const requires = new Map(features.map((feature) => [feature.id, feature.requires ?? []]));
  const done = new Set<string>();
  const seenCycles = new Set<string>();
  const walk = (id: string, path: string[]) => {
    const at = path.indexOf(id);
    if (at >= 0) {
      const cycle = [...path.slice(at), id];
      const key = [...cycle.slice(0, -1)].sort().join(' ');
      if (!seenCycles.has(key)) {
        seenCycles.add(key);
        conflicts.push(`Cyclic requires: ${cycle.join(' -> ')}`);
      }
      return;
    }
    if (done.has(id) || !requires.has(id)) return;
    for (const next of requires.get(id)!) walk(next, [...path, id]);
    done.add(id);
  };
  for (const feature of features) walk(feature.id, []);
  const paths = new Map<string, string>();
  const actions = new Map<string, string>();
  for (const feature of features) {
    const ownPaths = [...Object.keys(feature.settings?.schemaShape ?? {}), ...(feature.sideMenu ?? []).map((entry) => entry.configPath)];
    for (const path of new Set(ownPaths)) {
      if (paths.has(path) && paths.get(path) !== feature.id) conflicts.push(`Settings path declared by two features: ${path}`);
      paths.set(path, feature.id);
    }
    for (const name of actionNamesOf(feature)) {
      if (actions.has(name)) conflicts.push(`Action declared by two features: ${name}`);
      actions.set(name, feature.id);
    }
  }
  return conflicts;
}

function actionNamesOf(feature: FeatureDefinition): string[] {
  return [...(feature.sideMenu ?? []).map((entry) => entry.actionName), ...(feature.actions ?? []).map((action) => action.actionName)];
}

export class FeatureHost {
  private readonly features: readonly FeatureDefinition[];
  private readonly byId: Map<string, FeatureDefinition>;
  // The feature that declares each action: the runnable actions ask about every one of them at each reconcile.
  private readonly owners: Map<string, string>;
  private readonly status = new Map<string, FeatureStatus>();
  private readonly entries = new Map<string, ActiveEntry[]>();
  private readonly releases = new Map<string, (() => void)[]>();
  private readonly reconciled = new Subject<void>();
  private readonly loadedBlocks = new Map<SettingsBlock, Type<unknown>>();
  private blocksLoading?: Promise<void>;
  private config?: ConfigSection;
  private subscription?: Subscription;
  readonly reconciled$: Observable<void> = this.reconciled.asObservable();

  constructor(private readonly deps: FeatureHostDeps) {
    const conflicts = declarationConflicts(deps.features);
    if (conflicts.length > 0) {
      this.features = [];
      deps.reporter.reportWarning({
        message: ['The features could not be started; Velto runs without them.', ...conflicts].join('\n'),
        source: 'FeatureHost',
        notify: true,
      });
    } else {
      this.features = deps.features;
      deps.registerMigrations(this.features.flatMap((feature) => feature.migrations ?? []));
      deps.actionNames.register(this.features.flatMap(actionNamesOf));
    }
    this.byId = new Map(this.features.map((feature) => [feature.id, feature]));
    this.owners = new Map(this.features.flatMap((feature) => actionNamesOf(feature).map((name) => [name, feature.id] as const)));
    for (const feature of this.features) this.status.set(feature.id, 'inactive');
  }

  // Reconciles on every configuration of the stream.
  follow(config$: Observable<ConfigSection>): void {
    this.subscription?.unsubscribe();
    this.subscription = config$.subscribe((config) => this.applyConfig(config));
  }

  dispose(): void {
    this.subscription?.unsubscribe();
  }

  statusOf(id: string): FeatureStatus | undefined {
    return this.status.get(id);
  }

  getSideMenuFeatureDefinitions(): SideMenuEntry[] {
    return this.features.flatMap((feature) => feature.sideMenu ?? []).sort((a, b) => a.order - b.order);
  }

  getSettingsExtensions(): SettingsExtension[] {
    return this.features.flatMap((feature) => (feature.settings ? [feature.settings] : []));
  }

  // The blocks whose views are at hand: those that load come once `loadSettingsBlocks` has loaded them.
  getActiveSettingsBlocks(): { configPath: string; component: Type<unknown> }[] {
    return this.features
      .filter((feature) => this.status.get(feature.id) === 'active' && (feature.sideMenu ?? []).length > 0)
      .flatMap((feature) =>
        (feature.settingsBlocks ?? []).flatMap((block) => {
          const component = block.component ?? this.loadedBlocks.get(block);
          return component ? [{ configPath: feature.sideMenu![0].configPath, component }] : [];
        }),
      );
  }

  // Loads the views of the settings blocks that have their own chunks, once; the settings panel's view waits for
  // them, so that it opens with every block in place. A block that fails to load is reported and left out.
  loadSettingsBlocks(): Promise<void> {
    this.blocksLoading ??= Promise.all(
      this.features.flatMap((feature) =>
        (feature.settingsBlocks ?? []).map(async (block) => {
          if (block.component || !block.load) return;
          try {
            this.loadedBlocks.set(block, await block.load());
          } catch (error: unknown) {
            report(this.deps, error, { operation: 'load-settings-block', feature: feature.id });
          }
        }),
      ),
    ).then(() => undefined);
    return this.blocksLoading;
  }

  getNotificationSources(): NotificationSource[] {
    return this.features.flatMap((feature) => feature.notificationSources ?? []);
  }

  getShellSupportDefinitions(): readonly ShellSupportDefinition[] {
    return SHELL_SUPPORT;
  }

  isActionActive(name: string): boolean {
    const owner = this.owners.get(name);
    return owner !== undefined && this.status.get(owner) === 'active';
  }

  applyConfig(config: ConfigSection): void {
    this.config = config;
    this.reconcile();
    for (const entries of this.entries.values()) entries.forEach((entry) => entry.onConfig(config));
  }

  private desiredMode(feature: FeatureDefinition): FeatureMode {
    const entry = feature.sideMenu?.[0];
    if (!entry) return feature.mode;
    const mode = valueAt(this.config, [...entry.configPath.split('.'), 'mode']);
    return mode === 'on' || mode === 'off' ? mode : feature.mode;
  }

  private effectiveDesire(id: string, path: Set<string>): FeatureMode {
    const feature = this.byId.get(id);
    if (!feature || path.has(id) || this.desiredMode(feature) === 'off') return 'off';
    const next = new Set(path).add(id);
    for (const other of feature.requires ?? []) {
      const usable = this.byId.has(other) && this.status.get(other) !== 'failed';
      if (!usable || this.effectiveDesire(other, next) === 'off') return 'off';
    }
    return 'on';
  }

  private reconcile(): void {
    for (let changed = true; changed;) {
      changed = false;
      for (const feature of this.features) {
        const status = this.status.get(feature.id);
        const desire = this.effectiveDesire(feature.id, new Set());
        const requirementsActive = (feature.requires ?? []).every((other) => this.status.get(other) === 'active');
        if (desire === 'on' && status === 'inactive' && requirementsActive) {
          this.activate(feature);
          changed = true;
        } else if (status === 'active' && desire === 'off' && this.dependentsStopped(feature.id)) {
          this.deactivate(feature);
          changed = true;
        }
      }
    }
    this.reconciled.next();
  }

  private dependentsStopped(id: string): boolean {
    return this.features.every((feature) => !(feature.requires ?? []).includes(id) || this.status.get(feature.id) !== 'active');
  }

  private activate(feature: FeatureDefinition): void {
    const entries: ActiveEntry[] = [];
    const releases: (() => void)[] = [];
    try {
      for (const definition of feature.sideMenu ?? []) {
        const entry = new ActiveEntry(definition, this.deps, this.config);
        entry.activate();
        entries.push(entry);
      }
      for (const channel of feature.notificationChannels ?? []) releases.push(this.deps.channels.register(channel));
      this.entries.set(feature.id, entries);
      this.releases.set(feature.id, releases);
      this.status.set(feature.id, 'active');
    } catch (error: unknown) {
      this.withdraw(entries, releases, feature.id);
      this.status.set(feature.id, 'failed');
      report(this.deps, error, { operation: 'activate', featureId: feature.id });
    }
  }

  private deactivate(feature: FeatureDefinition): void {
    this.withdraw(this.entries.get(feature.id) ?? [], this.releases.get(feature.id) ?? [], feature.id);
    this.entries.delete(feature.id);
    this.releases.delete(feature.id);
    this.status.set(feature.id, 'inactive');
  }

  private withdraw(entries: ActiveEntry[], releases: (() => void)[], featureId: string): void {
    for (const release of [...releases].reverse()) this.safely(release, featureId);
    for (const entry of [...entries].reverse()) this.safely(() => entry.withdraw(), featureId);
  }

  private safely(step: () => void, featureId: string): void {
    try {
      step();
    } catch (error: unknown) {
      report(this.deps, error, { operation: 'deactivate', featureId });
    }
  }
}
