// Small hand-written specs that exercise every rule of the walk; the shipped collection is tested in
// collection-specs.spec.ts.
import manifest from './fixtures/manifest.json';
import cd from './fixtures/cd.json';
import docker from './fixtures/docker.json';
import git from './fixtures/git.json';
import npm from './fixtures/npm.json';
import velto from '../../command-specs/commands/velto.json';
import { ShellContext } from '../shell-integration/shell-context';
import { activeToken, tokenizeForSpec } from './command-tokens';
import { CommandListProvider, FilesystemProvider, GitBranchesProvider, NpmScriptsProvider } from './providers';
import { RunResult, SessionAccess } from './session-access';
import { ProviderIssue, SpecSuggestor } from './spec-suggestor';
import { fetchJson, readManifest, SpecRegistry } from './spec-registry';
import { makeInputContext } from './suggestion';

const bash: ShellContext = { shellType: 'Bash', backendOs: 'linux' };
const FILES: Record<string, unknown> = {
  '/command-specs/manifest.json': manifest,
  '/command-specs/commands/cd.json.gz': cd,
  '/command-specs/commands/docker.json.gz': docker,
  '/command-specs/commands/git.json.gz': git,
  '/command-specs/commands/npm.json.gz': npm,
  '/command-specs/commands/velto.json.gz': velto,
};

// The terminal's machine: the programs the providers run, its directories and files.
const OUTPUT: Record<string, RunResult> = {
  'git for-each-ref --sort=-HEAD --sort=refname --format=%(refname:short) refs/heads refs/remotes': {
    exitCode: 0,
    stdout: 'main\nfeature/login\nfix-typo\norigin/feature/login\norigin/main\n',
    stderr: '',
  },
  'git tag --list': { exitCode: 0, stdout: 'v1.0\nfeature-freeze\n', stderr: '' },
  'git remote': { exitCode: 0, stdout: 'origin\nupstream\n', stderr: '' },
  'docker ps --format {{.Names}}\t{{.Image}}': { exitCode: 0, stdout: 'web\tnginx:1\ndb\tpostgres:16\n', stderr: '' },
  'docker ps -a --format {{.Names}}\t{{.Image}}': { exitCode: 1, stdout: '', stderr: 'Cannot connect to the Docker daemon\n' },
};
const TREE: Record<string, { name: string; isDirectory: boolean; isFile: boolean }[]> = {
  '/home/me/src/app': [
    { name: 'lib', isDirectory: true, isFile: false },
    { name: '.git', isDirectory: true, isFile: false },
    { name: 'package.json', isDirectory: false, isFile: true },
  ],
  '/home': [
    { name: 'other', isDirectory: true, isFile: false },
    { name: 'shared', isDirectory: true, isFile: false },
  ],
};
const TEXT: Record<string, string> = {
  '/home/me/src/app/package.json': '\uFEFF{"scripts": {"build": "ng build", "test": "vitest", "lint": "eslint"}}',
  '/home/me/broken/package.json': '{"scripts": ',
};

function setup() {
  const runs: string[] = [];
  const issues: ProviderIssue[] = [];
  const access = new SessionAccess(
    {
      listDir: async (_id, path, query, kind) =>
        (TREE[path] ?? []).filter((entry) => (kind !== 'directory' || entry.isDirectory) && (kind !== 'file' || entry.isFile)).filter(() => query !== null),
      readTextFile: async (_id, path) => {
        if (!(path in TEXT)) throw new Error('no such file');
        return { content: TEXT[path], truncated: false };
      },
    },
    {
      execute: async (request) => {
        const line = [request.program, ...request.args].join(' ');
        runs.push(line);
        const result = OUTPUT[line];
        if (!result) throw new Error(`unexpected run ${line}`);
        return result;
      },
    },
  );
  const suggestor = new SpecSuggestor({
    registry: new SpecRegistry(async (url) => {
      if (!(url in FILES)) throw new Error('404');
      return structuredClone(FILES[url]);
    }),
    providers: [new FilesystemProvider(access), new CommandListProvider(access), new GitBranchesProvider(access), new NpmScriptsProvider(access)],
    reportIssue: (issue) => void issues.push(issue),
    providerTimeoutMs: () => undefined,
  });
  const suggest = async (text: string, cwd = '/home/me/src/app') => {
    const context = makeInputContext({ text, cursorIndex: text.length, cwd, shellContext: bash, terminalId: 'TE1' })!;
    return (await suggestor.suggest(context)).sort((a, b) => b.score - a.score);
  };
  return { suggest, runs, issues };
}

