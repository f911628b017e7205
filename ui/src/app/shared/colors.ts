// Colour and duration helpers shared by panels and dialogs.

export const COLOR_NAMES = ['red', 'green', 'yellow', 'blue', 'magenta', 'cyan'] as const;

// An opacity percent as the two hexadecimal digits of an 8-digit colour.
export function getHexOpacity(percent: number | undefined | null): string | undefined {
  if (percent === undefined || percent === null || Number.isNaN(percent)) return undefined;
  const clamped = Math.min(100, Math.max(0, percent));
  return Math.round((clamped * 255) / 100)
    .toString(16)
    .toUpperCase()
    .padStart(2, '0');
}

function rgbOf(hex: string): [number, number, number] | undefined {
  const digits = expandHex(hex);
  if (!digits) return undefined;
  return [0, 2, 4].map((at) => parseInt(digits.slice(at, at + 2), 16)) as [number, number, number];
}

// Perceived brightness 0..1 of a colour given as hexadecimal digits.
export function getBrightness(hex: string): number {
  const rgb = rgbOf(hex);
  if (!rgb) return 0;
  const [r, g, b] = rgb;
  return (r * 299 + g * 587 + b * 114) / 1000 / 255;
}

export function isLight(hex: string): boolean {
  return getBrightness(hex) > 0.5;
}

// The colour name a text gets when none was chosen: the text's 32-bit hash picks one of six.
export function fromText(text: string): (typeof COLOR_NAMES)[number] {
  let hash = 0;
  for (let i = 0; i < text.length; i++) hash = (Math.imul(hash, 31) + text.charCodeAt(i)) | 0;
  return COLOR_NAMES[(hash >>> 0) % COLOR_NAMES.length];
}

// 3, 4, 6 or 8 hexadecimal digits (trimmed, an optional leading "#") as 6 or 8 digits; none when invalid.
export function expandHex(value: string): string | undefined {
  const digits = value.trim().replace(/^#/, '');
  if (!/^[0-9a-fA-F]+$/.test(digits)) return undefined;
  if (digits.length === 3 || digits.length === 4) return [...digits].map((digit) => digit + digit).join('');
  if (digits.length === 6 || digits.length === 8) return digits;
  return undefined;
}

export function cssColorOf(value: string): string | undefined {
  const digits = expandHex(value);
  return digits ? `#${digits}` : undefined;
}

// "1h 5m", "2s 300ms", "~1h 2m" when more parts were dropped, "" for nothing.
export function formatShortDuration(milliseconds: number | undefined | null): string {
  if (!milliseconds) return '';
  let rest = Math.round(milliseconds);
  const parts: string[] = [];
  for (const [size, suffix] of [
    [3_600_000, 'h'],
    [60_000, 'm'],
    [1000, 's'],
    [1, 'ms'],
  ] as const) {
    const count = Math.floor(rest / size);
    rest -= count * size;
    if (count > 0) parts.push(`${count}${suffix}`);
  }
  return parts.length > 2 ? `~${parts.slice(0, 2).join(' ')}` : parts.join(' ');
}
