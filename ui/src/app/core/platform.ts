// The operating system the window runs on, as far as the web view tells.

import { Platform } from './settings';

export function platformOf(userAgent: string = navigator.userAgent): Platform {
  const agent = userAgent.toLowerCase();
  if (agent.includes('mac')) return 'macos';
  if (agent.includes('win')) return 'windows';
  return 'linux';
}
