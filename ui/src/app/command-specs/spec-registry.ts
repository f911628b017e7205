// The command descriptions that ship with the interface: the manifest of command names and one JSON file per
// command (stored gzip-compressed beside its name, "<file>.gz"), fetched when first needed and compiled once into a tree of subcommands and options. Concurrent
// requests for one command share one fetch; a failed fetch is not remembered, so a later request tries again.
//
// Page thread; one registry per window.

import { ShellType } from '../shell-integration/shell-context';

export const SPEC_BASE_URL = '/command-specs';

export interface ManifestEntry {
  name: string;
  file: string;
  description?: string;
  shells?: ShellType[];
  excludeShells?: ShellType[];
}

export interface SpecConstraints {
  shells?: ShellType[];
  excludeShells?: ShellType[];
  description?: string;
}

export interface ProviderWhen {
  minArgs?: number;
  maxArgs?: number;
  firstArgIn?: string[];
  argsRegex?: string;
}

export interface ProviderBinding {
  providerId: string;
  source?: string;
  baseScore?: number;
  params?: Record<string, unknown>;
  when?: ProviderWhen;
}

export interface PreparedOption {
  names: string[];
  primary: string;
  description?: string;
  argCount: number;
  providers: ProviderBinding[];
  isRepeatable: boolean;
}

export interface PreparedNode {
  names: string[];
  primary: string;
  description?: string;
  argCount: number;
  providers: ProviderBinding[];
  subcommands: PreparedNode[];
  options: PreparedOption[];
  subcommandByAlias: Map<string, PreparedNode>;
  optionByAlias: Map<string, PreparedOption>;
}

export interface PreparedSpec {
  name: string;
  root: PreparedNode;
  globalProviders: ProviderBinding[];
  shells?: ShellType[];
  excludeShells?: ShellType[];
}

export type FetchJson = (url: string) => Promise<unknown>;

