// How git can sign in to a remote's host: the host and kind of a remote address, git's prompt texts, and the
// ways to sign in that the access dialog explains (browser sign-in, token, the host's command-line tool, a
// credential manager, an SSH key), each with the steps and commands to take.
//
// Pure functions; page thread.

import { CLI_TOOLS, CliToolId, GitHostingProvider, browserSignInFor, tokenPage } from '../hosting/hosting-providers';

export type Platform = 'macos' | 'windows' | 'linux' | 'wsl';

export interface AccessSituation {
  host: string;
  // The remote's sign-in origin, when the core knows one.
  origin?: string;
  provider: GitHostingProvider;
  platform: Platform;
  ssh: boolean;
  // git's credential helpers configured for the origin.
  helpers: string[];
  // The paired machine that the terminal runs on.
  machine?: string;
}

export interface AccessStep {
  title: string;
  detail: string;
  commands: string[];
  link?: { label: string; url: string };
  // Done by letting Velto ask when git needs it.
  signsIn?: boolean;
}

export interface AccessWay {
  title: string;
  detail: string;
  steps: AccessStep[];
}

// The prompt without trailing colon and blanks, and whether it asks yes or no.
export function readPrompt(text: string): { text: string; confirmation: boolean } {
  const trimmed = text.trim().replace(/:\s*$/, '');
  return { text: trimmed, confirmation: /\((yes\/no|yes\/no\/\[fingerprint\])\)\??\s*$/i.test(trimmed) };
}

const SCHEME = /^([a-z][a-z0-9+.-]*):\/\//i;
const SCP_LIKE = /^(?:[^@/\\:]+@)?([^:/\\]{2,}):/;

// The host of a remote address in lower case and whether git reaches it over SSH; undefined without a host.
export function remoteHost(remote: string): { host: string; ssh: boolean } | undefined {
  const address = remote.trim();
  const scheme = SCHEME.exec(address);
  if (scheme) {
    const rest = address.slice(scheme[0].length).replace(/^[^@/]*@/, '');
    const host = rest.split(/[/:]/)[0].toLowerCase();
    if (!host) return undefined;
    const kind = scheme[1].toLowerCase();
    return { host, ssh: kind === 'ssh' || kind === 'git' };
  }
  const scp = SCP_LIKE.exec(address);
  return scp ? { host: scp[1].toLowerCase(), ssh: true } : undefined;
}

// The tool that git's credential helper for the origin already runs, if it is a provider's command-line tool.
export function helperTool(helpers: readonly string[]): CliToolId | undefined {
  for (const helper of helpers) {
    if (/(^|[\s!/])gh auth git-credential(\s|$)/.test(helper)) return 'gh';
    if (/(^|[\s!/])glab auth git-credential(\s|$)/.test(helper)) return 'glab';
  }
  return undefined;
}

export function accessSummary(situation: AccessSituation, rejected: boolean): string {
  const { host } = situation;
  if (rejected) return `${host} does not accept the login git has stored. `;
  if (situation.ssh) return `This remote uses SSH: git signs in to ${host} with a key, not with a password.`;
  const tool = helperTool(situation.helpers);
  if (tool) return `Git signs in to ${host} through ${tool}, but ${tool} is not signed in there.`;
  return `To fetch and push, git has to sign in to ${host}.`;
}

function signInStep(tool: CliToolId, host: string): AccessStep {
  const cli = CLI_TOOLS[tool];
  return {
    title: 'Sign in',
    detail: cli.signInDetail(host),
    commands: [`${tool} auth login${host === cli.home ? '' : ` --hostname ${host}`}`],
  };
}

function installStep(tool: CliToolId, platform: Platform): AccessStep {
  const step: AccessStep = { title: `Install ${tool}`, detail: 'Skip this if it is already there.', commands: [] };
  if (platform === 'macos') step.commands.push(`brew install ${tool}`);
  else step.link = { label: 'Open install page', url: CLI_TOOLS[tool].installPage };
  return step;
}

const GCM_RELEASES = 'https://github.com/git-ecosystem/git-credential-manager/releases';

