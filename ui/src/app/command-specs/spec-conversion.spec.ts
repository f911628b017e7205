// The conversion of the collection's spec modules into Velto's data format: which generators become which
// provider binding, which are dropped, and how the tree's shape is kept.
import { convertSpec, countBindings } from '../../../scripts/command-spec-conversion.mjs';

type Generator = Record<string, unknown>;
const withArg = (arg: Record<string, unknown>) => ({ name: 'tool', subcommands: [{ name: 'use', args: arg }] });
const providersOf = async (arg: Record<string, unknown>) => {
  const spec = (await convertSpec(withArg(arg))) as { subcommands: { providers?: unknown[] }[] };
  return spec.subcommands[0].providers ?? [];
};
const FS_PATHS = { providerId: 'filesystem', source: 'fs-path', baseScore: 58, params: { appendSlashToDirectories: true, continueSuggestions: true } };
const FS_DIRS = {
  providerId: 'filesystem',
  source: 'fs-dir',
  baseScore: 58,
  params: { kinds: ['directory'], appendSlashToDirectories: true, continueSuggestions: true },
};

describe("conversion of the collection's generators", () => {
  it.each<{ name: string; arg: Record<string, unknown>; providers: unknown[] }>([
    { name: 'path template', arg: { name: 'file', template: 'filepaths' }, providers: [FS_PATHS] },
    { name: 'folder template in a generator', arg: { name: 'dir', generators: { template: 'folders' } }, providers: [FS_DIRS] },
    { name: 'both templates give the wider one', arg: { name: 'p', template: ['folders', 'filepaths'] }, providers: [FS_PATHS] },
    { name: 'history template is dropped', arg: { name: 'h', template: 'history' }, providers: [] },
    {
      name: 'fixed command split into lines',
      arg: { name: 'theme', generators: { script: ['cw', 'theme', '--list'], splitOn: '\n' } },
      providers: [{ providerId: 'command-list', source: 'tool-theme', baseScore: 60, params: { program: 'cw', args: ['theme', '--list'] } }],
    },
    {
      name: 'line split written as a function, with a constant description',
      arg: {
        name: 'remote',
        generators: { script: ['hg', 'paths', '-q'], postProcess: (out: string) => out.split('\n').map((line) => ({ name: line, description: 'Remote' })) },
      },
      providers: [{ providerId: 'command-list', source: 'tool-remote', baseScore: 60, params: { program: 'hg', args: ['paths', '-q'], itemLabel: 'Remote' } }],
    },
    {
      name: 'a JSON line per item from a Go template becomes plain fields',
      arg: {
        name: 'container',
        generators: {
          script: ['docker', 'ps', '--format', '{{ json . }}'],
          postProcess: (out: string) =>
            out.split('\n').map((line) => {
              const item = JSON.parse(line);
              return { name: item.Names, displayName: `${item.Names} (${item.Image})` };
            }),
        },
      },
      providers: [
        {
          providerId: 'command-list',
          source: 'tool-container',
          baseScore: 60,
          params: { program: 'docker', args: ['ps', '--format', '{{.Names}}\t{{.Image}}'], descriptionField: 1 },
        },
      ],
    },
    {
      name: 'an argument named in several words takes its source from the listing command',
      arg: { name: 'branch, file, tag or commit', generators: { script: ['git', '--no-optional-locks', 'tag', '--list'], splitOn: '\n' } },
      providers: [{ providerId: 'command-list', source: 'git-tag', baseScore: 60, params: { program: 'git', args: ['--no-optional-locks', 'tag', '--list'] } }],
    },
    {
      name: 'output parsed as JSON is dropped',
      arg: { name: 'env', generators: { script: ['amplify', 'env', 'list', '--json'], postProcess: (out: string) => JSON.parse(out).envs } },
      providers: [],
    },
    { name: 'split on something else than lines is dropped', arg: { name: 'x', generators: { script: ['tool', 'ls'], splitOn: ',' } }, providers: [] },
    { name: 'a command built by a function is dropped', arg: { name: 'x', generators: { script: () => ['tool', 'ls'], splitOn: '\n' } }, providers: [] },
    {
      name: 'branch listing',
      arg: {
        name: 'branch',
        generators: [
          {
            script: ['git', '--no-optional-locks', 'branch', '-a', '--no-color'],
            postProcess: (out: string) => out.split('\n').map((line) => ({ name: line.slice(2) })),
          },
        ],
      },
      providers: [{ providerId: 'git-branches', source: 'git-branch', baseScore: 62 }],
    },
    {
      name: 'scripts of package.json',
      arg: {
        name: 'script',
        generators: {
          script: ['bash', '-c', 'cat package.json'],
          postProcess: (out: string) => Object.keys(JSON.parse(out).scripts).map((name) => ({ name })),
        },
      },
      providers: [{ providerId: 'npm-scripts', source: 'npm-script', baseScore: 60 }],
    },
    { name: 'custom function is dropped', arg: { name: 'x', generators: { custom: async () => [{ name: 'a' }] } }, providers: [] },
    {
      name: 'the same binding twice is kept once',
      arg: { name: 'x', template: 'filepaths', generators: [{ template: 'filepaths' }] as Generator[] },
      providers: [FS_PATHS],
    },
  ])('$name', async ({ arg, providers }) => {
    expect(await providersOf(arg)).toEqual(providers);
  });

  it("recognises the library's folder helper by asking it to list a stand-in folder", async () => {
    const helper = (foldersOnly: boolean) => ({
      getQueryTerm: (token: string) => token,
      custom: async (_tokens: string[], run: () => Promise<{ stdout: string }>, context: { currentWorkingDirectory: string }) => {
        void context.currentWorkingDirectory;
        const lines = (await run()).stdout.split('\n').filter(Boolean);
        return lines.filter((line) => !foldersOnly || line.endsWith('/')).map((name) => ({ name }));
      },
    });
    expect(await providersOf({ name: 'dir', generators: helper(true) })).toEqual([FS_DIRS]);
    expect(await providersOf({ name: 'file', generators: helper(false) })).toEqual([FS_PATHS]);
  });
});

