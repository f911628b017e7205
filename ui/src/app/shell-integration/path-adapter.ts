// Path adapters: every path a shell reports or a user picks becomes one canonical absolute form (the form the
// history stores and keys on), and turns back into the form the machine's file system, the shell's display or
// the command line needs.
//
// Canonical form: "/" and segments joined by "/", without empty, "." or ".." segments. A drive path is "/", the
// lower-case letter, "/" and the rest; the virtual namespaces begin with two slashes: "//wsl/<distro>/..." and
// "//unc/<server>/<share>/...".

import { isWslContext, ShellContext, ShellType } from './shell-context';

export type RenderPurpose = 'backend_fs' | 'display' | 'insert_arg';
// "never", "if-needed", and any other mode quotes always.
export type QuoteMode = 'never' | 'if-needed' | 'always';

export interface RenderOptions {
  purpose: RenderPurpose;
  quoteMode?: QuoteMode | string;
}

// C0 controls, DEL and C1 controls: typed into a terminal they are keys, not text.
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

// Backslashes as slashes; a leading pair of slashes kept; empty and "." segments dropped; ".." drops the
// segment before it, never climbing above the root.
export function canonicalize(path: string): string {
  const text = path.replace(/\\/g, '/');
  const virtual = text.startsWith('//');
  const segments: string[] = [];
  for (const segment of text.split('/')) {
    if (segment === '' || segment === '.') continue;
    if (segment === '..') segments.pop();
    else segments.push(segment);
  }
  return (virtual ? '//' : '/') + segments.join('/');
}

function withoutTrailingSlashes(path: string): string {
  return path.replace(/\/+$/, '');
}

// The Windows form of a canonical path, with backslashes; none for a path outside drives, shares and WSL.
export function windowsForm(canonical: string): string | undefined {
  const drive = /^\/([a-zA-Z])(?:\/(.*))?$/s.exec(canonical);
  if (drive) return `${drive[1].toUpperCase()}:\\${(drive[2] ?? '').replace(/\//g, '\\')}`;
  const share = /^\/\/unc\/([^/]+)\/([^/]+)(?:\/(.*))?$/s.exec(canonical);
  if (share) return `\\\\${share[1]}\\${share[2]}\\${(share[3] ?? '').replace(/\//g, '\\')}`;
  const wsl = /^\/\/wsl\/([^/]+)(?:\/(.*))?$/s.exec(canonical);
  if (wsl) return `\\\\wsl.localhost\\${wsl[1]}\\${(wsl[2] ?? '').replace(/\//g, '\\')}`;
  return undefined;
}

// The adapter of Bash and ZSH; the PowerShell adapter derives from it.
export class PathAdapter {
  constructor(readonly context: ShellContext) {}

  normalize(path: string): string {
    const text = path.trim();
    if (!text) throw new Error('Empty path');

    const drive = /^([a-zA-Z]):(?:[\\/](.*))?$/s.exec(text);
    if (drive) return canonicalize(`/${drive[1].toLowerCase()}/${drive[2] ?? ''}`);

    // The forward-slash form of the canonical share path reads as itself, so that normalising twice changes
    // nothing.
    if (/^\/\/unc\/[^/]+\/[^/]+/.test(text)) return canonicalize(text);
    const unc = /^(?:\\\\|\/\/)([^\\/]+)[\\/]([^\\/]+)(?:[\\/](.*))?$/s.exec(text);
    if (unc) {
      const [, server, share, rest = ''] = unc;
      const lower = server.toLowerCase();
      if (lower === 'wsl' || lower === 'wsl.localhost') return canonicalize(`//wsl/${share}/${rest}`);
      return canonicalize(`//unc/${server}/${share}/${rest}`);
    }

    // Windows drives as WSL mounts them; elsewhere /mnt/<letter> is an ordinary directory.
    if (isWslContext(this.context)) {
      const mount = /^\/mnt\/([a-zA-Z])\/(.*)$/s.exec(text);
      if (mount) return canonicalize(`/${mount[1].toLowerCase()}/${mount[2]}`);
    }

    const slashDrive = /^\/([a-zA-Z]):(?:\/(.*))?$/s.exec(text);
    if (slashDrive) return canonicalize(`/${slashDrive[1].toLowerCase()}/${slashDrive[2] ?? ''}`);

    if (text.startsWith('/')) {
      if (isWslContext(this.context)) {
        return canonicalize(`//wsl/${this.context.wslDistroName}/${text.replace(/^\/+/, '')}`);
      }
      return canonicalize(text);
    }
    throw new Error(`Unrecognized absolute path: ${path}`);
  }

