import { platformOf, sameMachine, terminalRefusal } from './git-access';
import { credentialTexts, typedReply } from './credential-dialogs';
import { providerForHost } from '../hosting/hosting-providers';

const LOCAL = { shellType: 'Bash' as const, backendOs: 'linux' as const };
const REMOTE = { ...LOCAL, host: 'box' };
const WSL = { shellType: 'Bash' as const, backendOs: 'windows' as const, wslDistroName: 'Debian' };

describe('credential dialog', () => {
  it('an http origin keeps nothing: the reply has remember off', () => {
    expect(typedReply('http://git.local', ' me ', ' secret ', true)).toEqual({ kind: 'typed', username: 'me', password: ' secret ', remember: false });
    expect(typedReply('https://git.local', 'me', 's', true)).toMatchObject({ remember: true });
    expect(credentialTexts({ origin: 'http://git.local', provider: providerForHost('git.local') }).https).toBe(false);
  });

  it('names the secret after what the provider takes', () => {
    expect(credentialTexts({ origin: 'https://github.com', provider: providerForHost('github.com') })).toMatchObject({
      title: 'Sign in to github.com',
      secretLabel: 'Access token',
      rejectedAlert: ' Sign-in failed. Check your username and token. ',
    });
    expect(credentialTexts({ origin: 'https://code.org', provider: providerForHost('code.org') }).secretLabel).toBe('Password or access token');
  });
});

describe('typing a command into the terminal', () => {
  it.each([
    [undefined, 'No terminal is bound - copy the command and run it yourself.'],
    [{ terminalId: 't', shellContext: REMOTE, busy: false }, 'The current terminal is on another machine. Copy the command and run it in the right one.'],
    [{ terminalId: 't', shellContext: LOCAL, busy: true }, 'The terminal is running a command. Let it finish, then try again.'],
    [{ terminalId: 't', shellContext: LOCAL, busy: false }, undefined],
  ])('bound %j', (bound, refusal) => {
    expect(terminalRefusal(bound, { shellContext: LOCAL })).toBe(refusal);
  });

  it('tells machines and platforms apart', () => {
    expect(sameMachine(WSL, { ...WSL, shellType: 'ZSH' })).toBe(true);
    expect(sameMachine(WSL, LOCAL)).toBe(false);
    expect([platformOf(WSL), platformOf(REMOTE), platformOf(undefined)]).toEqual(['wsl', 'linux', 'linux']);
  });
});
