import { TestBed } from '@angular/core/testing';
import { Subject } from 'rxjs';
import { beforeEach, describe, expect, it } from 'vitest';
import { AppBus } from '../core/app-bus';
import { HostError } from '../bridge/host-error';
import { HostsService } from '../core/services/hosts-service';
import { PairingService, PairingView } from '../core/services/pairing-service';
import { Notice, NOTICE_SINK } from '../core/notices';
import { PaneSessionManager } from '../panes/pane-session-manager';
import { ConfigService } from '../settings/config-service';
import { DialogService } from '../shared/dialog';
import { WINDOW_WORKSPACES } from '../window/window-ports';
import { TerminalActivity, TerminalNavigation } from '../window/terminal-services';
import { GridListService } from '../panes/grid-list.service';
import { PairingCheckDialog, PairingConfirmDialog } from './remote-dialogs';
import { RemoteService } from './remote-service';

const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

describe('the remote machines panel’s operations', () => {
  let notices: Notice[];
  let calls: string[];
  let failWith: Partial<Record<string, unknown>>;
  let removeAnswer: boolean;
  let located: Set<string>;
  let published: { type: string; payload?: unknown }[];
  let dialogs: { component: unknown; data: unknown; close: (value?: boolean) => void }[];
  let activeTab: boolean;
  let splits: unknown[][];
  let pairing: { asked: Subject<{ id: number; name: string }>; request: Subject<{ id: number; name: string; check: string }>; ended: Subject<number> };
  let view: PairingView;
  let changed: Subject<void>;

  beforeEach(() => {
    notices = [];
    calls = [];
    failWith = {};
    removeAnswer = true;
    located = new Set();
    published = [];
    dialogs = [];
    activeTab = true;
    splits = [];
    pairing = { asked: new Subject(), request: new Subject(), ended: new Subject() };
    const call = async (name: string, result?: unknown) => {
      calls.push(name);
      if (failWith[name]) throw failWith[name];
      return result;
    };
    view = { machines: [{ endpointId: 'P', name: 'Office' }], nearby: [] };
    changed = new Subject<void>();
    TestBed.configureTestingModule({
      providers: [
        { provide: NOTICE_SINK, useValue: { publish: (notice: Notice) => notices.push(notice) } },
        {
          provide: HostsService,
          useValue: {
            connect: (id: string) => call(`connect ${id}`, { os: 'linux' }),
            disconnect: (id: string) => call(`disconnect ${id}`),
            startShell: (host: string, profile?: string, cwd?: string) => call(`start ${host} ${profile ?? ''}${cwd ? ` in ${cwd}` : ''}`, 'TE-NEW'),
            killSession: (host: string | undefined, id: string) => call(`kill ${host ?? 'here'} ${id}`),
            session: (_host: string | undefined, id: string) => call(`session ${id}`, {}),
            sessions: async () => [],
            connections: async () => ({}),
            offerProfiles: async () => undefined,
            connectionsChanged$: new Subject<void>(),
            sessionsChanged$: new Subject<string | null>(),
          },
        },
        {
          provide: PairingService,
          useValue: {
            state: async () => view,
            remove: (id: string) => call(`remove ${id}`, removeAnswer),
            rename: (id: string, name: string) => call(`rename ${id} ${name}`),
            answer: (id: number, yes: boolean) => call(`answer ${id} ${yes}`),
            enable: async () => undefined,
            disable: async () => undefined,
            asked$: pairing.asked,
            request$: pairing.request,
            requestEnded$: pairing.ended,
            changed$: changed,
          },
        },
        { provide: WINDOW_WORKSPACES, useValue: { locate: (id: string) => (located.has(id) ? { workspaceId: 'W', tabId: 'T' } : undefined) } },
        { provide: TerminalNavigation, useValue: { navigateToTerminal: async (id: string) => void calls.push(`go ${id}`) } },
        { provide: PaneSessionManager, useValue: { takeBack: async (id: string, force: boolean) => (calls.push(`takeBack ${id} ${force}`), true) } },
        { provide: TerminalActivity, useValue: { getCwd: () => '/srv' } },
        { provide: GridListService, useValue: { isPaneInActiveTab: () => activeTab, split: (...args: unknown[]) => splits.push(args) } },
        { provide: ConfigService, useValue: { select$: () => new Subject(), config: {} } },
        {
          provide: DialogService,
          useValue: {
            open: (component: unknown, config: { data: unknown }) => {
              let wake!: (value?: boolean) => void;
              const ref = {
                isClosed: false,
                result: new Promise<boolean | undefined>((resolve) => (wake = resolve)),
                close: (value?: boolean) => {
                  ref.isClosed = true;
                  wake(value);
                },
              };
              dialogs.push({ component, data: config.data, close: ref.close });
              return ref;
            },
          },
        },
      ],
    });
    TestBed.inject(AppBus).listen(['CreateTab'], (message) => published.push(message));
  });

  const service = async () => {
    const remote = TestBed.inject(RemoteService);
    await remote.pairing.refresh();
    return remote;
  };

  it('warns when a removed machine could not be reached', async () => {
    removeAnswer = false;
    const remote = await service();
    await remote.removeHost('P');
    expect(calls).toEqual(['disconnect P', 'remove P']);
    expect(notices.map((n) => [n.type, n.header])).toEqual([['warning', 'Removed Office here only']]);
    expect(notices[0].body).toContain('remove this machine on Office too.');
  });

  it('names the setting when new shells are off on the other machine', async () => {
    failWith['start P '] = new HostError('newShellsOff', 'off');
    const remote = await service();
    await remote.openShell('P');
    expect(remote.failure()).toEqual({ host: 'P', message: 'New shells are off on Office. Switch on feature.remote.new_shells there.' });
  });

  it('opens a new shell of a paired machine in a tab that takes it over', async () => {
    const remote = await service();
    await remote.openShell('P', 'zsh');
    expect(calls).toEqual(['connect P', 'start P zsh']);
    expect(published).toMatchObject([{ type: 'CreateTab', payload: { pane: { terminalId: 'TE-NEW', host: 'P' }, isActive: true, takeOver: true } }]);
  });

  it('brings an open shell forward instead of opening it again', async () => {
    located.add('TE1');
    const remote = await service();
    await remote.show('P', [{ terminalId: 'TE1', splits: [], shown: 'otherWindow' }]);
    expect(calls).toEqual(['go TE1', 'takeBack TE1 true']);
    expect(published).toEqual([]);
  });

  it.each([
    ['sessionNotFound', undefined],
    ['internal', 'boom'],
  ] as const)('ending a shell that fails with %s', async (code, shown) => {
    failWith['kill P TE1'] = new HostError(code, 'boom');
    const remote = await service();
    await remote.end('P', { terminalId: 'TE1' });
    expect(remote.failure()?.message).toBe(shown);
  });

  it('does not show a hung-up connection as a failure', async () => {
    failWith['connect P'] = new HostError('hungUp', 'The connection was hung up');
    const remote = await service();
    await remote.connect('P');
    expect(remote.failure()).toBeUndefined();
    expect(notices).toEqual([]);
  });

  it('connects a machine as soon as it is paired, and none of those paired before', async () => {
    const remote = await service();
    remote.modeChanged('on');
    view = { ...view, machines: [...(view.machines ?? []), { endpointId: 'Q', name: 'Laptop' }] };
    changed.next();
    await settle();
    expect(calls).toEqual(['connect Q']);
    // A failed read forgets the list; the next read pairs nothing anew.
    const state = TestBed.inject(PairingService).state;
    (TestBed.inject(PairingService) as { state: () => Promise<PairingView> }).state = async () => Promise.reject(new Error('gone'));
    await remote.pairing.refresh();
    (TestBed.inject(PairingService) as { state: () => Promise<PairingView> }).state = state;
    await remote.pairing.refresh();
    expect(calls).toEqual(['connect Q']);
    remote.modeChanged('off');
  });

  it('answers requests in dialogs and tells when a continued first ask is abandoned', async () => {
    const remote = await service();
    remote.modeChanged('on');
    pairing.asked.next({ id: 7, name: 'Laptop' });
    expect(dialogs.map((d) => d.component)).toEqual([PairingConfirmDialog]);
    dialogs[0].close(true);
    await settle();
    expect(calls).toContain('answer 7 true');
    pairing.ended.next(7);
    await settle();
    expect(notices.map((n) => [n.header, n.body])).toEqual([['Not paired', 'Laptop did not go on with the pairing.']]);

    pairing.request.next({ id: 8, name: 'Laptop', check: '123456' });
    expect(dialogs[1].component).toBe(PairingCheckDialog);
    pairing.ended.next(8);
    await settle();
    expect(notices).toHaveLength(1);
    expect(calls).not.toContain('answer 8 true');

    // The other machine went on: the same request comes back with the number, and its end is no abandonment.
    pairing.asked.next({ id: 9, name: 'Laptop' });
    dialogs[2].close(true);
    await settle();
    pairing.request.next({ id: 9, name: 'Laptop', check: '654321' });
    dialogs[3].close(true);
    await settle();
    pairing.ended.next(9);
    await settle();
    expect(calls).toContain('answer 9 true');
    expect(notices).toHaveLength(1);
    remote.modeChanged('off');
  });

  it.each([
    [true, 'beside the pane'],
    [false, 'in a new tab'],
  ])('splitting another machine’s pane (active tab %s) starts the shell there, %s', async (active) => {
    activeTab = active;
    const remote = await service();
    remote.modeChanged('on');
    TestBed.inject(AppBus).publish({ type: 'SplitRemotePane', payload: { terminalId: 'TE1', direction: 'vertical', side: 'r', host: 'P' } });
    await settle();
    expect(calls).toEqual(['start P  in /srv']);
    if (active) expect(splits).toEqual([['TE1', 'vertical', 'r', { terminalId: 'TE-NEW', host: 'P' }]]);
    else expect(published).toMatchObject([{ type: 'CreateTab', payload: { pane: { terminalId: 'TE-NEW', host: 'P' } } }]);
    remote.modeChanged('off');
  });

  it('warns when no shell starts beside another machine’s pane', async () => {
    failWith['start P  in /srv'] = new Error('gone');
    const remote = await service();
    await remote.splitRemote({ terminalId: 'TE1', direction: 'vertical', side: 'r', host: 'P' });
    expect(notices.map((n) => [n.type, n.header, n.body])).toEqual([['warning', 'No new shell on Office', 'gone']]);
  });
});
