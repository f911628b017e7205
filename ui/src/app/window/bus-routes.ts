// The window's routes from bus messages to terminal views and notices: the terminal event router (focus,
// visibility, search), the notification-target navigator and the reporter of autocomplete failures. Each is
// created at start and lives as long as the window.

import { inject, Injectable } from '@angular/core';
import { AppBus, BusMessage } from '../core/app-bus';
import { SessionHost } from '../terminal/session-host';
import { SessionRegistry } from '../terminal/session-registry';
import { TerminalNavigation } from './terminal-services';
import { KEYBOARD_HOLD, KeyboardHold, WINDOW_WORKSPACES, WindowWorkspaces } from './window-ports';

// What the router does to one terminal's view.
export interface TerminalView {
  focus(): void;
  blur(): void;
  setVisible(visible: boolean): void;
  search?(request: unknown): void;
  reveal?(request: unknown): void;
}

export interface TerminalViews {
  get(terminalId: string): TerminalView | undefined;
  all(): { terminalId: string; view: TerminalView }[];
}

function terminalIdOf(payload: unknown): string | undefined {
  if (typeof payload === 'string') return payload;
  if (typeof payload === 'object' && payload !== null) {
    const id = (payload as { terminalId?: unknown }).terminalId;
    if (typeof id === 'string') return id;
  }
  return undefined;
}

export function routeTerminalEvents(bus: AppBus, views: TerminalViews, keyboard: Pick<KeyboardHold, 'held'>): () => void {
  const stops = [
    bus.listen('FocusTerminal', (message) => {
      const id = terminalIdOf(message.payload);
      if (!id || keyboard.held()) return;
      const target = views.get(id);
      if (!target) return;
      for (const { terminalId, view } of views.all()) if (terminalId !== id) view.blur();
      target.focus();
    }),
    bus.listen('BlurTerminal', (message) => {
      const id = terminalIdOf(message.payload);
      if (id) views.get(id)?.blur();
    }),
    bus.listen<BusMessage<{ terminalIds?: string[] }>>('VisibleTerminalsChanged', (message) => {
      const listed = message.payload?.terminalIds;
      for (const { terminalId, view } of views.all()) view.setVisible(!Array.isArray(listed) || listed.includes(terminalId));
    }),
    bus.listen('TerminalSearchRequested', (message) => {
      if (message.payload === undefined || message.payload === null) return;
      const id = terminalIdOf(message.payload);
      if (id) views.get(id)?.search?.(message.payload);
      else for (const { view } of views.all()) view.search?.(message.payload);
    }),
    bus.listen('TerminalSearchRevealRequested', (message) => {
      const id = terminalIdOf(message.payload);
      if (id) views.get(id)?.reveal?.(message.payload);
    }),
  ];
  return () => stops.forEach((stop) => stop());
}

export function registryViews(registry: SessionRegistry): TerminalViews {
  const viewOf = (host: SessionHost): TerminalView => {
    const searchable = host as unknown as { search?(request: unknown): void; reveal?(request: unknown): void };
    return {
      focus: () => host.focus(),
      blur: () => host.blur(),
      setVisible: (visible) => host.setVisible(visible),
      search: searchable.search ? (request) => searchable.search!(request) : undefined,
      reveal: searchable.reveal ? (request) => searchable.reveal!(request) : undefined,
    };
  };
  return {
    get: (terminalId) => {
      const entry = registry.get(terminalId);
      return entry ? viewOf(entry.host) : undefined;
    },
    all: () => registry.all().map((entry) => ({ terminalId: entry.terminalId, view: viewOf(entry.host) })),
  };
}

@Injectable({ providedIn: 'root' })
export class TerminalEventRouter {
  readonly stop = routeTerminalEvents(inject(AppBus), registryViews(inject(SessionRegistry)), inject(KEYBOARD_HOLD));
}

export const UNAVAILABLE_TARGET_NOTICE = {
  header: 'Notification target unavailable',
  body: 'The terminal no longer exists.',
  type: 'warning',
  channels: { app: true, os: false },
} as const;

