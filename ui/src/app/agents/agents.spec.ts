import { Subject } from 'rxjs';
import type { ProgramStatusMessage } from '../core/services/hosts-service';
import type { Notice } from '../core/notices';
import type { BusyRegistration } from '../panes/busy-indicators';
import { agentProgramOf, stateLabel } from './agent-programs';
import { AgentProgramRun, AgentRegistrationModel } from './agent-registration';
import { AgentStatusModel, attentionOf, badgeColorOf, readRecord } from './agent-status';
import { chipText, elapsedText, stateChips } from './coding-agents-side';

function statusWorld() {
  const statuses = new Subject<ProgramStatusMessage>();
  const indicators = new Map<string, BusyRegistration>();
  const notices: Notice[] = [];
  let now = 1000;
  const model = new AgentStatusModel({
    statuses$: statuses,
    placement: (terminalId) =>
      terminalId === 'TE1'
        ? { workspaceId: 'W', workspaceName: 'Work', workspaceColor: 'green', workspacePosition: 0, tabTitle: 'api', tabIndex: 0 }
        : undefined,
    placementChanges$: new Subject(),
    cwd: () => '/src',
    cwdChanges$: new Subject(),
    title: () => 'claude',
    titleChanges$: new Subject(),
    registerIndicator: (registration) => indicators.set(registration.registrationId, registration),
    withdrawIndicator: (id) => indicators.delete(id),
    notify: (notice) => notices.push(notice),
    now: () => now,
  });
  model.start();
  const send = (records: unknown[], extra: Partial<ProgramStatusMessage> = {}) =>
    statuses.next({ terminalId: 'TE1', records, running: true, quiet: false, ...extra });
  return { model, send, indicators, notices, tick: (ms: number) => (now += ms) };
}

describe('coding agents', () => {
  it('makes a Claude Code agent from its main record, moving its face and notifying', () => {
    const { model, send, indicators, notices, tick } = statusWorld();
    send([{ id: '', app: 'Claude', state: 'working', title: 'Fix the tests' }]);
    const [agent] = model.agents();
    expect(agent).toMatchObject({ name: 'Claude Code', icon: 'claudecode', task: 'Fix the tests', cwd: '/src', since: 1000 });
    expect([...indicators.values()]).toEqual([
      { registrationId: 'coding-agent-status:TE1', terminalId: 'TE1', indicator: { motif: 'face', mood: 'busy' }, priority: 50 },
    ]);
    expect(notices).toEqual([]);

    tick(500);
    send([{ id: '', app: 'claude', state: 'working', progress: 40 }]);
    expect(model.agents()[0]).toMatchObject({ since: 1000, task: 'claude' });

    send([
      { id: '', app: 'claude', state: 'blocked', blockedOn: 'question' },
      { id: 'sub', state: 'idle' },
      { id: 'sub2', state: 'error' },
    ]);
    const blocked = model.agents()[0];
    expect(stateLabel(blocked.report.state, blocked.report.blockedOn)).toBe('Has a question');
    expect(blocked.others.map((record) => record.id)).toEqual(['sub2', 'sub']);
    expect(indicators.get('coding-agent-status:TE1')?.indicator.mood).toBe('asking');
    expect(notices).toEqual([
      {
        event: { source: 'coding_agents', id: 'question' },
        header: 'Agent needs you',
        type: 'warning',
        body: 'Claude Code in api',
        source: 'coding_agents',
        timestamp: 1500,
      },
    ]);
    expect(badgeColorOf(attentionOf(model.agents()))).toBe('var(--color-warning)');

    // A quiet status moves the face but says nothing.
    send([{ id: '', app: 'claude', state: 'done' }], { quiet: true });
    expect(notices).toHaveLength(1);
    expect(indicators.get('coding-agent-status:TE1')?.indicator.mood).toBe('happy');

    send([{ id: '', app: 'claude', state: 'done' }], { running: false });
    expect(model.agents()).toEqual([]);
    expect(indicators.size).toBe(0);
  });

  it('ignores statuses of other programs, unreadable records and a missing main record', () => {
    const { model, send, indicators } = statusWorld();
    send([{ id: '', app: 'make', state: 'working' }]);
    send([{ id: 'x', app: 'claude', state: 'working' }]);
    send([{ id: '', app: 'claude', state: 'sleeping' }]);
    expect(model.agents()).toEqual([]);
    expect(indicators.size).toBe(0);
    expect(readRecord({ id: '', state: 'blocked', blockedOn: 'coffee', progress: 'x' })).toEqual({ id: '', state: 'blocked' });
    expect(agentProgramOf('CODEX-CLI')?.name).toBe('Codex');
  });

  it('stop withdraws every indicator', () => {
    const { model, send, indicators } = statusWorld();
    send([{ id: '', app: 'codex', state: 'error' }]);
    expect(badgeColorOf(attentionOf(model.agents()))).toBe('var(--color-error)');
    model.stop();
    expect(indicators.size).toBe(0);
    expect(model.agents()).toEqual([]);
  });

  it('words the chips and elapsed times', () => {
    expect([chipText('blocked', 1), chipText('blocked', 2), chipText('error', 1), chipText('error', 3), chipText('working', 2)]).toEqual([
      '1 needs you',
      '2 need you',
      '1 error',
      '3 errors',
      '2 working',
    ]);
    expect([elapsedText(5_000), elapsedText(65_000), elapsedText(3_720_000)]).toEqual(['5s', '1m 05s', '1h 02m']);
    const agent = (state: string) => ({ report: { id: '', state } }) as never;
    expect(stateChips([agent('idle'), agent('error'), agent('working')]).map((chip) => chip.state)).toEqual(['working', 'error', 'idle']);
  });
});