function managerStep(platform: Platform): AccessStep {
  switch (platform) {
    case 'macos':
      return { title: 'Install Git Credential Manager', detail: "Registers itself as git's helper.", commands: ['brew install --cask git-credential-manager'] };
    case 'windows':
      return {
        title: 'Use the manager Git for Windows ships',
        detail: "Registers it as git's helper if the installer did not.",
        commands: ['git credential-manager configure'],
      };
    case 'wsl':
      return {
        title: 'Use the manager of Git for Windows from WSL',
        detail: 'The Windows manager serves git inside the distro.',
        commands: ['git config --global credential.helper "/mnt/c/Program\\ Files/Git/mingw64/bin/git-credential-manager.exe"'],
      };
    default:
      return {
        title: 'Install Git Credential Manager',
        detail: 'Download the package for your distribution, then register it.',
        commands: ['git credential-manager configure'],
        link: { label: 'Open download page', url: GCM_RELEASES },
      };
  }
}

// Every way for this situation, in the order the dialog lists them.
export function accessWays(situation: AccessSituation): AccessWay[] {
  const { host, provider } = situation;
  if (situation.ssh) {
    const register = provider.sshKeyStep(host);
    return [
      {
        title: 'SSH key',
        detail: 'Git uses the ssh of your shell. A key that works in the terminal works in Velto.',
        steps: [
          { title: 'Create a key', detail: 'Skip this if you have one.', commands: ['ssh-keygen -t ed25519 -C "you@example.com"'] },
          { title: register.title, detail: register.detail, commands: [register.command] },
          { title: 'Check', detail: 'Ssh greets you with your account name.', commands: [`ssh -T git@${host}`] },
        ],
      },
    ];
  }
  const helper = helperTool(situation.helpers);
  if (helper && provider.tool === helper) {
    return [
      {
        title: `Sign in with ${helper}`,
        detail: `${helper} is already git's credential helper for ${host}. Sign in once; git and Velto use it from then on.`,
        steps: [signInStep(helper, host)],
      },
    ];
  }
  const ways: AccessWay[] = [];
  if (!situation.machine) {
    const password = provider.takesPassword(host);
    const page = tokenPage(provider, situation.origin);
    ways.push({
      title: password ? 'Password or access token' : 'Access token',
      detail: "Nothing to install. Velto can remember it in your system's keychain.",
      steps: [
        {
          title: password ? 'Create a token, if the server takes no password' : 'Create a token',
          detail: `${provider.tokenHelp}.`,
          commands: [],
          ...(page ? { link: { label: 'Create a token', url: page } } : {}),
        },
        { title: 'Sign in', detail: 'Velto asks as soon as git needs it, for example on a fetch.', commands: [], signsIn: true },
      ],
    });
  }
  if (provider.tool) {
    const tool = provider.tool;
    ways.push({
      title: `${provider.label} CLI (${tool})`,
      detail: `Sign in once; ${tool} then serves git in the terminal and in Velto alike.`,
      steps: [
        installStep(tool, situation.platform),
        signInStep(tool, host),
        { title: "Make it git's credential helper", detail: `Git asks ${tool} for ${host} from now on.`, commands: [CLI_TOOLS[tool].setupCommand(host)] },
      ],
    });
  }
  if (provider.recommendsCredentialManager(host)) {
    ways.push({
      title: 'Git Credential Manager',
      detail:
        provider.id === 'other'
          ? "Asks for your username and password or token once, on the next push, and keeps them in your system's keychain."
          : `Signs in to ${provider.label} in the browser on the next push and keeps the token in your system's keychain.`,
      steps: [managerStep(situation.platform)],
    });
  }
  return ways;
}

export type AccessMain = { kind: 'machine'; machine: string } | { kind: 'browser' } | { kind: 'way'; way: AccessWay } | { kind: 'none' };

// The main section of the access dialog and the ways listed under "Other ways to sign in".
export function accessLayout(situation: AccessSituation): { main: AccessMain; others: AccessWay[] } {
  const ways = accessWays(situation);
  if (situation.machine && !situation.ssh) return { main: { kind: 'machine', machine: situation.machine }, others: ways };
  if (situation.origin && browserSignInFor(situation.provider, situation.origin)) return { main: { kind: 'browser' }, others: ways };
  if (ways.length === 0) return { main: { kind: 'none' }, others: [] };
  return { main: { kind: 'way', way: ways[0] }, others: ways.slice(1) };
}