export interface TargetNavigatorDeps {
  bus: AppBus;
  workspaces: Pick<WindowWorkspaces, 'locate' | 'restoreWorkspace' | 'hasTab'>;
  navigateToTerminal: (terminalId: string) => Promise<void>;
  now?: () => number;
}

// Opens what a notification's target names: its terminal when it names one, else its workspace and tab.
export function navigateNotificationTargets(deps: TargetNavigatorDeps): () => void {
  const unavailable = () => deps.bus.publish({ type: 'Notification', payload: { ...UNAVAILABLE_TARGET_NOTICE, timestamp: (deps.now ?? Date.now)() } });
  return deps.bus.listen('OpenNotificationTarget', (message) => {
    const target = message.payload as { terminalId?: unknown; workspaceId?: unknown; tabId?: unknown } | undefined;
    if (typeof target !== 'object' || target === null) return;
    if (typeof target.terminalId === 'string') {
      if (!deps.workspaces.locate(target.terminalId)) unavailable();
      else void deps.navigateToTerminal(target.terminalId);
      return;
    }
    if (typeof target.workspaceId !== 'string' || typeof target.tabId !== 'string') return;
    const { workspaceId, tabId } = target;
    void deps.workspaces.restoreWorkspace(workspaceId).then(
      () => {
        if (!deps.workspaces.hasTab(workspaceId, tabId)) unavailable();
        else deps.bus.publish({ type: 'SelectTab', payload: tabId });
      },
      () => unavailable(),
    );
  });
}

@Injectable({ providedIn: 'root' })
export class NotificationTargetNavigator {
  private readonly navigation = inject(TerminalNavigation);
  readonly stop = navigateNotificationTargets({
    bus: inject(AppBus),
    workspaces: inject(WINDOW_WORKSPACES),
    navigateToTerminal: (terminalId) => this.navigation.navigateToTerminal(terminalId),
  });
}

export interface SuggestorIssue {
  suggestorId: string;
  input: string;
  message: string;
  terminalId?: string;
}

export interface ProviderIssue {
  suggestorId?: string;
  providerId: string;
  command?: string;
  message: string;
}

export const PROVIDER_ISSUE_INTERVAL_MS = 10_000;

// Turns the autocompletion's failures into notices; a provider that fails on every key is told once per
// ten seconds for each distinct failure.
export class AutocompleteFailures {
  private readonly lastTold = new Map<string, number>();

  constructor(
    private readonly bus: Pick<AppBus, 'publish'>,
    private readonly now: () => number = Date.now,
  ) {}

  reportSuggestorIssue(issue: SuggestorIssue): void {
    this.publish({
      header: 'Autocomplete provider failed',
      body: [`Provider: ${issue.suggestorId}`, `Input: ${issue.input}`, issue.message].join('\n'),
      source: 'autocomplete',
      ...(issue.terminalId ? { terminalId: issue.terminalId } : {}),
      type: 'error',
      timestamp: this.now(),
    });
  }

  reportProviderIssue(issue: ProviderIssue): void {
    const key = `${issue.suggestorId ?? ''}:${issue.providerId}:${issue.message}`;
    const now = this.now();
    const last = this.lastTold.get(key);
    if (last !== undefined && now - last < PROVIDER_ISSUE_INTERVAL_MS) return;
    this.lastTold.set(key, now);
    const lines = [issue.suggestorId ? `Provider: ${issue.suggestorId}/${issue.providerId}` : `Provider: ${issue.providerId}`];
    if (issue.command) lines.push(`Command: ${issue.command}`);
    lines.push(issue.message);
    this.publish({ header: 'Autocomplete provider failed', body: lines.join('\n'), source: 'autocomplete', type: 'error', timestamp: now });
  }

  private publish(payload: Record<string, unknown>): void {
    this.bus.publish({ type: 'Notification', payload });
  }
}

@Injectable({ providedIn: 'root', useFactory: () => new AutocompleteFailureReporter(inject(AppBus)) })
export class AutocompleteFailureReporter extends AutocompleteFailures {}
