// Links in a terminal's output: web addresses and paths found in the text of a logical line, and how a path
// the user points at becomes a path of the terminal's file system (relative ones joined to the working
// directory). Pure functions; the link handler puts them on the widget.

import { PathAdapter } from '../shell-integration/path-adapter';

export interface FoundLink {
  kind: 'url' | 'path';
  text: string;
  // [start, end) in the line's text.
  start: number;
  end: number;
}

// An address runs to white space, "<", ">", a quote or a backquote; brackets and punctuation inside it stay, as
// in https://en.wikipedia.org/wiki/Foo_(bar).
const URL = /https?:\/\/[^\s<>"'`]+/g;
// Text with white space between matching quotes, the quotes not touching letters, digits or "_".
const QUOTED = /(?<![\w])(["'`])([^"'`\n]*\s[^"'`\n]*)\1(?![\w])/g;
const PATH_START = /^(?:[A-Za-z]:[\\/]|\\\\|\/|\.\.?[\\/]|~[\\/])/;
// Drive paths, UNC paths, paths from a slash, from "./" or "../", and words joined by slashes or backslashes.
const UNQUOTED = /(?:[A-Za-z]:[\\/]|\\\\|\.\.?[\\/]|~[\\/]|\/)[^\s"'`<>|]*|[^\s"'`<>|\\/]+(?:[\\/][^\s"'`<>|\\/]+)+[\\/]?/g;
const LEADING = /^['"`([]+/;
const TRAILING = /[.,;:!?'"`)\]]+$/;
const POSITION = /(?::\d+(?::\d+)?|\(\d+(?:,\s*\d+)?\))$/;
const POSITION_THEN_PUNCTUATION = /(?::\d+(?::\d+)?|\(\d+(?:,\s*\d+)?\))[.,;:!?'"`)\]]*$/;

function trimPath(text: string, start: number): { text: string; start: number } | undefined {
  let value = text;
  let from = start;
  const leading = LEADING.exec(value);
  if (leading) {
    value = value.slice(leading[0].length);
    from += leading[0].length;
  }
  value = value.replace(POSITION_THEN_PUNCTUATION, '');
  value = value.replace(TRAILING, '');
  value = value.replace(POSITION, '');
  value = value.replace(TRAILING, '');
  // A lone slash or a run of dots is no path.
  if (!value || /^[./\\~]+$/.test(value)) return undefined;
  return { text: value, start: from };
}

// The web addresses and paths of a line, in order; paths that overlap an address, or that `resolves` turns
// down, are dropped.
export function findLinks(line: string, resolves: (path: string) => boolean = () => true): FoundLink[] {
  const links: FoundLink[] = [];
  for (const match of line.matchAll(URL)) {
    links.push({ kind: 'url', text: match[0], start: match.index, end: match.index + match[0].length });
  }
  const overlaps = (start: number, end: number) => links.some((link) => start < link.end && end > link.start);
  const paths: FoundLink[] = [];
  for (const match of line.matchAll(QUOTED)) {
    const inner = match[2];
    if (!PATH_START.test(inner)) continue;
    const start = match.index;
    const end = start + match[0].length;
    if (overlaps(start, end) || !resolves(match[0])) continue;
    paths.push({ kind: 'path', text: match[0], start, end });
  }
  for (const match of line.matchAll(UNQUOTED)) {
    const trimmed = trimPath(match[0], match.index);
    if (!trimmed) continue;
    const end = trimmed.start + trimmed.text.length;
    if (overlaps(trimmed.start, end) || paths.some((path) => trimmed.start < path.end && end > path.start)) continue;
    if (!resolves(trimmed.text)) continue;
    paths.push({ kind: 'path', text: trimmed.text, start: trimmed.start, end });
  }
  return [...links, ...paths].sort((a, b) => a.start - b.start);
}

function stripQuotes(text: string): string {
  const match = /^(["'`])(.*)\1$/s.exec(text);
  return match ? match[2] : text;
}

// Joins a relative path to a directory: "." parts dropped, ".." removing the part before it, two leading
// slashes kept.
export function joinPath(directory: string, relative: string): string {
  const virtual = directory.startsWith('//');
  const parts = directory.split('/').filter((part) => part !== '');
  for (const part of relative.replace(/\\/g, '/').split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') parts.pop();
    else parts.push(part);
  }
  return (virtual ? '//' : '/') + parts.join('/');
}

export interface PathContext {
  adapter?: PathAdapter;
  // The canonical working directory.
  cwd?: string;
  // The user's home directory, canonical, for "~/".
  home?: string;
  // A terminal on another machine: its paths are not this machine's.
  isRemote: boolean;
}

// The path of the terminal's file system that a text in its output names; nothing when it names none.
export function resolvePath(text: string, context: PathContext): string | undefined {
  const { adapter } = context;
  if (context.isRemote || !adapter) return undefined;
  const path = stripQuotes(text.trim());
  try {
    if (/^(?:[A-Za-z]:(?:[\\/]|$)|\\\\|\/\/|\/(?!\/))/.test(path)) {
      return adapter.render(adapter.normalize(path), { purpose: 'backend_fs' });
    }
    const relative = /^(?:\.\.?[\\/]|~[\\/])/.test(path) || (/[\\/]/.test(path) && !/^(?:[A-Za-z][\w+.-]*:|\/\/|\\\\|\/)/.test(path));
    if (!relative) return undefined;
    let base = context.cwd;
    let rest = path;
    if (/^~[\\/]/.test(path)) {
      base = context.home;
      rest = path.slice(2);
    }
    if (!base) return undefined;
    return adapter.render(adapter.normalize(joinPath(base, rest)), { purpose: 'backend_fs' });
  } catch {
    return undefined;
  }
}

// A link that a program emitted (OSC 8) opens when it is a web or mail address, or a file of this machine.
export type HyperlinkTarget = { kind: 'url'; url: string } | { kind: 'file'; path: string } | { kind: 'none' };

export function hyperlinkTarget(uri: string, localHostName: string): HyperlinkTarget {
  let url: URL;
  try {
    url = new globalThis.URL(uri);
  } catch {
    return { kind: 'none' };
  }
  if (url.protocol === 'http:' || url.protocol === 'https:' || url.protocol === 'mailto:') return { kind: 'url', url: uri };
  if (url.protocol !== 'file:') return { kind: 'none' };
  const host = url.hostname.toLowerCase();
  if (host !== '' && host !== 'localhost' && host !== localHostName.toLowerCase()) return { kind: 'none' };
  let path: string;
  try {
    path = decodeURIComponent(url.pathname);
  } catch {
    return { kind: 'none' };
  }
  // "/C:/x" names the drive path "C:/x".
  if (/^\/[A-Za-z]:/.test(path)) path = path.slice(1);
  return { kind: 'file', path };
}

// "claude --resume 0123abcd": a program name, a resume word and a session id.
const RESUME = /\b[A-Za-z][\w-]*\s+(?:resume|--resume|-r)\s+[A-Za-z0-9][\w-]{7,}/gi;

export function findResumeCommands(line: string): FoundLink[] {
  return [...line.matchAll(RESUME)].map((match) => ({
    kind: 'url' as const,
    text: match[0],
    start: match.index,
    end: match.index + match[0].length,
  }));
}
