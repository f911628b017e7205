// The git hosting services that Velto knows, and what each needs for git to sign in: which hosts it owns,
// whether it takes passwords, where tokens are made, how SSH keys are registered, which command-line tool
// serves git for it and, for some, the OAuth client that the core signs in with through the browser.
//
// Pure data and lookups; page thread.

import { OAUTH_CLIENTS } from '../../core/services/oauth-clients';
import type { SignInProvider } from '../../core/services/sign-ins-service';

export type ProviderId = 'github' | 'gitlab' | 'codeberg' | 'azure' | 'other';

export interface SshKeyStep {
  title: string;
  detail: string;
  command: string;
}

export interface BrowserSignIn {
  home: string;
  provider: SignInProvider;
}

export interface GitHostingProvider {
  id: ProviderId;
  label: string;
  ownsHost(host: string): boolean;
  tool?: CliToolId;
  recommendsCredentialManager(host: string): boolean;
  browserSignIn?: BrowserSignIn;
  takesPassword(host: string): boolean;
  tokenHelp: string;
  tokenPath?: string;
  sshKeyStep(host: string): SshKeyStep;
}

export type CliToolId = 'gh' | 'glab';

export interface CliTool {
  id: CliToolId;
  home: string;
  installPage: string;
  signInDetail(host: string): string;
  setupCommand(host: string): string;
}

const GITHUB = 'github.com';
const GITLAB = 'gitlab.com';
const CODEBERG = 'codeberg.org';
const AZURE = 'dev.azure.com';
const AZURE_SSH = 'ssh.dev.azure.com';
const AZURE_LEGACY = '.visualstudio.com';

const paste = (place: string): SshKeyStep => ({
  title: 'Register the key',
  detail: `Paste the public key ${place}.`,
  command: 'cat ~/.ssh/id_ed25519.pub',
});

export const CLI_TOOLS: Record<CliToolId, CliTool> = {
  gh: {
    id: 'gh',
    home: GITHUB,
    installPage: 'https://cli.github.com/',
    signInDetail: () => 'Opens the browser; the token stays with the CLI.',
    setupCommand: (host) => `gh auth setup-git${host === GITHUB ? '' : ` --hostname ${host}`}`,
  },
  glab: {
    id: 'glab',
    home: GITLAB,
    installPage: 'https://gitlab.com/gitlab-org/cli',
    signInDetail: (host) => (host === GITLAB ? 'Opens the browser; the token stays with the CLI.' : 'Choose to sign in with a token when glab asks.'),
    setupCommand: (host) => `git config --global credential.https://${host}.helper '!glab auth git-credential'`,
  },
};

function clientSecretOf(secret: string): string | undefined {
  return /^[0-9a-f]{40}$/.test(secret) ? secret : undefined;
}

