// Files and command runs on a terminal's machine as the completion's providers need them. Every path that comes
// from the command line goes through the context's path adapter before it reaches the core: it is normalised to
// the canonical form and rendered for the machine's file system, or refused.
//
// Page thread; one instance per window.

import { isHostError } from '../bridge/host-error';
import { DirEntry } from '../core/services/session-services';
import { randomHex } from '../core/ids';
import { createPathAdapter, PathAdapter } from '../shell-integration/path-adapter';
import { ShellContext } from '../shell-integration/shell-context';

export interface FilesPort {
  listDir(terminalId: string, path: string, query: string, kind: 'directory' | 'file' | null): Promise<DirEntry[]>;
  readTextFile(terminalId: string, path: string, maxBytes?: number): Promise<{ content: string; truncated: boolean }>;
}

export interface RunnerPort {
  execute(request: {
    terminalId: string;
    program: string;
    args: string[];
    cwd: string;
    promptSession: string;
    answers: ('prompt' | 'credential' | 'credential_rejected')[];
    timeoutMs?: number;
  }): Promise<{ stdout: string; stderr: string; exitCode: number | null }>;
}

export interface ListedEntry {
  name: string;
  // Canonical.
  path: string;
  isDirectory: boolean;
}

export interface RunResult {
  exitCode: number;
  stdout: string;
  stderr: string;
}

const ABSOLUTE = /^(?:\/|[A-Za-z]:|\\\\)/;
const NPM_FILE_MAX_BYTES = 1024 * 1024;

export function adapterFor(context: ShellContext): PathAdapter | undefined {
  try {
    return createPathAdapter(context);
  } catch {
    return undefined;
  }
}

export class SessionAccess {
  constructor(
    private readonly files: FilesPort,
    private readonly runner: RunnerPort,
  ) {}

  normalizePath(directory: string, context: ShellContext): string | undefined {
    try {
      return adapterFor(context)?.normalize(directory);
    } catch {
      return undefined;
    }
  }

  // The text seen from the base directory (both canonical afterwards); nothing when it cannot be resolved.
  resolvePath(base: string, text: string, context: ShellContext): string | undefined {
    const adapter = adapterFor(context);
    if (!adapter) return undefined;
    try {
      if (ABSOLUTE.test(text)) return adapter.normalize(text);
      const rendered = adapter.render(base, { purpose: 'backend_fs' });
      if (rendered === undefined) return undefined;
      const separator = rendered.includes('\\') ? '\\' : '/';
      return adapter.normalize(`${rendered.replace(/[\\/]+$/, '')}${separator}${text}`);
    } catch {
      return undefined;
    }
  }

  private rendered(path: string, context: ShellContext): string | undefined {
    try {
      return adapterFor(context)?.render(path, { purpose: 'backend_fs' });
    } catch {
      return undefined;
    }
  }

  async list(
    terminalId: string,
    directory: string,
    context: ShellContext,
    options: { query?: string; kind?: 'directory' | 'file'; limit: number },
  ): Promise<ListedEntry[]> {
    const adapter = adapterFor(context);
    const rendered = this.rendered(directory, context);
    if (!adapter || rendered === undefined) return [];
    const query = (options.query ?? '').trim().toLowerCase();
    const entries = await this.files.listDir(terminalId, rendered, query, options.kind ?? null);
    const separator = rendered.includes('\\') ? '\\' : '/';
    const listed: ListedEntry[] = [];
    for (const entry of entries) {
      if (!entry.isDirectory && !entry.isFile) continue;
      try {
        listed.push({
          name: entry.name,
          path: adapter.normalize(`${rendered.replace(/[\\/]+$/, '')}${separator}${entry.name}`),
          isDirectory: entry.isDirectory,
        });
      } catch {
        // A name that makes no path of this machine is left out.
      }
    }
    if (!query) return listed.slice(0, options.limit);
    const starting = listed.filter((entry) => entry.name.toLowerCase().startsWith(query));
    const others = listed.filter((entry) => !entry.name.toLowerCase().startsWith(query));
    return [...starting, ...others].slice(0, options.limit);
  }

  async readTextFile(terminalId: string, path: string, context: ShellContext): Promise<string> {
    const rendered = this.rendered(path, context);
    if (rendered === undefined) throw new Error(`Unable to render filesystem path '${path}'.`);
    return (await this.files.readTextFile(terminalId, rendered, NPM_FILE_MAX_BYTES)).content;
  }

  async run(request: { terminalId: string; cwd: string; shellContext: ShellContext; program: string; args: string[]; timeoutMs: number }): Promise<RunResult> {
    const cwd = this.rendered(request.cwd, request.shellContext);
    if (cwd === undefined) throw new Error(`Unable to render filesystem path '${request.cwd}'.`);
    try {
      const result = await this.runner.execute({
        terminalId: request.terminalId,
        program: request.program,
        args: request.args,
        cwd,
        promptSession: randomHex(16),
        answers: [],
        timeoutMs: request.timeoutMs,
      });
      return { exitCode: result.exitCode ?? 1, stdout: result.stdout, stderr: result.stderr };
    } catch (error: unknown) {
      if (isHostError(error, 'io')) return { exitCode: 1, stdout: '', stderr: error.message };
      throw error;
    }
  }
}
