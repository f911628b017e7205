// Partial patches applied by the machine's own git, as the panel applies them: staging chosen lines to the
// index, unstaging them again, and discarding them from the working tree, with CRLF lines and a last line
// without newline. Skipped when the test runtime has no git.

import { buildPartialPatch, parseUnifiedDiff } from './unified-diff';
import { builtin, Spawned } from '../runs/testing/real-git';

const ENV = {
  PATH: '/usr/bin:/bin:/usr/local/bin',
  HOME: '/nonexistent',
  GIT_CONFIG_NOSYSTEM: '1',
  GIT_CONFIG_GLOBAL: '/dev/null',
  GIT_AUTHOR_NAME: 'A',
  GIT_AUTHOR_EMAIL: 'a@example.com',
  GIT_COMMITTER_NAME: 'C',
  GIT_COMMITTER_EMAIL: 'c@example.com',
  LANG: 'C',
};

const available = builtin('child_process')?.spawnSync('git', ['--version'], { encoding: 'utf8', env: ENV, timeout: 10000 })?.status === 0;

describe.skipIf(!available)('partial patches applied by git', () => {
  let repo = '';
  const fs = () => builtin('fs')!;
  const git = (args: string[], input?: string): Spawned =>
    builtin('child_process')!.spawnSync('git', args, { cwd: repo, encoding: 'utf8', env: ENV, input, timeout: 20000 });
  const ok = (args: string[], input?: string) => {
    const spawned = git(args, input);
    if (spawned.status !== 0) throw new Error(`git ${args.join(' ')}: ${spawned.stderr}`);
    return spawned.stdout;
  };
  const apply = (patch: string, options: { toIndex: boolean; reverse: boolean }) =>
    ok(['apply', ...(options.toIndex ? ['--cached'] : []), ...(options.reverse ? ['--reverse'] : []), '--whitespace=nowarn', '--recount', '-'], patch);
  const write = (text: string) => fs().writeFileSync(`${repo}/f.txt`, text);
  const index = () => ok(['show', ':f.txt']);

  beforeEach(() => {
    repo = fs().mkdtempSync(`${builtin('os')!.tmpdir()}/velto-patch-`);
    ok(['init', '-q']);
    write('keep\r\nold1\r\nold2\r\ntail');
    ok(['add', 'f.txt']);
    ok(['commit', '-q', '-m', 'start']);
    write('keep\r\nnew1\r\nnew2\r\ntail\r\nmore');
  });

  afterEach(() => fs().rmSync(repo, { recursive: true, force: true }));

  it('stages one added line and one deleted line, and unstages the added line again', () => {
    const patch = parseUnifiedDiff(ok(['diff', '--no-color', '--no-ext-diff', '--', 'f.txt']));
    const hunk = patch.hunks[0];
    const line = (text: string) => hunk.lines.findIndex((l) => l.text.replace('\r', '') === text && l.kind !== 'context');
    apply(buildPartialPatch(patch, hunk, new Set([line('old1'), line('new2')]))!, { toIndex: true, reverse: false });
    expect(index()).toBe('keep\r\nold2\r\ntail\nnew2\r\n');

    const staged = parseUnifiedDiff(ok(['diff', '--cached', '--no-color', '--no-ext-diff', '--', 'f.txt']));
    const stagedHunk = staged.hunks[0];
    const added = stagedHunk.lines.findIndex((l) => l.kind === 'add' && l.text.startsWith('new2'));
    apply(buildPartialPatch(staged, stagedHunk, new Set([added]), { reverse: true })!, { toIndex: true, reverse: true });
    expect(index()).toBe('keep\r\nold2\r\ntail\n');
  });

  it('discards chosen lines from the working tree, including the line without newline', () => {
    const patch = parseUnifiedDiff(ok(['diff', '--no-color', '--no-ext-diff', '--', 'f.txt']));
    const hunk = patch.hunks[0];
    const more = hunk.lines.findIndex((l) => l.kind === 'add' && l.text === 'more');
    expect(hunk.lines[more].noNewline).toBe(true);
    const tailIndexes = hunk.lines.flatMap((l, i) => (l.text.startsWith('tail') && l.kind !== 'context' ? [i] : []));
    apply(buildPartialPatch(patch, hunk, new Set([more, ...tailIndexes]), { reverse: true })!, { toIndex: false, reverse: true });
    expect(fs().readFileSync(`${repo}/f.txt`, 'utf8')).toBe('keep\r\nnew1\r\nnew2\r\ntail');
  });
});