export const PROVIDERS: readonly GitHostingProvider[] = [
  {
    id: 'github',
    label: 'GitHub',
    ownsHost: (host) => host === GITHUB,
    tool: 'gh',
    recommendsCredentialManager: () => true,
    browserSignIn: {
      home: GITHUB,
      provider: {
        authorizeUrl: 'https://github.com/login/oauth/authorize',
        tokenUrl: 'https://github.com/login/oauth/access_token',
        scopes: ['repo', 'workflow'],
        // Read when the sign-in starts, after the core has handed over the clients.
        get clientId() {
          return OAUTH_CLIENTS.github.clientId;
        },
        get clientSecret() {
          return clientSecretOf(OAUTH_CLIENTS.github.clientSecret ?? '');
        },
        username: 'oauth2',
      },
    },
    takesPassword: () => false,
    tokenHelp: 'GitHub does not accept your account password. Create a personal access token with the repo scope',
    tokenPath: '/settings/tokens/new?description=Velto&scopes=repo,workflow',
    sshKeyStep: () => ({
      title: 'Register the key',
      detail: 'With gh signed in; or paste the public key in the account settings.',
      command: 'gh ssh-key add ~/.ssh/id_ed25519.pub',
    }),
  },
  {
    id: 'gitlab',
    label: 'GitLab',
    ownsHost: (host) => host === GITLAB,
    tool: 'glab',
    recommendsCredentialManager: (host) => host === GITLAB,
    browserSignIn: {
      home: GITLAB,
      provider: {
        authorizeUrl: 'https://gitlab.com/oauth/authorize',
        tokenUrl: 'https://gitlab.com/oauth/token',
        scopes: ['read_repository', 'write_repository'],
        get clientId() {
          return OAUTH_CLIENTS.gitlab.clientId;
        },
        username: 'oauth2',
      },
    },
    takesPassword: (host) => host !== GITLAB,
    tokenHelp: 'Create a personal access token with the write_repository scope',
    tokenPath: '/-/user_settings/personal_access_tokens?name=Velto&scopes=write_repository',
    sshKeyStep: () => ({
      title: 'Register the key',
      detail: 'With glab signed in; or paste the public key in the account settings.',
      command: 'glab ssh-key add ~/.ssh/id_ed25519.pub',
    }),
  },
  {
    id: 'codeberg',
    label: 'Codeberg',
    ownsHost: (host) => host === CODEBERG,
    recommendsCredentialManager: () => true,
    browserSignIn: {
      home: CODEBERG,
      provider: {
        authorizeUrl: 'https://codeberg.org/login/oauth/authorize',
        tokenUrl: 'https://codeberg.org/login/oauth/access_token',
        scopes: ['write:repository'],
        get clientId() {
          return OAUTH_CLIENTS.codeberg.clientId;
        },
        username: 'oauth2',
      },
    },
    takesPassword: (host) => host !== CODEBERG,
    tokenHelp: 'Create an access token under Settings → Applications, with write access to repositories',
    tokenPath: '/user/settings/applications',
    sshKeyStep: () => paste('under Settings → SSH / GPG Keys'),
  },
  {
    id: 'azure',
    label: 'Azure DevOps',
    ownsHost: (host) => host === AZURE || host === AZURE_SSH || host.endsWith(AZURE_LEGACY),
    recommendsCredentialManager: () => true,
    takesPassword: () => false,
    tokenHelp: 'Create a personal access token with Code read and write',
    sshKeyStep: () => paste("in the user settings' SSH public keys"),
  },
  {
    id: 'other',
    label: 'Other',
    ownsHost: () => false,
    recommendsCredentialManager: () => true,
    takesPassword: () => true,
    tokenHelp: 'Usually in your account settings there',
    sshKeyStep: (host) => paste(`where ${host} keeps them`),
  },
];

export function providerById(id: string | undefined): GitHostingProvider {
  return PROVIDERS.find((provider) => provider.id === id) ?? PROVIDERS[PROVIDERS.length - 1];
}

export function ownerOfHost(host: string): GitHostingProvider | undefined {
  return PROVIDERS.find((provider) => provider.ownsHost(host));
}

// The owner of the host, else the user's choice for it, else a guess from the parts of its name.
export function providerForHost(host: string, choices: Readonly<Record<string, string>> = {}): GitHostingProvider {
  const owner = ownerOfHost(host);
  if (owner) return owner;
  if (choices[host]) return providerById(choices[host]);
  const parts = host.toLowerCase().split(/[.-]/);
  if (parts.includes('gitlab')) return providerById('gitlab');
  if (parts.includes('github')) return providerById('github');
  return providerById('other');
}

// The host of an origin such as "https://host:port", else the origin itself.
export function hostOfOrigin(origin: string): string {
  const match = /^[a-z][a-z0-9+.-]*:\/\/(?:[^@/]*@)?([^/:]+)/i.exec(origin);
  return match ? match[1].toLowerCase() : origin;
}

// The provider's browser sign-in for a remote, when its origin is https on the provider's very home host.
export function browserSignInFor(provider: GitHostingProvider, origin: string | undefined): BrowserSignIn | undefined {
  if (!provider.browserSignIn || !origin?.startsWith('https://')) return undefined;
  return hostOfOrigin(origin) === provider.browserSignIn.home ? provider.browserSignIn : undefined;
}

export function tokenPage(provider: GitHostingProvider, origin: string | undefined): string | undefined {
  return origin && provider.tokenPath ? origin.replace(/\/+$/, '') + provider.tokenPath : undefined;
}

export interface OfferedSignIn {
  label: string;
  origin: string;
  provider: SignInProvider;
}

export function offeredSignIns(): OfferedSignIn[] {
  return PROVIDERS.filter((provider) => provider.browserSignIn).map((provider) => ({
    label: provider.label,
    origin: `https://${provider.browserSignIn!.home}`,
    provider: provider.browserSignIn!.provider,
  }));
}
