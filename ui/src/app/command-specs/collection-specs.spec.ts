// Completion over real specs of the shipped collection, converted here by the build's own conversion, with the
// providers reading a real scratch folder and running the machine's real git.
import { convertSpec } from '../../../scripts/command-spec-conversion.mjs';
import { AutocompleteService } from '../completion/autocomplete-service';
import { DropdownCoordinator } from '../completion/dropdown-coordinator';
import { HistoryCommandSuggestor } from '../completion/history-suggestors';
import { LocalChoice } from '../completion/local-choice';
import { FILTER_MODES, FilterMode } from '../completion/suggestion-list';
import { FakeCompletionTerminal, memoryStorage } from '../completion/testing-terminal';
import { CommandMatch } from '../history/command-history-repository';
import { builtin, gitAvailable, gitOk, GIT_ENV, removeFolder, scratchFolder, writeFile } from '../git/runs/testing/real-git';
import { ShellContext } from '../shell-integration/shell-context';
import { CommandListProvider, FilesystemProvider, GitBranchesProvider, NpmScriptsProvider } from './providers';
import { SessionAccess } from './session-access';
import { ProviderIssue, SpecSuggestor } from './spec-suggestor';
import { SpecRegistry } from './spec-registry';
import { makeInputContext } from './suggestion';

const bash: ShellContext = { shellType: 'Bash', backendOs: 'linux' };
const COMMANDS = ['git', 'tar', 'npm', 'cd'];

interface ModuleNodes {
  fs: {
    readdirSync(path: string, options: object): { name: string; isDirectory(): boolean; isFile(): boolean }[];
    readFileSync(path: string, encoding: string): string;
    existsSync(path: string): boolean;
  };
  path: { join(...parts: string[]): string };
}
const node = <K extends keyof ModuleNodes>(name: K) => builtin(name as never) as unknown as ModuleNodes[K];

// The collection's compiled modules as the build script imports them (the package exports none of them by path).
async function collectionSpec(name: string): Promise<unknown> {
  const process = (globalThis as unknown as { process: { cwd(): string } }).process;
  const file = node('path').join(process.cwd(), 'node_modules', '@withfig', 'autocomplete', 'build', `${name}.js`);
  if (!node('fs').existsSync(file)) throw new Error(`${file} is missing: install the web interface's packages`);
  return ((await import(/* @vite-ignore */ `file://${file}`)) as { default: unknown }).default;
}

let converted: Record<string, unknown>;
let folder: string;

beforeAll(async () => {
  converted = {};
  for (const name of COMMANDS) converted[name] = await convertSpec(await collectionSpec(name), { command: name, load: collectionSpec });
  folder = scratchFolder();
  for (const dir of ['src', 'docs', '.cache']) builtin('fs')!.mkdirSync(`${folder}/${dir}`, {});
  writeFile(`${folder}/package.json`, JSON.stringify({ scripts: { build: 'ng build', 'test:unit': 'vitest', lint: 'eslint' } }));
  writeFile(`${folder}/notes.txt`, 'x');
  if (gitAvailable()) {
    gitOk(folder, ['init', '-q', '-b', 'main']);
    gitOk(folder, ['commit', '-q', '--allow-empty', '-m', 'first']);
    gitOk(folder, ['branch', 'feature/login']);
    gitOk(folder, ['branch', 'fix-typo']);
    gitOk(folder, ['remote', 'add', 'upstream', folder]);
  }
});

afterAll(() => removeFolder(folder));

// The terminal's machine is this one: listings and files from the real folder, programs run for real.
function realAccess(runs: string[]): SessionAccess {
  return new SessionAccess(
    {
      listDir: async (_id, path, _query, kind) =>
        node('fs')
          .readdirSync(path, { withFileTypes: true })
          .map((entry) => ({ name: entry.name, isDirectory: entry.isDirectory(), isFile: entry.isFile() }))
          .filter((entry) => (kind !== 'directory' || entry.isDirectory) && (kind !== 'file' || entry.isFile)),
      readTextFile: async (_id, path) => ({ content: node('fs').readFileSync(path, 'utf8'), truncated: false }),
    },
    {
      execute: async (request) => {
        runs.push([request.program, ...request.args].join(' '));
        const spawned = builtin('child_process')!.spawnSync(request.program, request.args, {
          cwd: request.cwd,
          encoding: 'utf8',
          env: GIT_ENV,
          timeout: 20000,
        });
        return { stdout: spawned.stdout ?? '', stderr: spawned.stderr ?? '', exitCode: spawned.status };
      },
    },
  );
}