describe('spec walk of a command line', () => {
  it.each([
    { line: 'gi', labels: ['git'], sources: ['spec-cmd'] },
    { line: 'git checkout fe', labels: ['feature/login', 'feature-freeze', 'origin/feature/login'], scores: [152, 151, 97] },
    { line: 'git push ', labels: ['origin', 'upstream'], sources: ['git-remote', 'git-remote'] },
    { line: 'git push origin ', labels: ['main', 'feature/login', 'fix-typo', 'origin/feature/login', 'origin/main'] },
    { line: 'git sta', labels: ['status', 'stash'], sources: ['spec-sub', 'spec-sub'], scores: [135, 135] },
    { line: 'git co', labels: ['commit'], scores: [135] },
    { line: 'git commit -m "x" --a', labels: ['--all', '--amend'], scores: [128, 128] },
    { line: 'git commit -m "x" -m "y" -', labels: ['-C', '--no-pager', '--version', '-m', '-a', '--amend'] },
    { line: 'git -C ', labels: ['lib/', '.git/'] },
    { line: 'velto --set a=1 --set b=2 --s', labels: ['--set'] },
    { line: 'velto --config ', labels: ['lib/', 'package.json', '.git/'] },
    { line: 'velto config show --d', labels: ['--defaults'], scores: [128] },
    { line: 'velto action run ', labels: ['--config', '--set'] },
    { line: 'npm run ', labels: ['build', 'test', 'lint'], sources: ['npm-script', 'npm-script', 'npm-script'] },
    { line: 'npm run t', labels: ['test', 'lint'], scores: [152, 97] },
    { line: 'docker exec ', labels: ['web', 'db', '-i', '-t', '-it'], descriptions: ['nginx:1', 'postgres:16'] },
    { line: 'docker exec -it ', labels: ['-i', '-t'] },
    { line: 'cd ../../', labels: ['.../other/', '.../shared/'], paths: ['/home/other', '/home/shared'], cwd: '/home/me/src' },
    { line: 'unknown-program --he', labels: [] },
  ])('$line', async ({ line, labels, sources, scores, descriptions, paths, cwd }) => {
    const { suggest } = setup();
    const found = await suggest(line, cwd);
    expect(found.map((s) => s.label)).toEqual(labels);
    if (sources) expect(found.map((s) => s.source)).toEqual(sources);
    if (scores) expect(found.map((s) => s.score)).toEqual(scores);
    if (descriptions) expect(found.slice(0, descriptions.length).map((s) => s.description)).toEqual(descriptions);
    if (paths) expect(found.map((s) => s.selectedPath)).toEqual(paths);
  });

  it('replaces the word being typed and keeps suggesting after a directory', async () => {
    const { suggest } = setup();
    const [branch] = await suggest('git checkout fe');
    expect(branch).toMatchObject({ replaceStart: 13, replaceEnd: 15, insertText: 'feature/login', source: 'git-branch' });
    const [dir] = await suggest('cd ../../', '/home/me/src');
    expect(dir).toMatchObject({ insertText: '../../other/', replaceStart: 3, replaceEnd: 9, completionBehavior: 'continue' });
  });

  it('reports a failing command-list provider once and still shows the other suggestions', async () => {
    const { suggest, issues } = setup();
    expect((await suggest('docker logs ')).map((s) => s.label)).toEqual([]);
    expect(issues).toEqual([
      {
        providerId: 'command-list',
        suggestorId: 'spec-command',
        command: 'docker',
        message:
          'Command provider "docker ps -a --format {{.Names}}\t{{.Image}}" failed in "/home/me/src/app" with exit code 1: Cannot connect to the Docker daemon',
      },
    ]);
    expect((await suggest('docker l')).map((s) => s.label)).toEqual(['logs']);
  });

  it('runs a command once while its answer is fresh', async () => {
    const { suggest, runs } = setup();
    await suggest('git checkout f');
    await suggest('git checkout fi');
    expect(runs.filter((run) => run.startsWith('git for-each-ref'))).toHaveLength(1);
  });

  it('gives nothing and no issue for a broken package.json', async () => {
    const { suggest, issues } = setup();
    expect(await suggest('npm run ', '/home/me/broken')).toEqual([]);
    expect(issues).toEqual([]);
  });

  it('gives nothing from a provider that does not answer in time', async () => {
    const slow = { id: 'npm-scripts', suggest: () => new Promise<never>(() => undefined) };
    const suggestor = new SpecSuggestor({
      registry: new SpecRegistry(async (url) => structuredClone(FILES[url])),
      providers: [slow],
      reportIssue: () => undefined,
      providerTimeoutMs: () => 5,
    });
    const context = makeInputContext({ text: 'npm run ', cursorIndex: 8, cwd: '/x', shellContext: bash, terminalId: 'TE1' })!;
    expect(await suggestor.suggest(context)).toEqual([]);
  });
});

