import { providerForHost } from '../hosting/hosting-providers';
import { AccessSituation, accessLayout, accessSummary, accessWays, readPrompt, remoteHost } from './access-ways';

function situation(over: Partial<AccessSituation> & { host: string }): AccessSituation {
  return { provider: providerForHost(over.host), platform: 'linux', ssh: false, helpers: [], ...over };
}

describe('git prompts', () => {
  it.each([
    ['Are you sure you want to continue connecting (yes/no/[fingerprint])? ', true, 'Are you sure you want to continue connecting (yes/no/[fingerprint])?'],
    ['Continue (YES/NO)?', true, 'Continue (YES/NO)?'],
    ["Enter passphrase for key '/root/.ssh/id_ed25519': ", false, "Enter passphrase for key '/root/.ssh/id_ed25519'"],
    ['Password:', false, 'Password'],
  ])('%j', (text, confirmation, shown) => {
    expect(readPrompt(text)).toEqual({ text: shown, confirmation });
  });
});

describe('host of a remote address', () => {
  it.each([
    ['https://user@GitHub.com/a/b.git', { host: 'github.com', ssh: false }],
    ['ssh://git@gitlab.example.org:2222/a/b', { host: 'gitlab.example.org', ssh: true }],
    ['git://host.org/repo', { host: 'host.org', ssh: true }],
    ['git@codeberg.org:me/repo.git', { host: 'codeberg.org', ssh: true }],
    ['C:\\repos\\x', undefined],
    ['/srv/git/repo.git', undefined],
    ['../other', undefined],
  ])('%s', (remote, expected) => {
    expect(remoteHost(remote)).toEqual(expected);
  });
});

describe('ways to sign in', () => {
  const titles = (s: AccessSituation) => accessWays(s).map((way) => way.title);

  it('a scp-like remote gets only the SSH key way, with the provider key step and the check', () => {
    const remote = remoteHost('git@github.com:me/x.git')!;
    const ways = accessWays(situation({ ...remote }));
    expect(ways.map((way) => way.title)).toEqual(['SSH key']);
    expect(ways[0].steps.map((step) => step.commands[0])).toEqual([
      'ssh-keygen -t ed25519 -C "you@example.com"',
      'gh ssh-key add ~/.ssh/id_ed25519.pub',
      'ssh -T git@github.com',
    ]);
  });

  it('a gh helper for the origin offers only the sign-in with gh', () => {
    const s = situation({ host: 'github.com', origin: 'https://github.com', helpers: ['!/usr/bin/gh auth git-credential'] });
    const ways = accessWays(s);
    expect(ways.map((way) => way.title)).toEqual(['Sign in with gh']);
    expect(ways[0].steps[0].commands).toEqual(['gh auth login']);
    expect(accessSummary(s, false)).toBe('Git signs in to github.com through gh, but gh is not signed in there.');
  });

  it.each<[string, Partial<AccessSituation>, string[]]>([
    ['github.com', {}, ['Access token', 'GitHub CLI (gh)', 'Git Credential Manager']],
    ['gitlab.com', {}, ['Access token', 'GitLab CLI (glab)', 'Git Credential Manager']],
    // A self-hosted GitLab takes passwords and gets no manager recommendation.
    ['git.gitlab.example.org', {}, ['Password or access token', 'GitLab CLI (glab)']],
    ['code.example.org', {}, ['Password or access token', 'Git Credential Manager']],
    ['dev.azure.com', {}, ['Access token', 'Git Credential Manager']],
    ['github.com', { machine: 'build box' }, ['GitHub CLI (gh)', 'Git Credential Manager']],
  ])('%s %j', (host, over, expected) => {
    expect(titles(situation({ host, ...over }))).toEqual(expected);
  });

  it("the sign-in step names a host other than the tool's home, and glab sets itself up as the helper", () => {
    const way = accessWays(situation({ host: 'gitlab.corp.net' })).find((w) => w.title.includes('glab'))!;
    expect(way.steps.map((step) => step.commands)).toEqual([
      [],
      ['glab auth login --hostname gitlab.corp.net'],
      ["git config --global credential.https://gitlab.corp.net.helper '!glab auth git-credential'"],
    ]);
    expect(way.steps[1].detail).toBe('Choose to sign in with a token when glab asks.');
  });

  it('the token step links to the token page of the origin', () => {
    const [token] = accessWays(situation({ host: 'github.com', origin: 'https://github.com' }));
    expect(token.steps[0].link).toEqual({ label: 'Create a token', url: 'https://github.com/settings/tokens/new?description=Velto&scopes=repo,workflow' });
    expect(token.steps[1].signsIn).toBe(true);
  });

  it.each<[string, Partial<AccessSituation>, string, number]>([
    ['github.com', { origin: 'https://github.com' }, 'browser', 3],
    ['github.com', { origin: 'http://github.com' }, 'way', 2],
    ['code.example.org', { origin: 'https://code.example.org' }, 'way', 1],
    ['github.com', { origin: 'https://github.com', machine: 'box' }, 'machine', 2],
  ])('the main section for %s %j is %s with %d other ways', (host, over, main, others) => {
    const layout = accessLayout(situation({ host, ...over }));
    expect(layout.main.kind).toBe(main);
    expect(layout.others).toHaveLength(others);
  });

  it.each<[Partial<AccessSituation>, boolean, string]>([
    [{}, true, 'h.org does not accept the login git has stored. '],
    [{ ssh: true }, false, 'This remote uses SSH: git signs in to h.org with a key, not with a password.'],
    [{}, false, 'To fetch and push, git has to sign in to h.org.'],
  ])('summary %j rejected %s', (over, rejected, text) => {
    expect(accessSummary(situation({ host: 'h.org', ...over }), rejected)).toBe(text);
  });
});
