// Where argument values come from: lines printed by a command (git remote, docker ps), git's branches, the
// files and directories of the terminal's machine, the scripts of a package.json. Each provider keeps a short
// cache so that typing does not run the same command or listing again; a command-list run under way is never
// waited for.
//
// Page thread; one instance of each per window.

import { contextKey } from '../shell-integration/shell-context';
import {
  appendDirectorySeparator,
  escapePathForAutocompleteInsert,
  isParentTraversalOnly,
  shortenParentTraversalDisplay,
  toDisplayPath,
  unescapeAutocompletePathFragment,
} from '../shell-integration/path-display';
import { CompletionBehavior, InputContext } from './suggestion';
import { ProviderBinding } from './spec-registry';
import { adapterFor, SessionAccess } from './session-access';

export interface ProviderItem {
  label: string;
  description?: string;
  insertText?: string;
  selectedPath?: string;
  completionBehavior?: CompletionBehavior;
}

export interface ProviderRequest {
  queryContext: InputContext;
  command: string;
  args: string[];
  binding: ProviderBinding;
  timeoutMs: number;
}

export interface Provider {
  readonly id: string;
  suggest(request: ProviderRequest): Promise<ProviderItem[]>;
}

const CACHE_ENTRIES = 32;

// Entries that expire, at most 32, the oldest inserted dropped first.
export class ExpiringCache<T> {
  private readonly entries = new Map<string, { value: T; expires: number }>();

  constructor(
    private readonly ttlMs: number,
    private readonly now: () => number = Date.now,
  ) {}

  get(key: string): T | undefined {
    const entry = this.entries.get(key);
    if (!entry) return undefined;
    if (entry.expires <= this.now()) {
      this.entries.delete(key);
      return undefined;
    }
    return entry.value;
  }

  set(key: string, value: T): void {
    this.entries.delete(key);
    while (this.entries.size >= CACHE_ENTRIES) this.entries.delete(this.entries.keys().next().value!);
    this.entries.set(key, { value, expires: this.now() + this.ttlMs });
  }
}

// What is being typed as the provider sees it: the cd fragment, else the last argument unless the cursor
// follows white space.
export function providerQuery(request: ProviderRequest, lower: boolean): string {
  const context = request.queryContext;
  let query: string;
  if (context.mode === 'cd') query = context.query;
  else if (/\s$/.test(context.textBeforeCursor)) query = '';
  else query = request.args[request.args.length - 1] ?? '';
  query = query.trim();
  return lower ? query.toLowerCase() : query;
}

function textParam(params: Record<string, unknown>, key: string): string | undefined {
  const value = params[key];
  return typeof value === 'string' && value.trim() !== '' ? value.trim() : undefined;
}

function integerParam(params: Record<string, unknown>, key: string): number | undefined {
  const value = params[key];
  return typeof value === 'number' && Number.isInteger(value) && value >= 0 ? value : undefined;
}

interface CommandListParams {
  program: string;
  args: string[];
  limit: number;
  labelField: number;
  descriptionField?: number;
  stripLabelPrefix?: string;
  itemLabel: string;
}

export function commandListParams(params: Record<string, unknown> | undefined): CommandListParams | undefined {
  const source = params ?? {};
  const program = textParam(source, 'program');
  if (!program) return undefined;
  const args = source['args'] ?? [];
  if (!Array.isArray(args)) return undefined;
  return {
    program,
    args: args.map(String),
    limit: integerParam(source, 'limit') ?? 100,
    labelField: integerParam(source, 'labelField') ?? 0,
    descriptionField: integerParam(source, 'descriptionField'),
    stripLabelPrefix: textParam(source, 'stripLabelPrefix'),
    itemLabel: textParam(source, 'itemLabel') ?? 'item',
  };
}

// Labels starting with the query first, then those containing it, in output order, up to the limit.
export function filterItems(items: readonly ProviderItem[], query: string, limit: number): ProviderItem[] {
  if (!query) return items.slice(0, limit);
  const out: ProviderItem[] = [];
  for (const item of items) {
    if (out.length >= limit) return out;
    if (item.label.toLowerCase().startsWith(query)) out.push(item);
  }
  for (const item of items) {
    if (out.length >= limit) return out;
    const label = item.label.toLowerCase();
    if (!label.startsWith(query) && label.includes(query)) out.push(item);
  }
  return out;
}

