// The OAuth clients that the core signs in with through the browser, as the git hosting providers read them.
//
// They are the deployer's build settings: whoever builds Velto registers a client with each service and gives
// its id to the build, and the core hands them over (`useOAuthClients`, before a sign-in starts). Without one,
// that service's browser sign-in still shows and the core reports the failure.

export interface OAuthClients {
  github: { clientId: string; clientSecret?: string };
  gitlab: { clientId: string };
  codeberg: { clientId: string };
}

export const OAUTH_CLIENTS: OAuthClients = {
  github: { clientId: '', clientSecret: '' },
  gitlab: { clientId: '' },
  codeberg: { clientId: '' },
};

export function useOAuthClients(clients: OAuthClients): void {
  OAUTH_CLIENTS.github = { clientId: clients.github.clientId, clientSecret: clients.github.clientSecret ?? '' };
  OAUTH_CLIENTS.gitlab = { clientId: clients.gitlab.clientId };
  OAUTH_CLIENTS.codeberg = { clientId: clients.codeberg.clientId };
}
