import { TestBed } from '@angular/core/testing';
import { Subject } from 'rxjs';
import { beforeEach, describe, expect, it } from 'vitest';
import { HostError, HostErrorCode } from '../bridge/host-error';
import { HostsService, RemoteState } from '../core/services/hosts-service';
import { FALLBACK_MACHINE_LABEL, PAIRED_MACHINES } from './paired-machines';
import { WaitingPanes, waitingTexts } from './waiting-panes';

const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};
const failure = (code: HostErrorCode, message: string = code) => new HostError(code, message);

describe('WaitingPanes', () => {
  let dials: string[];
  let dialAnswers: Map<string, () => Promise<{ os: string }>>;
  let connections: Record<string, RemoteState>;
  let connectionsChanged: Subject<void>;
  let switchedOn: Subject<void>;
  let namesChanged: Subject<void>;
  let found: Subject<string>;
  let names: Map<string, string>;

  beforeEach(() => {
    dials = [];
    dialAnswers = new Map();
    connections = {};
    connectionsChanged = new Subject();
    switchedOn = new Subject();
    namesChanged = new Subject();
    found = new Subject();
    names = new Map([['M1', 'Desk']]);
    TestBed.configureTestingModule({
      providers: [
        {
          provide: HostsService,
          useValue: {
            connect: (host: string) => {
              dials.push(host);
              return (dialAnswers.get(host) ?? (() => Promise.reject(failure('connectFailed', 'no answer in time'))))();
            },
            session: () => new Promise(() => undefined),
            connections: () => Promise.resolve(connections),
            connectionsChanged$: connectionsChanged.asObservable(),
          },
        },
        {
          provide: PAIRED_MACHINES,
          useValue: {
            labelOf: (host: string) => names.get(host) ?? FALLBACK_MACHINE_LABEL,
            namesChanged$: namesChanged.asObservable(),
            switchedOn$: switchedOn.asObservable(),
            found$: found.asObservable(),
          },
        },
      ],
    });
  });

  const panes = () => TestBed.inject(WaitingPanes);

  it('names the machine from pairing, and follows a change of its name', async () => {
    panes().wait({ terminalId: 't1', host: 'M1' }, () => undefined);
    panes().wait({ terminalId: 't2', host: 'M9' }, () => undefined);
    const dock = document.createElement('div');
    const unnamed = document.createElement('div');
    panes().mount('t1', dock);
    panes().mount('t2', unnamed);
    await settle();
    expect(dock.textContent).toContain('Could not connect to Desk');
    expect(unnamed.textContent).toContain('Could not connect to the other machine');
    names.set('M1', 'Study');
    namesChanged.next();
    expect(dock.textContent).toContain('Could not connect to Study');
  });

  it("connects again only when its own machine's connection comes up, or pairing is switched on after pairingOff", async () => {
    dialAnswers.set('M2', () => Promise.reject(failure('pairingOff', 'Pairing is off')));
    panes().wait({ terminalId: 't1', host: 'M1' }, () => undefined);
    panes().wait({ terminalId: 't2', host: 'M2' }, () => undefined);
    await settle();
    expect(dials).toEqual(['M1', 'M2']);

    // Another machine's connection comes up: neither pane dials again.
    connections = { M3: { status: 'connected', statusShared: null, profiles: [], way: null } };
    connectionsChanged.next();
    await settle();
    expect(dials).toEqual(['M1', 'M2']);

    connections = { M1: { status: 'connected', statusShared: null, profiles: [], way: 'direct' } };
    connectionsChanged.next();
    await settle();
    expect(dials).toEqual(['M1', 'M2', 'M1']);

    switchedOn.next();
    await settle();
    expect(dials).toEqual(['M1', 'M2', 'M1', 'M2']);
    // Switching pairing on again leaves panes that failed for other reasons alone.
    switchedOn.next();
    await settle();
    expect(dials.filter((host) => host === 'M1')).toHaveLength(2);
  });

  it('dials again when its own machine is found on the network, unless finding it mends nothing', async () => {
    dialAnswers.set('M2', () => Promise.reject(failure('notPaired', 'Not paired')));
    panes().wait({ terminalId: 't1', host: 'M1' }, () => undefined);
    panes().wait({ terminalId: 't2', host: 'M2' }, () => undefined);
    panes().wait({ terminalId: 't3', host: 'M1' }, () => undefined);
    await settle();
    expect(dials).toEqual(['M1', 'M2', 'M1']);
    found.next('M3');
    found.next('M2');
    await settle();
    expect(dials).toEqual(['M1', 'M2', 'M1']);
    dialAnswers.set('M1', () => new Promise(() => undefined));
    found.next('M1');
    await settle();
    expect(dials).toEqual(['M1', 'M2', 'M1', 'M1', 'M1']);
    expect(panes().state('t1')).toEqual({ kind: 'connecting' });
    // Found again while the dial runs: no second dial.
    found.next('M1');
    await settle();
    expect(dials).toHaveLength(5);
  });

  it('offers Connect after a hang-up and nothing but Close to a machine that is not paired', () => {
    expect(waitingTexts({ kind: 'connectFailed', failure: failure('hungUp') }, 'Desk')).toMatchObject({
      line: 'Not connected to Desk',
      retry: 'Connect',
    });
    expect(waitingTexts({ kind: 'connectFailed', failure: failure('notPaired', 'Not paired') }, 'Desk')).toMatchObject({
      line: 'Could not connect to Desk',
      detail: 'Not paired',
      retry: undefined,
      canClose: true,
    });
  });
});
