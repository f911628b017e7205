// The transport of a page shown in a Velto window: the core injects `__veltoIpc` into the top frame before the
// page's own scripts run; it posts calls and opens the page's stream on the page's own origin.

import { CallMessage, CoreTransport } from './core-bridge';

interface InjectedIpc {
  readonly label: string;
  // The application context's values for the page.
  readonly values?: { readonly avatarService?: string };
  post(message: CallMessage): Promise<string>;
  stream(page: string): Promise<Response>;
}

declare global {
  interface Window {
    __veltoIpc?: InjectedIpc;
  }
}

export function webviewTransport(): CoreTransport {
  const injected = window.__veltoIpc;
  if (!injected) throw new Error('This page is not shown in a Velto window.');
  return {
    label: injected.label,
    post: (message) => injected.post(message),
    openStream: async (page) => {
      const response = await injected.stream(page);
      if (!response.ok || !response.body) throw new Error(`The bridge stream was refused (${response.status}).`);
      return response.body;
    },
  };
}

// The origin that the authors' pictures of the git history come from, as the application context names it.
export function pageAvatarService(fallback: string): string {
  const service = typeof window === 'undefined' ? undefined : window.__veltoIpc?.values?.avatarService;
  return service && /^https:\/\/[^/]+$/.test(service) ? service : fallback;
}