function specSuggestor(runs: string[] = [], issues: ProviderIssue[] = []): SpecSuggestor {
  const manifest = COMMANDS.map((name) => ({ name, file: `${name}.json` }));
  return new SpecSuggestor({
    registry: new SpecRegistry(async (url) => {
      if (url.endsWith('/manifest.json')) return manifest;
      const name = /\/commands\/([\w-]+)\.json\.gz$/.exec(url)?.[1];
      if (!name || !(name in converted)) throw new Error(`404 ${url}`);
      return structuredClone(converted[name]);
    }),
    providers: [
      new FilesystemProvider(realAccess(runs)),
      new CommandListProvider(realAccess(runs)),
      new GitBranchesProvider(realAccess(runs)),
      new NpmScriptsProvider(realAccess(runs)),
    ],
    reportIssue: (issue) => void issues.push(issue),
    // Real programs on a loaded machine: a generous limit, which a test may not reach anyway.
    providerTimeoutMs: () => 20_000,
  });
}

describe('completion from the collection', () => {
  it.each([
    { line: 'git ch', has: ['checkout', 'cherry-pick'], sources: ['spec-sub'] },
    { line: 'tar -x ', has: ['-f', '-C', '-z', '--strip-components', '--overwrite-dir', '--xattrs'], sources: ['spec-opt'] },
    { line: 'npm run ', has: ['build', 'test:unit', 'lint'], sources: ['npm-script'], exactly: true },
    { line: 'npm run li', has: ['lint'], sources: ['npm-script'], exactly: true },
    { line: 'git checkout ', has: ['main', 'feature/login', 'fix-typo'], sources: ['git-branch', 'fs-path'], git: true },
    { line: 'git checkout fe', has: ['feature/login'], sources: ['git-branch'], exactly: true, git: true },
    { line: 'git push ', has: ['upstream'], sources: ['git-remote'], exactly: true, git: true },
    { line: 'git push upstream ', has: ['main', 'feature/login', 'fix-typo'], sources: ['git-branch'], exactly: true, git: true },
    { line: 'cd ', has: ['src/', 'docs/', '.cache/', '.git/'], sources: ['fs-dir'], exactly: true },
    { line: 'cd d', has: ['docs/'], sources: ['fs-dir'], exactly: true },
  ])('$line', async ({ line, has, sources, exactly, git }) => {
    if (git && !gitAvailable()) return;
    const context = makeInputContext({ text: line, cursorIndex: line.length, cwd: folder, shellContext: bash, terminalId: 'TE1' })!;
    const found = await specSuggestor().suggest(context);
    const labels = found.map((s) => s.label);
    if (exactly) expect([...labels].sort()).toEqual([...has].sort());
    else expect(labels).toEqual(expect.arrayContaining(has));
    expect([...new Set(found.map((s) => s.source))].sort()).toEqual([...sources].sort());
  });

  it('lists the branches with git itself, once while the answer is fresh', async () => {
    if (!gitAvailable()) return;
    const runs: string[] = [];
    const issues: ProviderIssue[] = [];
    const suggestor = specSuggestor(runs, issues);
    for (const line of ['git checkout f', 'git checkout fi']) {
      await suggestor.suggest(makeInputContext({ text: line, cursorIndex: line.length, cwd: folder, shellContext: bash, terminalId: 'TE1' })!);
    }
    expect(runs.filter((run) => run.startsWith('git for-each-ref'))).toHaveLength(1);
    expect(issues).toEqual([]);
  });

  it('offers only history for a command the collection does not know', async () => {
    const terminal = new FakeCompletionTerminal();
    terminal.set({ cwd: folder });
    const row = (command: string): CommandMatch => ({
      command,
      execCount: 3,
      selectCount: 0,
      lastExecAt: Date.now() - 1000,
      lastSelectAt: 0,
      cwdExecCount: 3,
      cwdSelectCount: 0,
      cwdLastExecAt: Date.now() - 1000,
      cwdLastSelectAt: 0,
      transitionCount: 0,
      outgoingTransitionCount: 0,
      lastTransitionAt: 0,
    });
    const log = {
      searchCommands: async () => [row('frobnicate --verbose input.txt'), row('frobnicate --version')],
      searchCommandPatterns: async () => [],
      searchDirectories: async () => [],
    };
    const storage = memoryStorage();
    const service = new AutocompleteService({
      terminal,
      suggestors: [specSuggestor(), new HistoryCommandSuggestor(() => log)],
      log: () => undefined,
      coordinator: new DropdownCoordinator(),
      filterMode: new LocalChoice<FilterMode>('terminal.autocomplete.filterMode', FILTER_MODES, 'all', () => storage),
      reportIssue: () => undefined,
      quietPeriodMs: 1,
    });
    service.start();
    terminal.type('frobnicate --ver');
    await vi.waitFor(() => expect(service.viewState.visible).toBe(true), { timeout: 10_000 });
    expect(service.viewState.suggestions.map((s) => s.label).sort()).toEqual(['frobnicate --verbose input.txt', 'frobnicate --version']);
    expect(new Set(service.viewState.suggestions.map((s) => s.source))).toEqual(new Set(['history-cmd-local']));
  });
});