export function parseCommandOutput(stdout: string, params: CommandListParams): ProviderItem[] {
  const items: ProviderItem[] = [];
  for (const raw of stdout.split('\n')) {
    const line = raw.trim();
    if (!line) continue;
    const fields = line.split('\t');
    let label = (fields[params.labelField] ?? '').trim();
    if (!label) continue;
    if (params.stripLabelPrefix && label.startsWith(params.stripLabelPrefix)) {
      label = label.slice(params.stripLabelPrefix.length);
      if (!label) continue;
    }
    let description: string | undefined = params.itemLabel;
    if (params.descriptionField !== undefined) description = (fields[params.descriptionField] ?? '').trim() || undefined;
    items.push({ label, description });
  }
  return items;
}

export class CommandListProvider implements Provider {
  readonly id: string = 'command-list';
  private readonly cache: ExpiringCache<ProviderItem[]>;
  private readonly running = new Set<string>();

  constructor(
    private readonly access: Pick<SessionAccess, 'run'>,
    now: () => number = Date.now,
  ) {
    this.cache = new ExpiringCache(1500, now);
  }

  protected paramsOf(binding: ProviderBinding): CommandListParams | undefined {
    return commandListParams(binding.params);
  }

  async suggest(request: ProviderRequest): Promise<ProviderItem[]> {
    const params = this.paramsOf(request.binding);
    const context = request.queryContext;
    if (!params || !context.cwd) return [];
    const query = providerQuery(request, true);
    const key = JSON.stringify([
      context.cwd,
      contextKey(context.shellContext),
      params.program,
      params.args,
      params.labelField,
      params.descriptionField ?? null,
      params.stripLabelPrefix ?? null,
      params.itemLabel,
    ]);
    const cached = this.cache.get(key);
    if (cached) return filterItems(cached, query, params.limit);
    if (this.running.has(key)) return [];
    this.running.add(key);
    try {
      const result = await this.access.run({
        terminalId: context.terminalId,
        cwd: context.cwd,
        shellContext: context.shellContext,
        program: params.program,
        args: params.args,
        timeoutMs: request.timeoutMs,
      });
      if (result.exitCode !== 0) {
        const detail = [result.stderr, result.stdout].map((text) => text.trim()).find((text) => text !== '') ?? 'no output';
        throw new Error(
          `Command provider "${[params.program, ...params.args].join(' ')}" failed in "${context.cwd}" with exit code ${result.exitCode}: ${detail}`,
        );
      }
      const items = result.stdout.trim() ? parseCommandOutput(result.stdout, params) : [];
      this.cache.set(key, items);
      return filterItems(items, query, params.limit);
    } finally {
      this.running.delete(key);
    }
  }
}

const GIT_BRANCH_ARGS = ['for-each-ref', '--sort=-HEAD', '--sort=refname', '--format=%(refname:short)', 'refs/heads', 'refs/remotes'];

export class GitBranchesProvider extends CommandListProvider {
  override readonly id = 'git-branches';

  protected override paramsOf(binding: ProviderBinding): CommandListParams | undefined {
    return commandListParams({ ...binding.params, program: 'git', args: GIT_BRANCH_ARGS, itemLabel: 'git branch' });
  }
}

const FILESYSTEM_LIMIT = 200;

export class FilesystemProvider implements Provider {
  readonly id = 'filesystem';
  private readonly cache: ExpiringCache<ProviderItem[]>;

  constructor(
    private readonly access: Pick<SessionAccess, 'normalizePath' | 'resolvePath' | 'list'>,
    now: () => number = Date.now,
  ) {
    this.cache = new ExpiringCache(800, now);
  }