  // The path for a purpose; nothing when it has no such form. Throws for a virtual path on a POSIX file system.
  render(path: string, options: RenderOptions): string | undefined {
    const canonical = canonicalize(path);
    if (options.purpose === 'backend_fs') {
      if (this.context.backendOs === 'windows') return windowsForm(canonical);
      if (canonical.startsWith('//')) {
        throw new Error(`Virtual namespace cannot be used as posix backend path: ${canonical}`);
      }
      return canonical;
    }
    const view = this.toShellView(canonical);
    if (view === undefined || options.purpose !== 'insert_arg') return view;
    const mode = options.quoteMode ?? 'if-needed';
    if (mode === 'never') return view;
    if (mode === 'if-needed' && !this.needsQuoting(view)) return view;
    return this.applyQuoting(view);
  }

  parentOf(path: string): string | undefined {
    const text = withoutTrailingSlashes(path);
    if (!text) return undefined;
    const last = text.lastIndexOf('/');
    if (last < 0) return undefined;
    return last === 0 ? '/' : text.slice(0, last);
  }

  basenameOf(path: string): string {
    const text = withoutTrailingSlashes(path);
    if (!text) return '/';
    return text.slice(text.lastIndexOf('/') + 1);
  }

  depthOf(path: string): number {
    const text = withoutTrailingSlashes(path);
    if (!text) return 0;
    return text.split('/').filter((segment) => segment !== '').length;
  }

  // What the shell itself calls the path. In WSL, the distribution's own files lose their prefix and Windows
  // drives are where WSL mounts them.
  toShellView(canonical: string): string | undefined {
    if (!isWslContext(this.context)) return canonical;
    const own = `//wsl/${this.context.wslDistroName}`;
    if (canonical === own || canonical.startsWith(`${own}/`)) return `/${canonical.slice(own.length + 1)}`;
    const drive = /^\/([a-z])(\/.*)?$/s.exec(canonical);
    if (drive) return `/mnt/${drive[1]}${drive[2] ?? ''}`;
    return canonical;
  }

  // Whether the text would not stay one plain word: anything outside letters, digits and "_./,:@%+-" counts,
  // so that separators, globs, expansions, comments ("#"), a tilde and an "=" all stay text.
  needsQuoting(text: string): boolean {
    return text === '' || /[^A-Za-z0-9_./,:@%+\-\u00a0-\uffff]/u.test(text) || CONTROL.test(text);
  }

  // Single quotes, each quote inside written as '\''; a text with control characters takes the $'...' form
  // with escapes, so that no byte of it is typed into the terminal as a key.
  applyQuoting(text: string): string {
    if (!CONTROL.test(text)) return `'${text.replace(/'/g, "'\\''")}'`;
    let out = "$'";
    for (const char of text) {
      if (char === '\\' || char === "'") out += `\\${char}`;
      else if (char === '\n') out += '\\n';
      else if (CONTROL.test(char)) {
        for (const byte of new TextEncoder().encode(char)) out += `\\x${byte.toString(16).padStart(2, '0')}`;
      } else out += char;
    }
    return `${out}'`;
  }
}

// PowerShell's single-quoted texts end at any of these quotes, so each one inside is doubled.
const POWERSHELL_QUOTES = /['\u2018\u2019\u201a\u201b]/g;

export class PowerShellPathAdapter extends PathAdapter {
  // PowerShell always shows and takes the Windows form.
  override toShellView(canonical: string): string | undefined {
    return windowsForm(canonical);
  }

  // Anything outside ASCII letters, digits and "_\/.:+-", and a leading dash (a parameter name), counts.
  override needsQuoting(text: string): boolean {
    return text === '' || /[^A-Za-z0-9_\\/.:+\-]/.test(text) || text.startsWith('-');
  }

  // A Windows path holds no control characters; one that does cannot be typed in as text.
  override applyQuoting(text: string): string {
    if (CONTROL.test(text)) throw new Error(`Path holds control characters: ${JSON.stringify(text)}`);
    return `'${text.replace(POWERSHELL_QUOTES, (quote) => quote + quote)}'`;
  }
}

const ADAPTER_TYPES: readonly { shellType: ShellType; create: (context: ShellContext) => PathAdapter }[] = [
  { shellType: 'Bash', create: (context) => new PathAdapter(context) },
  { shellType: 'ZSH', create: (context) => new PathAdapter(context) },
  { shellType: 'PowerShell', create: (context) => new PowerShellPathAdapter(context) },
];

// The adapter of a context's shell; an unknown shell type throws.
export function createPathAdapter(context: ShellContext): PathAdapter {
  const entry = ADAPTER_TYPES.find((candidate) => candidate.shellType === context.shellType);
  if (!entry) throw new Error(`Unsupported shell type: ${String(context.shellType)}`);
  return entry.create(context);
}
