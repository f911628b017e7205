// The interface's own ids: a prefix ("TE" terminal, "TB" tab, "TS" stack, "WS" workspace), the time in base 36,
// "-" and six random base-36 characters.

export type IdPrefix = 'TE' | 'TB' | 'TS' | 'WS' | 'ID';

export function newId(prefix: IdPrefix = 'ID', now: number = Date.now()): string {
  const random = Array.from(crypto.getRandomValues(new Uint8Array(6)), (byte) => (byte % 36).toString(36)).join('');
  return `${prefix}${now.toString(36)}-${random}`;
}

// `bytes` random bytes as lowercase hexadecimal digits, for tokens.
export function randomHex(bytes: number): string {
  return Array.from(crypto.getRandomValues(new Uint8Array(bytes)), (byte) => byte.toString(16).padStart(2, '0')).join('');
}
