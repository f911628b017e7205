import { Subject } from 'rxjs';
import { CoreBridge } from '../../bridge/core-bridge';
import { useCoreBridge } from '../../bridge/ipc';
import { SignInsService, SignInStatus } from '../../core/services/sign-ins-service';
import { FakeCore } from '../../testing/fake-core';
import { GitSignInsModel, SignInsPort } from './git-sign-ins';
import { browserSignInFor, hostOfOrigin, offeredSignIns, providerById, providerForHost, tokenPage } from './hosting-providers';

describe('hosting providers', () => {
  it.each([
    ['github.com', {}, 'github'],
    ['gitlab.com', { 'gitlab.com': 'other' }, 'gitlab'],
    ['git.gitlab.example.org', {}, 'gitlab'],
    ['git.gitlab.example.org', { 'git.gitlab.example.org': 'other' }, 'other'],
    ['my-github-mirror.net', {}, 'github'],
    ['gitlabby.net', {}, 'other'],
    ['team.visualstudio.com', {}, 'azure'],
    ['ssh.dev.azure.com', {}, 'azure'],
  ])('%s with choices %j is %s', (host, choices, id) => {
    expect(providerForHost(host, choices).id).toBe(id);
  });

  it('a self-hosted GitLab takes passwords, gets no manager recommendation and no browser sign-in', () => {
    const gitlab = providerForHost('git.gitlab.example.org');
    expect(gitlab.takesPassword('git.gitlab.example.org')).toBe(true);
    expect(gitlab.recommendsCredentialManager('git.gitlab.example.org')).toBe(false);
    expect(browserSignInFor(gitlab, 'https://git.gitlab.example.org')).toBeUndefined();
  });

  it('the browser sign-in needs https on the very home host', () => {
    const github = providerForHost('github.com');
    expect(browserSignInFor(github, 'https://github.com')?.home).toBe('github.com');
    expect(browserSignInFor(github, 'http://github.com')).toBeUndefined();
    expect(tokenPage(providerForHost('example.org'), 'https://example.org')).toBeUndefined();
  });

  it('offers GitHub, GitLab and Codeberg in the settings; only GitHub could carry a secret', () => {
    const offered = offeredSignIns();
    expect(offered.map((offer) => [offer.label, offer.origin])).toEqual([
      ['GitHub', 'https://github.com'],
      ['GitLab', 'https://gitlab.com'],
      ['Codeberg', 'https://codeberg.org'],
    ]);
    expect(offered.every((offer) => offer.provider.username === 'oauth2')).toBe(true);
    expect(offered.slice(1).some((offer) => 'clientSecret' in offer.provider)).toBe(false);
  });

  it('reads the host of an origin', () => {
    expect(hostOfOrigin('https://Git.Example.org:8443')).toBe('git.example.org');
    expect(hostOfOrigin('weird')).toBe('weird');
  });
});

describe('sign-ins of the window', () => {
  class FakeSignIns implements SignInsPort {
    readonly changed$ = new Subject<SignInStatus[]>();
    pending = new Map<string, { resolve: () => void; reject: (error: unknown) => void }>();
    calls: string[] = [];
    list = vi.fn(async () => [{ origin: 'https://github.com', persistent: true }]);
    originOf = vi.fn(async (remote: string) => {
      if (remote === 'bad') throw new Error('no');
      return 'https://github.com';
    });
    signIn(origin: string): Promise<void> {
      this.calls.push(`in ${origin}`);
      return new Promise((resolve, reject) => this.pending.set(origin, { resolve, reject }));
    }
    async cancel(origin: string): Promise<void> {
      this.calls.push(`cancel ${origin}`);
      this.pending.get(origin)?.reject(new Error('cancelled'));
    }
    async signOut(origin: string): Promise<void> {
      this.calls.push(`out ${origin}`);
    }
  }

  it('lists the statuses and follows the changes', async () => {
    const core = new FakeSignIns();
    const model = new GitSignInsModel(core);
    await Promise.resolve();
    expect(model.statusOf('https://github.com')?.persistent).toBe(true);
    core.changed$.next([]);
    expect(model.statuses()).toEqual([]);
    expect(await model.originOfRemote('bad')).toBeUndefined();
  });

  it('a cancelled sign-in shows no failure, and the next attempt shows its own', async () => {
    const core = new FakeSignIns();
    const model = new GitSignInsModel(core);
    const first = model.signIn('https://gitlab.com', offeredSignIns()[1].provider);
    expect(model.attemptOf('https://gitlab.com')).toEqual({ waiting: true });
    await model.cancel('https://gitlab.com');
    expect(await first).toBe('cancelled');
    expect(model.attemptOf('https://gitlab.com')).toEqual({ waiting: false });

    const second = model.signIn('https://gitlab.com', offeredSignIns()[1].provider);
    core.pending.get('https://gitlab.com')!.reject(new Error('The sign-in timed out'));
    expect(await second).toBe('The sign-in timed out');
    expect(model.attemptOf('https://gitlab.com')).toEqual({ waiting: false, failure: 'The sign-in timed out' });
    // Nothing waits: cancel does not reach the core.
    await model.cancel('https://gitlab.com');
    expect(core.calls.filter((call) => call.startsWith('cancel'))).toHaveLength(1);
  });
});

describe('the OAuth clients of the build', () => {
  let core: FakeCore;

  beforeEach(() => {
    core = new FakeCore();
    useCoreBridge(new CoreBridge(core, 'page-1'));
  });
  afterEach(() => useCoreBridge(undefined));

  it('sign in with the OAuth client the build gave the core, asked for once', async () => {
    const github = providerById('github').browserSignIn!.provider;
    core.answer = (message) =>
      message.cmd === 'sign_ins_oauth_clients'
        ? { ok: true, value: { github: { clientId: 'Iv1.test', clientSecret: 'a'.repeat(40) }, gitlab: { clientId: 'gl' }, codeberg: { clientId: '' } } }
        : { ok: true, value: null };
    const signIns = new SignInsService();
    await signIns.signIn('https://github.com', github);
    await signIns.signIn('https://github.com', github);
    expect(core.calls.map((call) => call.cmd)).toEqual(['sign_ins_oauth_clients', 'sign_ins_sign_in', 'sign_ins_sign_in']);
    expect(core.calls[1].args).toEqual({
      origin: 'https://github.com',
      provider: { ...github, clientId: 'Iv1.test', clientSecret: 'a'.repeat(40) },
    });
    expect(providerById('gitlab').browserSignIn!.provider.clientId).toBe('gl');
  });
});