// A ".gz" file is inflated on the way: the spec files ship gzip-compressed, which keeps the executable's embedded
// assets an eighth of their plain size, and the web view inflates them natively.
export const fetchJson: FetchJson = async (url) => {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url}: ${response.status}`);
  if (!url.endsWith('.gz')) return response.json();
  if (!response.body) throw new Error(`${url}: empty answer`);
  return new Response(response.body.pipeThrough(new DecompressionStream('gzip'))).json();
};

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);
const text = (value: unknown): string | undefined => (typeof value === 'string' && value.trim() !== '' ? value : undefined);
const SHELLS: readonly ShellType[] = ['Bash', 'ZSH', 'PowerShell'];

function shellList(value: unknown): ShellType[] | undefined {
  return Array.isArray(value) ? value.filter((shell): shell is ShellType => SHELLS.includes(shell as ShellType)) : undefined;
}

export function isAllowedInShell(constraints: SpecConstraints | undefined, shellType: ShellType): boolean {
  if (!constraints) return true;
  if (constraints.shells && constraints.shells.length > 0 && !constraints.shells.includes(shellType)) return false;
  return !(constraints.excludeShells ?? []).includes(shellType);
}

// The manifest's usable entries; a later entry with the same name replaces an earlier one.
export function readManifest(value: unknown): Map<string, ManifestEntry> {
  const entries = new Map<string, ManifestEntry>();
  if (!Array.isArray(value)) return entries;
  for (const row of value) {
    if (!isRecord(row)) continue;
    const name = text(row['name'])?.trim();
    const file = text(row['file'])?.trim();
    if (!name || !file) continue;
    entries.set(name, {
      name,
      file,
      description: text(row['description']),
      shells: shellList(row['shells']),
      excludeShells: shellList(row['excludeShells']),
    });
  }
  return entries;
}

// The first non-blank, trimmed, distinct name is the primary one.
function namesOf(value: unknown): string[] {
  const list = Array.isArray(value) ? value : [value];
  const names: string[] = [];
  for (const entry of list) {
    const name = text(entry)?.trim();
    if (name && !names.includes(name)) names.push(name);
  }
  return names;
}

function argsOf(value: unknown): Record<string, unknown>[] {
  if (value === undefined || value === null) return [];
  const list = Array.isArray(value) ? value : [value];
  return list.map((arg) => (isRecord(arg) ? arg : {}));
}

function describe(description: unknown, args: Record<string, unknown>[]): string | undefined {
  const own = text(description);
  if (own) return own;
  const argName = text(args[0]?.['name']);
  return argName ? `arg: ${argName}` : undefined;
}

function number(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

function bindingsOf(value: unknown): ProviderBinding[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((row): ProviderBinding[] => {
    if (!isRecord(row)) return [];
    const providerId = text(row['providerId']);
    if (!providerId) return [];
    const when = isRecord(row['when']) ? row['when'] : undefined;
    return [
      {
        providerId,
        source: text(row['source']),
        baseScore: number(row['baseScore']),
        params: isRecord(row['params']) ? row['params'] : undefined,
        when: when && {
          minArgs: number(when['minArgs']),
          maxArgs: number(when['maxArgs']),
          firstArgIn: Array.isArray(when['firstArgIn']) ? when['firstArgIn'].filter((entry): entry is string => typeof entry === 'string') : undefined,
          argsRegex: text(when['argsRegex']),
        },
      },
    ];
  });
}

function prepareOption(value: unknown): PreparedOption | undefined {
  const row = isRecord(value) ? value : { name: value };
  const names = namesOf(row['name']);
  if (names.length === 0) return undefined;
  const args = argsOf(row['args']);
  return {
    names,
    primary: names[0],
    description: describe(row['description'], args),
    argCount: args.length,
    providers: bindingsOf(row['providers']),
    isRepeatable: row['isRepeatable'] === true,
  };
}

function prepareNode(row: Record<string, unknown>, primary?: string): PreparedNode | undefined {
  const names = primary ? [primary] : namesOf(row['name']);
  if (names.length === 0) return undefined;
  const args = argsOf(row['args']);
  const subcommands = (Array.isArray(row['subcommands']) ? row['subcommands'] : [])
    .map((entry) => prepareNode(isRecord(entry) ? entry : { name: entry }))
    .filter((node): node is PreparedNode => node !== undefined);
  const options = (Array.isArray(row['options']) ? row['options'] : []).map(prepareOption).filter((option): option is PreparedOption => option !== undefined);
  const subcommandByAlias = new Map<string, PreparedNode>();
  for (const node of subcommands)
    for (const name of node.names) if (!subcommandByAlias.has(name.toLowerCase())) subcommandByAlias.set(name.toLowerCase(), node);
  const optionByAlias = new Map<string, PreparedOption>();
  for (const option of options) for (const name of option.names) if (!optionByAlias.has(name.toLowerCase())) optionByAlias.set(name.toLowerCase(), option);
  return {
    names,
    primary: names[0],
    description: describe(row['description'], args),
    argCount: args.length,
    providers: bindingsOf(row['providers']),
    subcommands,
    options,
    subcommandByAlias,
    optionByAlias,
  };
}

// A spec file's tree, or nothing when it is no object with a name.
export function prepareSpec(value: unknown): PreparedSpec | undefined {
  if (!isRecord(value)) return undefined;
  const name = namesOf(value['name'])[0];
  if (!name) return undefined;
  const root = prepareNode({ ...value, providers: undefined }, '__root__')!;
  return {
    name,
    root,
    globalProviders: bindingsOf(value['providers']),
    shells: shellList(value['shells']),
    excludeShells: shellList(value['excludeShells']),
  };
}

export class SpecRegistry {
  private manifest?: Promise<Map<string, ManifestEntry>>;
  private readonly specs = new Map<string, PreparedSpec>();
  private readonly loading = new Map<string, Promise<PreparedSpec | undefined>>();

  constructor(
    private readonly fetch: FetchJson = fetchJson,
    private readonly baseUrl = SPEC_BASE_URL,
  ) {}

  // Fetched once; a manifest that cannot be fetched counts as empty.
  private entries(): Promise<Map<string, ManifestEntry>> {
    this.manifest ??= this.fetch(`${this.baseUrl}/manifest.json`).then(readManifest, () => new Map());
    return this.manifest;
  }

  async commandNames(): Promise<string[]> {
    return [...(await this.entries()).keys()];
  }

  async getConstraints(name: string): Promise<SpecConstraints | undefined> {
    const entry = (await this.entries()).get(name);
    return entry && { shells: entry.shells, excludeShells: entry.excludeShells, description: entry.description };
  }

  get(name: string): Promise<PreparedSpec | undefined> {
    const cached = this.specs.get(name);
    if (cached) return Promise.resolve(cached);
    const running = this.loading.get(name);
    if (running) return running;
    const load = this.load(name).finally(() => this.loading.delete(name));
    this.loading.set(name, load);
    return load;
  }

  private async load(name: string): Promise<PreparedSpec | undefined> {
    try {
      const entry = (await this.entries()).get(name);
      // The file name comes from our own manifest; anything that would leave the commands folder is refused.
      if (!entry || !/^[\w.+-]+\.json$/.test(entry.file)) return undefined;
      const spec = prepareSpec(await this.fetch(`${this.baseUrl}/commands/${entry.file}.gz`));
      if (spec) this.specs.set(name, spec);
      return spec;
    } catch {
      return undefined;
    }
  }
}
