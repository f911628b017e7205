import { Subject } from 'rxjs';
import { AppBus } from '../../core/app-bus';
import { PromptedRunRequest } from '../../questions/command-runs';
import { SessionHost } from '../../terminal/session-host';
import { SessionRegistry } from '../../terminal/session-registry';
import { TerminalModelState } from '../../terminal/terminal-model';
import { RegistryGitSessions } from './git-sessions';

// The part of a session host that the git sessions read.
function fakeHost(cwd = '/home/me') {
  const host = {
    facts$: new Subject<{ kind: string; focused?: boolean }>(),
    isEnding: false,
    sessionToken: undefined as string | undefined,
    model: {
      state: {
        shellContext: { shellType: 'Bash', backendOs: 'linux' },
        contextRevision: 2,
        isContextKnown: true,
        cwd,
      } as Partial<TerminalModelState>,
    },
  };
  return host;
}

function fixture() {
  const registry = new SessionRegistry();
  const bus = new AppBus();
  const runs: PromptedRunRequest[] = [];
  const sessions = new RegistryGitSessions(registry, bus, {
    run: async (request) => {
      runs.push(request);
      return { stdout: 'ok', stderr: '', exitCode: 0, truncated: false };
    },
  });
  const add = (terminalId: string, host = fakeHost()) => {
    registry.register({ terminalId, shellProfile: { shell_type: 'Bash' } as never, host: host as unknown as SessionHost });
    return host;
  };
  return { registry, bus, sessions, runs, add };
}

describe('git sessions over the session registry', () => {
  it("binds the focused terminal, from the bus and from the pane's focus", () => {
    const { bus, sessions, add } = fixture();
    const first = add('T1');
    add('T2');
    expect(sessions.bound()).toBeNull();
    bus.publish({ type: 'FocusTerminal', payload: 'T2' });
    expect(sessions.bound()?.terminalId).toBe('T2');
    first.facts$.next({ kind: 'focusChanged', focused: true });
    expect(sessions.bound()?.terminalId).toBe('T1');
    expect(sessions.sessions().map((terminal) => terminal.terminalId)).toEqual(['T1', 'T2']);
  });

  it('runs in a terminal whose shell got its token after registration', async () => {
    const { bus, sessions, add, runs } = fixture();
    const host = add('T1');
    bus.publish({ type: 'FocusTerminal', payload: 'T1' });
    host.sessionToken = 'started-later';
    const outcome = await sessions.bound()!.run({ executable: 'git', args: ['status'], contextRevision: 2 });
    expect(outcome.status).toBe('ran');
    expect(runs[0]).toMatchObject({ terminalId: 'T1', cwd: '/home/me', program: 'git', args: ['status'] });
  });

  it('refuses runs of a handle whose terminal lost the focus, ended or was replaced', async () => {
    const { bus, sessions, add, registry } = fixture();
    const host = add('T1');
    add('T2');
    bus.publish({ type: 'FocusTerminal', payload: 'T1' });
    const bound = sessions.bound()!;
    const listed = sessions.get('T1')!;
    bus.publish({ type: 'FocusTerminal', payload: 'T2' });
    const request = { executable: 'git', args: [], contextRevision: 2 };
    expect(await bound.run(request)).toEqual({ status: 'rejected', reason: 'unbound' });
    expect((await listed.run(request)).status).toBe('ran');

    host.isEnding = true;
    expect(await listed.run(request)).toEqual({ status: 'rejected', reason: 'unbound' });
    registry.register({ terminalId: 'T1', shellProfile: { shell_type: 'Bash' } as never, host: fakeHost() as unknown as SessionHost });
    expect(await listed.run(request)).toEqual({ status: 'rejected', reason: 'unbound' });
    expect((await sessions.get('T1')!.run(request)).status).toBe('ran');
  });

  it('unbinds a removed terminal', () => {
    const { bus, sessions, add } = fixture();
    add('T1');
    bus.publish({ type: 'FocusTerminal', payload: 'T1' });
    bus.publish({ type: 'TerminalRemoved', payload: 'T1' });
    expect(sessions.bound()).toBeNull();
    expect(sessions.sessions()).toEqual([]);
  });
});