  async suggest(request: ProviderRequest): Promise<ProviderItem[]> {
    const context = request.queryContext;
    const shell = context.shellContext;
    const adapter = adapterFor(shell);
    if (!context.cwd || !adapter) return [];
    const cwd = this.access.normalizePath(context.cwd, shell);
    if (cwd === undefined) return [];
    const fragment = providerQuery(request, false);
    let directory: string | undefined = cwd;
    let prefix = '';
    if (fragment !== '') {
      let unescaped = unescapeAutocompletePathFragment(fragment, shell);
      if (shell.shellType === 'PowerShell') unescaped = unescaped.replace(/\\/g, '/');
      const slash = unescaped.lastIndexOf('/');
      if (unescaped.endsWith('/')) directory = this.access.resolvePath(cwd, unescaped, shell);
      else if (slash < 0) prefix = unescaped;
      else {
        directory = this.access.resolvePath(cwd, unescaped.slice(0, slash + 1), shell);
        prefix = unescaped.slice(slash + 1);
      }
    }
    if (directory === undefined) return [];
    const params = request.binding.params ?? {};
    const rawKinds = Array.isArray(params['kinds']) ? params['kinds'].filter((kind) => kind === 'file' || kind === 'directory') : [];
    const kinds: string[] = rawKinds.length > 0 ? rawKinds : ['file', 'directory'];
    const slash = params['appendSlashToDirectories'] === true;
    const carryOn = params['continueSuggestions'] === true;
    const key = [contextKey(shell).join('|'), directory, kinds.join(','), slash ? 'slash' : 'plain', carryOn ? 'continue' : 'final', prefix.toLowerCase()].join(
      '::',
    );
    const cached = this.cache.get(key);
    if (cached) return cached;
    const onlyDirectories = kinds.length === 1 && kinds[0] === 'directory';
    const onlyFiles = kinds.length === 1 && kinds[0] === 'file';
    const entries = await this.access.list(context.terminalId, directory, shell, {
      query: prefix.toLowerCase(),
      kind: onlyDirectories ? 'directory' : onlyFiles ? 'file' : undefined,
      limit: FILESYSTEM_LIMIT,
    });
    const named: { name: string; item: ProviderItem }[] = [];
    for (const entry of entries) {
      if (!kinds.includes(entry.isDirectory ? 'directory' : 'file')) continue;
      let display = toDisplayPath(entry.path, cwd, adapter);
      if (display === '.' || display === '..' || isParentTraversalOnly(display)) continue;
      if (entry.isDirectory && slash) display = appendDirectorySeparator(display, shell);
      named.push({
        name: entry.name,
        item: {
          label: shortenParentTraversalDisplay(display, shell),
          insertText: escapePathForAutocompleteInsert(display, shell),
          selectedPath: entry.path,
          completionBehavior: entry.isDirectory && carryOn ? 'continue' : 'final',
        },
      });
    }
    named.sort((a, b) => {
      const hidden = Number(a.name.startsWith('.')) - Number(b.name.startsWith('.'));
      return hidden !== 0 ? hidden : a.name.toLowerCase().localeCompare(b.name.toLowerCase());
    });
    const items = named.map((entry) => entry.item);
    this.cache.set(key, items);
    return items;
  }
}

export class NpmScriptsProvider implements Provider {
  readonly id = 'npm-scripts';
  private readonly cache: ExpiringCache<ProviderItem[]>;

  constructor(
    private readonly access: Pick<SessionAccess, 'normalizePath' | 'resolvePath' | 'readTextFile'>,
    now: () => number = Date.now,
  ) {
    this.cache = new ExpiringCache(1200, now);
  }

  async suggest(request: ProviderRequest): Promise<ProviderItem[]> {
    const context = request.queryContext;
    const shell = context.shellContext;
    if (!context.cwd) return [];
    const cwd = this.access.normalizePath(context.cwd, shell);
    const file = cwd === undefined ? undefined : this.access.resolvePath(cwd, 'package.json', shell);
    if (file === undefined) return [];
    const key = `${contextKey(shell).join('|')}::${file}`;
    const cached = this.cache.get(key);
    if (cached) return cached;
    try {
      const text = (await this.access.readTextFile(context.terminalId, file, shell)).replace(/^\uFEFF/, '');
      const scripts = (JSON.parse(text) as { scripts?: unknown }).scripts;
      const names = typeof scripts === 'object' && scripts !== null && !Array.isArray(scripts) ? Object.keys(scripts) : [];
      const items = names.map((label) => ({ label }));
      this.cache.set(key, items);
      return items;
    } catch {
      return [];
    }
  }
}
