// How the autocompletion shows and inserts paths: relative forms, directory separators, shortened parent
// traversals, and the escapes of a path fragment typed on a command line. Pure functions over a context and its
// adapter.

import { PathAdapter } from './path-adapter';
import { ShellContext } from './shell-context';

function isPowerShell(context: ShellContext): boolean {
  return context.shellType === 'PowerShell';
}

function segmentsOf(path: string): string[] {
  return path.split('/').filter((segment) => segment !== '');
}

function trimmed(path: string): string {
  return path.replace(/\/+$/, '') || '/';
}

// The working directory in canonical form; "/" when it is empty or cannot be normalised.
export function normalizeCwd(directory: string, adapter: PathAdapter): string {
  if (!directory) return '/';
  try {
    return adapter.normalize(directory);
  } catch {
    return '/';
  }
}

// The first segment, or the first two below a virtual namespace ("//wsl/<distro>", "//unc/<server>").
function rootOf(path: string): string {
  const segments = segmentsOf(path);
  return path.startsWith('//') ? segments.slice(0, 2).join('/') : (segments[0] ?? '');
}

function isDrivePath(path: string): boolean {
  return !path.startsWith('//') && /^[A-Za-z]$/.test(segmentsOf(path)[0] ?? '');
}

// The target seen from the base; across drives or namespaces the target stays absolute.
export function toRelativePath(target: string, base: string): string {
  const to = trimmed(target);
  const from = trimmed(base);
  if (rootOf(to) !== rootOf(from)) {
    if (to.startsWith('//') || from.startsWith('//') || isDrivePath(to) || isDrivePath(from)) return target;
  }
  const toSegments = segmentsOf(to);
  const fromSegments = segmentsOf(from);
  let common = 0;
  while (common < toSegments.length && common < fromSegments.length && toSegments[common] === fromSegments[common]) {
    common++;
  }
  const parts = [...fromSegments.slice(common).map(() => '..'), ...toSegments.slice(common)];
  return parts.length ? parts.join('/') : '.';
}

export function isParentTraversalOnly(path: string): boolean {
  if (path === '.') return true;
  const segments = segmentsOf(path);
  return segments.length > 0 && segments.every((segment) => segment === '..');
}

// The shorter of the relative path (unless it only climbs) and the displayed path; the relative one on a tie.
export function toDisplayPath(path: string, cwd: string, adapter: PathAdapter): string {
  const relative = toRelativePath(path, cwd);
  const candidates: string[] = [];
  if (!isParentTraversalOnly(relative)) candidates.push(relative);
  const shown = adapter.render(path, { purpose: 'display' });
  if (shown !== undefined) candidates.push(shown);
  if (!candidates.length) return relative;
  return candidates.reduce((best, candidate) => (candidate.length < best.length ? candidate : best));
}

export function appendDirectorySeparator(path: string, context: ShellContext): string {
  const shown = isPowerShell(context) ? path.replace(/\//g, '\\') : path;
  if (shown.endsWith('/') || shown.endsWith('\\')) return shown;
  return shown + (isPowerShell(context) ? '\\' : '/');
}

// "../../x" reads ".../x"; a single "../" stays.
export function shortenParentTraversalDisplay(path: string, context: ShellContext): string {
  const separator = isPowerShell(context) ? '\\' : '/';
  const run = (isPowerShell(context) ? /^(?:\.\.[\\/]){2,}/ : /^(?:\.\.\/){2,}/).exec(path);
  return run ? `...${separator}${path.slice(run[0].length)}` : path;
}

// Characters escaped in a path inserted by the autocompletion: POSIX with a backslash (a "#" too, which would
// start a comment at the beginning of a word), PowerShell with a backquote.
const POSIX_ESCAPED = /[\\\s"'$`!*?|&;<>(){}[\]#]/g;
const POWERSHELL_ESCAPED = /[`\s"'$]/g;

export function escapePathForAutocompleteInsert(path: string, context: ShellContext): string {
  return isPowerShell(context)
    ? path.replace(POWERSHELL_ESCAPED, (char) => `\`${char}`)
    : path.replace(POSIX_ESCAPED, (char) => `\\${char}`);
}

function escapeCharOf(context: ShellContext): string {
  return isPowerShell(context) ? '`' : '\\';
}

export function unescapeAutocompletePathFragment(text: string, context: ShellContext): string {
  const escape = escapeCharOf(context);
  let out = '';
  for (let i = 0; i < text.length; i++) {
    if (text[i] === escape && i + 1 < text.length) out += text[++i];
    else out += text[i];
  }
  return out;
}

// The trimmed text split at unescaped white space; an escaped character belongs to its token without the
// escape, and a lone escape at the end is kept.
export function splitAutocompleteFragmentTokens(text: string, context: ShellContext): string[] {
  const escape = escapeCharOf(context);
  const source = text.trim();
  const tokens: string[] = [];
  let token = '';
  let open = false;
  for (let i = 0; i < source.length; i++) {
    const char = source[i];
    if (char === escape) {
      if (i + 1 < source.length) token += source[++i];
      else token += char;
      open = true;
    } else if (/\s/.test(char)) {
      if (open) tokens.push(token);
      token = '';
      open = false;
    } else {
      token += char;
      open = true;
    }
  }
  if (open) tokens.push(token);
  return tokens;
}