type Answer = AgentProgramRun | Error | (() => Promise<AgentProgramRun>);

function registrationWorld(answers: Record<string, Answer[]>) {
  const runs: string[] = [];
  const model = new AgentRegistrationModel({
    runProgram: async (program, args) => {
      runs.push([program, ...args].join(' '));
      const next = answers[program]?.shift() ?? { found: false, exitCode: null };
      if (next instanceof Error) throw next;
      return typeof next === 'function' ? next() : next;
    },
    starterPath: async () => '/home/u/.velto/velto-starter',
  });
  return { model, runs };
}

describe('agent registration', () => {
  it('lists installed agents with their registration and adds Velto to Codex', async () => {
    const { model, runs } = registrationWorld({
      claude: [{ found: false, exitCode: null }],
      codex: [
        { found: true, exitCode: 1 },
        { found: true, exitCode: 0 },
        { found: true, exitCode: 0 },
      ],
    });
    await model.refresh();
    expect(model.entries().map((entry) => [entry.name, entry.state])).toEqual([['Codex', 'not-registered']]);
    await model.change('Codex', true);
    expect(runs).toEqual(['claude mcp get velto', 'codex mcp get velto', 'codex mcp add velto -- /home/u/.velto/velto-starter mcp', 'codex mcp get velto']);
    expect(model.entries()[0]).toMatchObject({ state: 'registered', busy: false });
    expect(model.entries()[0].failure).toBeUndefined();
  });

  it('adds Claude Code in the user scope and reports changes that did not take', async () => {
    const { model, runs } = registrationWorld({
      claude: [
        { found: true, exitCode: 1 },
        { found: true, exitCode: 0 },
        { found: true, exitCode: 1 },
        { found: true, exitCode: 0 },
        { found: true, exitCode: null },
      ],
      codex: [{ found: true, exitCode: 0 }, new Error('core gone')],
    });
    await model.refresh();
    await model.change('Claude Code', true);
    expect(runs).toContain('claude mcp add --scope user velto -- /home/u/.velto/velto-starter mcp');
    expect(model.entries()[0]).toMatchObject({ state: 'not-registered', failure: 'Could not add Velto to Claude Code.' });
    await model.change('Claude Code', true);
    expect(model.entries()[0]).toMatchObject({ state: 'unknown', failure: 'Claude Code did not answer.' });
    await model.change('Codex', false);
    expect(model.entries()[1]).toMatchObject({ state: 'registered', failure: 'Could not remove Velto from Codex.', busy: false });
  });

  it('shows an agent that did not answer as unknown, and applies only the latest refresh', async () => {
    let release: (run: AgentProgramRun) => void = () => undefined;
    const { model } = registrationWorld({
      claude: [() => new Promise((resolve) => (release = resolve)), { found: true, exitCode: 0 }],
      codex: [
        { found: true, exitCode: null },
        { found: true, exitCode: null },
      ],
    });
    const slow = model.refresh();
    await model.refresh();
    release({ found: true, exitCode: 1 });
    await slow;
    expect(model.entries().map((entry) => [entry.name, entry.state, entry.failure])).toEqual([
      ['Claude Code', 'registered', undefined],
      ['Codex', 'unknown', 'Codex did not answer.'],
    ]);
  });
});

describe('placement publisher', () => {
  it('sends changed placements after the debounce, retries failed sends and forgets gone terminals', async () => {
    const { PlacementPublisherModel } = await import('./placement-publisher');
    const changes = new Subject<void>();
    let pending: (() => void) | undefined;
    const sent: string[] = [];
    let fail = false;
    let terminals = [{ terminalId: 'TE1' }, { terminalId: 'TE2', host: 'm1' }];
    let title = 'a';
    const publisher = new PlacementPublisherModel({
      terminals: () => terminals,
      placementOf: (terminal) => ({ title: `${terminal.terminalId}:${title}` }),
      changes$: changes,
      send: async (host, terminalId, placement) => {
        sent.push(`${host ?? '-'} ${terminalId} ${placement.title}`);
        if (fail) throw new Error('host gone');
      },
      timers: { set: (run) => ((pending = run), 1), clear: () => (pending = undefined) },
    });
    publisher.start();
    changes.next();
    expect(sent).toEqual([]);
    pending!();
    expect(sent).toEqual(['- TE1 TE1:a', 'm1 TE2 TE2:a']);
    changes.next();
    pending!();
    expect(sent).toHaveLength(2);
    fail = true;
    title = 'b';
    changes.next();
    pending!();
    await Promise.resolve();
    await Promise.resolve();
    fail = false;
    changes.next();
    pending!();
    expect(sent.slice(2)).toEqual(['- TE1 TE1:b', 'm1 TE2 TE2:b', '- TE1 TE1:b', 'm1 TE2 TE2:b']);
    terminals = [];
    changes.next();
    pending!();
    terminals = [{ terminalId: 'TE1' }];
    changes.next();
    pending!();
    expect(sent.slice(6)).toEqual(['- TE1 TE1:b']);
    publisher.stop();
  });
});