describe('command specs', () => {
  it('reads the manifest: blank entries are ignored and a later name replaces an earlier one', () => {
    const entries = readManifest([{ name: 'a', file: 'a.json' }, { name: ' ', file: 'x.json' }, { name: 'b' }, { name: 'a', file: 'a2.json' }]);
    expect([...entries.values()].map((entry) => entry.file)).toEqual(['a2.json']);
  });

  it('inflates a compressed spec file on the way and reads a plain one as it is', async () => {
    const text = JSON.stringify({ name: 'tool', subcommands: ['run'] });
    const gzipped = await new Response(new Response(text).body!.pipeThrough(new CompressionStream('gzip'))).arrayBuffer();
    const answers: Record<string, ArrayBuffer | string> = { '/c/tool.json.gz': gzipped, '/c/manifest.json': '[]' };
    const fetchSpy = vi
      .spyOn(globalThis, 'fetch')
      .mockImplementation(async (url) => (String(url) in answers ? new Response(answers[String(url)]) : new Response('', { status: 404 })));
    try {
      expect(await fetchJson('/c/tool.json.gz')).toEqual({ name: 'tool', subcommands: ['run'] });
      expect(await fetchJson('/c/manifest.json')).toEqual([]);
      await expect(fetchJson('/c/missing.json.gz')).rejects.toThrow('404');
    } finally {
      fetchSpy.mockRestore();
    }
  });

  it('shares one fetch between concurrent requests and does not keep a failure', async () => {
    const fetched: string[] = [];
    let fail = true;
    const registry = new SpecRegistry(async (url) => {
      fetched.push(url);
      if (url.endsWith('manifest.json')) return [{ name: 'git', file: 'git.json' }];
      if (fail) throw new Error('offline');
      return git;
    });
    expect(await Promise.all([registry.get('git'), registry.get('git')])).toEqual([undefined, undefined]);
    fail = false;
    const [first, second] = await Promise.all([registry.get('git'), registry.get('git')]);
    expect(first?.root.subcommandByAlias.get('co')).toBe(first?.root.subcommandByAlias.get('checkout'));
    expect(second).toBe(first);
    expect(fetched.filter((url) => url.endsWith('git.json.gz'))).toHaveLength(2);
  });

  it.each([
    { text: 'git commit -m "a b"', values: ['git', 'commit', '-m', 'a b'], active: 'a b', isNew: false },
    { text: 'cat my\\ file ', values: ['cat', 'my file'], active: '', isNew: true },
    { text: 'ls a\\ ', values: ['ls', 'a '], active: 'a ', isNew: false },
    { text: '', values: [], active: '', isNew: true },
  ])('tokenises $text', ({ text, values, active, isNew }) => {
    const tokens = tokenizeForSpec(text, 'Bash');
    expect(tokens.map((token) => token.value)).toEqual(values);
    expect(activeToken(tokens, text)).toMatchObject({ token: { value: active }, isNew });
  });
});
