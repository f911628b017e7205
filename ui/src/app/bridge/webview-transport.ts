// The transport of a page shown in a Velto window: the core injects `__veltoIpc` into the top frame before the
// page's own scripts run; it posts calls and opens the page's stream on the page's own origin. When the page's
// process offers a direct link to the core, the link carries the stream and the terminal's input instead.

import { CallMessage, CoreTransport } from './core-bridge';
import { LinkTransport, PageLink } from './link-transport';

// The kind of GL the web view draws with, as the window shell found it out.
export type GpuKind = 'hardware' | 'software' | 'none';

interface InjectedIpc {
  readonly label: string;
  readonly gpu?: GpuKind;
  // The application context's values for the page.
  readonly values?: { readonly avatarService?: string };
  post(message: CallMessage): Promise<string>;
  stream(page: string): Promise<Response>;
  readonly link?: PageLink;
}

declare global {
  interface Window {
    __veltoIpc?: InjectedIpc;
  }
}

export function webviewTransport(): CoreTransport {
  const injected = window.__veltoIpc;
  if (!injected) throw new Error('This page is not shown in a Velto window.');
  const post = (message: CallMessage) => injected.post(message);
  const openStream = async (page: string) => {
    const response = await injected.stream(page);
    if (!response.ok || !response.body) throw new Error(`The bridge stream was refused (${response.status}).`);
    return response.body;
  };
  if (injected.link) return new LinkTransport(injected.label, post, openStream, injected.link);
  return { label: injected.label, post, openStream };
}

// Outside a Velto window nothing is known of the GPU: the page then tries WebGL as it would on a GPU.
export function webviewGpu(): GpuKind | undefined {
  return typeof window === 'undefined' ? undefined : window.__veltoIpc?.gpu;
}

// The origin that the authors' pictures of the git history come from, as the application context names it.
export function pageAvatarService(fallback: string): string {
  const service = typeof window === 'undefined' ? undefined : window.__veltoIpc?.values?.avatarService;
  return service && /^https:\/\/[^/]+$/.test(service) ? service : fallback;
}