describe('conversion of the tree', () => {
  it('keeps names, descriptions, argument counts and repeatable options, and leaves out hidden entries', async () => {
    const spec = await convertSpec({
      name: 'tool',
      description: 'A tool',
      icon: 'fig://x',
      args: { name: 'target', template: 'folders' },
      options: [
        { name: ['-v', '--verbose'], isRepeatable: 3 },
        { name: '--secret', hidden: true },
        { name: '-o', args: [{ name: 'out', isOptional: true }] },
      ],
      subcommands: [
        { name: 'hidden', hidden: true },
        { name: ['run', 'r'], description: 'Run it', args: [{ name: 'a' }, { name: 'b', isVariadic: true }], generateSpec: async () => ({}) },
      ],
    });
    expect(spec).toEqual({
      name: 'tool',
      description: 'A tool',
      providers: [FS_DIRS],
      subcommands: [{ name: ['run', 'r'], description: 'Run it', args: [{ name: 'a' }, { name: 'b' }] }],
      options: [
        { name: ['-v', '--verbose'], isRepeatable: true },
        { name: '-o', args: { name: 'out' } },
      ],
    });
  });

  it('binds arguments that take their values from different places to their own positions', async () => {
    const remotes = { script: ['git', 'remote', '-v'], postProcess: (out: string) => out.split('\n').map((line) => ({ name: line.split('\t')[0] })) };
    const spec = (await convertSpec({
      name: 'git',
      subcommands: [
        {
          name: 'push',
          args: [
            { name: 'remote', generators: remotes },
            {
              name: 'branch',
              generators: { script: ['git', 'branch', '--no-color'], postProcess: (out: string) => out.split('\n').map((name) => ({ name })) },
            },
          ],
        },
        { name: 'add', args: [{ name: 'pathspec', template: 'filepaths', isVariadic: true }] },
        {
          name: 'mv',
          args: [
            { name: 'source', template: 'filepaths' },
            { name: 'target', template: 'filepaths', isVariadic: true },
          ],
        },
      ],
    })) as { subcommands: { providers?: unknown[] }[] };
    expect(spec.subcommands.map((sub) => sub.providers)).toEqual([
      [
        {
          providerId: 'command-list',
          source: 'git-remote',
          baseScore: 60,
          params: { program: 'git', args: ['remote'], itemLabel: 'Remote' },
          when: { minArgs: 2, maxArgs: 2 },
        },
        { providerId: 'git-branches', source: 'git-branch', baseScore: 62, when: { minArgs: 3, maxArgs: 3 } },
      ],
      // One argument, or arguments alike: the binding holds wherever the walk asks.
      [FS_PATHS],
      [FS_PATHS],
    ]);
  });

  it('does not count optional arguments of a subcommand that has subcommands', async () => {
    const spec = (await convertSpec({
      name: 'tool',
      subcommands: [{ name: 'stash', args: { name: 'message', isOptional: true }, subcommands: [{ name: 'pop' }] }],
    })) as Record<string, unknown>;
    expect(spec['subcommands']).toEqual([{ name: 'stash', subcommands: [{ name: 'pop' }] }]);
  });

  it('inlines a subcommand loaded from another module, and stops at a cycle', async () => {
    const modules: Record<string, unknown> = {
      'cloud/s3': {
        name: 's3',
        description: 'Storage',
        subcommands: [
          { name: 'ls', args: { name: 'path', template: 'filepaths' } },
          { name: 'again', loadSpec: 'cloud/s3' },
        ],
      },
    };
    const spec = await convertSpec({ name: 'cloud', subcommands: [{ name: 's3', loadSpec: 'cloud/s3' }] }, { load: async (name) => modules[name] });
    expect(spec).toEqual({
      name: 'cloud',
      subcommands: [{ name: 's3', description: 'Storage', subcommands: [{ name: 'ls', args: { name: 'path' }, providers: [FS_PATHS] }, { name: 'again' }] }],
    });
    expect(countBindings(spec)).toEqual({ filesystem: 1 });
  });
});
