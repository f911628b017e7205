import { DiffSource } from './git-diffs';
import { followStatus } from './follow-status';
import { conflictRows, parseConflicts, resolutionText, sideNames, wholeFileOffer, ConflictSide } from './conflict-markers';
import { languageModeName } from './language-modes';
import { LoadPacer } from './load-pacer';
import { buildPartialPatch, changedLinesBetween, parseUnifiedDiff } from './unified-diff';

const HEADER = ['diff --git a/f.txt b/f.txt', 'index 1111111..2222222 100644', '--- a/f.txt', '+++ b/f.txt'];

function diffOf(...body: string[]): string {
  return [...HEADER, ...body, ''].join('\n');
}

describe('unified diff parser', () => {
  it('numbers lines from the hunk starts, takes absent counts as 1 and keeps the heading', () => {
    const patch = parseUnifiedDiff(diffOf('@@ -3 +3,2 @@ int main()', ' a', '-b', '+c', '+d'));
    expect(patch.header).toEqual(HEADER);
    expect(patch.hunks).toHaveLength(1);
    const [hunk] = patch.hunks;
    expect([hunk.oldStart, hunk.oldLines, hunk.newStart, hunk.newLines, hunk.heading]).toEqual([3, 1, 3, 2, 'int main()']);
    expect(hunk.lines).toEqual([
      { kind: 'context', oldNumber: 3, newNumber: 3, text: 'a' },
      { kind: 'del', oldNumber: 4, text: 'b' },
      { kind: 'add', newNumber: 4, text: 'c' },
      { kind: 'add', newNumber: 5, text: 'd' },
    ]);
  });

  it('marks the line before a backslash line as having no newline, and keeps carriage returns in the text', () => {
    const patch = parseUnifiedDiff(diffOf('@@ -1,2 +1,2 @@', ' a\r', '-b\r', '\\ No newline at end of file', '+c\r'));
    const lines = patch.hunks[0].lines;
    expect(lines[0].text).toBe('a\r');
    expect(lines[1]).toMatchObject({ kind: 'del', text: 'b\r', noNewline: true });
    expect(lines[2].noNewline).toBeUndefined();
  });

  it.each([
    ['Binary files a/x.png and b/x.png differ', true],
    ['GIT binary patch', true],
    ['Binary files are fun', false],
  ])('header line %j makes the patch binary: %s', (line, binary) => {
    expect(parseUnifiedDiff(['diff --git a/x b/x', line, ''].join('\n')).binary).toBe(binary);
  });

  it('reads several hunks', () => {
    const patch = parseUnifiedDiff(diffOf('@@ -1,1 +1,1 @@', '-a', '+b', '@@ -10,2 +10,1 @@ f', ' x', '-y'));
    expect(patch.hunks.map((hunk) => [hunk.oldStart, hunk.lines.length])).toEqual([
      [1, 2],
      [10, 2],
    ]);
    expect(patch.hunks[1].lines[1]).toEqual({ kind: 'del', oldNumber: 11, text: 'y' });
  });
});

describe('partial patches of a hunk', () => {
  // Hunk lines: 0 " keep", 1 "-old1", 2 "-old2", 3 "+new1", 4 "+new2", 5 " tail"
  const patch = parseUnifiedDiff(diffOf('@@ -4,4 +4,4 @@ heading', ' keep', '-old1', '-old2', '+new1', '+new2', ' tail'));
  const hunk = patch.hunks[0];
  const body = (text: string | undefined) => text?.split('\n').slice(3);

  it('drops the index line of the header and ends with a newline', () => {
    const text = buildPartialPatch(patch, hunk)!;
    expect(text.split('\n').slice(0, 3)).toEqual(['diff --git a/f.txt b/f.txt', '--- a/f.txt', '+++ b/f.txt']);
    expect(text.endsWith('\n')).toBe(true);
  });

  it.each<[string, number[], boolean, string[]]>([
    ['every line when none is chosen', [], false, ['@@ -4,4 +4,4 @@ heading', ' keep', '-old1', '-old2', '+new1', '+new2', ' tail', '']],
    ['one of two added lines: the other is left out', [4], false, ['@@ -4,4 +4,5 @@ heading', ' keep', ' old1', ' old2', '+new2', ' tail', '']],
    ['only deleted lines: unchosen additions left out', [1], false, ['@@ -4,4 +4,3 @@ heading', ' keep', '-old1', ' old2', ' tail', '']],
    // In reverse the patch is matched against the new side: unchosen additions are context, unchosen deletions go.
    ['reversed, one added line', [3], true, ['@@ -4,3 +4,4 @@ heading', ' keep', '+new1', ' new2', ' tail', '']],
    ['reversed, one deleted line', [2], true, ['@@ -4,5 +4,4 @@ heading', ' keep', '-old2', ' new1', ' new2', ' tail', '']],
  ])('%s', (_, chosen, reverse, expected) => {
    expect(body(buildPartialPatch(patch, hunk, new Set(chosen), { reverse }))).toEqual(expected);
  });

  it('gives no patch when no changed line is kept', () => {
    expect(buildPartialPatch(patch, hunk, new Set([0, 5]))).toBeUndefined();
  });

  it('writes the no-newline mark after each marked line and keeps carriage returns', () => {
    const crlf = parseUnifiedDiff(diffOf('@@ -1,2 +1,2 @@', ' a\r', '-b', '\\ No newline at end of file', '+b\r'));
    expect(body(buildPartialPatch(crlf, crlf.hunks[0], new Set([1])))).toEqual(['@@ -1,2 +1,1 @@', ' a\r', '-b', '\\ No newline at end of file', '']);
    expect(body(buildPartialPatch(crlf, crlf.hunks[0]))).toEqual(['@@ -1,2 +1,2 @@', ' a\r', '-b', '\\ No newline at end of file', '+b\r', '']);
  });

  it('keeps a line without newline last on its side', () => {
    // Old "a\nb" without newline at the end, new "a\nb\nc" without: staging only "c" must give "b" a newline.
    const eof = parseUnifiedDiff(diffOf('@@ -1,2 +1,3 @@', ' a', '-b', '\\ No newline at end of file', '+b', '+c', '\\ No newline at end of file'));
    expect(body(buildPartialPatch(eof, eof.hunks[0], new Set([3])))).toEqual([
      '@@ -1,2 +1,3 @@',
      ' a',
      '-b',
      '\\ No newline at end of file',
      '+b',
      '+c',
      '\\ No newline at end of file',
      '',
    ]);
    // Discarding only the deletion of the old last line puts it back after the lines that stay.
    expect(body(buildPartialPatch(eof, eof.hunks[0], new Set([1]), { reverse: true }))).toEqual([
      '@@ -1,4 +1,3 @@',
      ' a',
      ' b',
      '-c',
      '+c',
      '\\ No newline at end of file',
      '-b',
      '\\ No newline at end of file',
      '',
    ]);
  });

  it('picks the changed lines between two clicks in either direction', () => {
    expect(changedLinesBetween(hunk, 5, 0)).toEqual([1, 2, 3, 4]);
    expect(changedLinesBetween(hunk, 2, 3)).toEqual([2, 3]);
  });
});

describe('conflict markers', () => {
  const TEXT = ['top\n', '<<<<<<< HEAD\n', 'mine\n', '||||||| base\n', 'old\n', '=======\n', 'theirs 1\n', 'theirs 2\n', '>>>>>>> feature\n', 'end'].join('');

  it('reads a diff3 region with its labels and skips the base', () => {
    expect(parseConflicts(TEXT)).toEqual([
      { kind: 'text', text: 'top\n' },
      { kind: 'conflict', ours: 'mine\n', theirs: 'theirs 1\ntheirs 2\n', oursLabel: 'HEAD', theirsLabel: 'feature' },
      { kind: 'text', text: 'end' },
    ]);
  });

  it('keeps CRLF line ends in the sides', () => {
    const segments = parseConflicts('<<<<<<< a\r\nx\r\n=======\r\ny\r\n>>>>>>> b\r\n');
    expect(segments).toEqual([{ kind: 'conflict', ours: 'x\r\n', theirs: 'y\r\n', oursLabel: 'a', theirsLabel: 'b' }]);
  });

  it.each([
    ['two start markers without a separator', '<<<<<<< a\n<<<<<<< b\nx\n'],
    ['a separator with a label', '<<<<<<< a\nx\n======= no\ny\n>>>>>>> b\n'],
    ['an end marker before the separator only', '<<<<<<< a\nx\n>>>>>>> b\n'],
    ['six characters', '<<<<<< a\nx\n======\ny\n>>>>>> b\n'],
  ])('%s form no region', (_, text) => {
    expect(parseConflicts(text)).toEqual([{ kind: 'text', text }]);
  });

  it('a second start marker inside a region makes the first plain text', () => {
    const segments = parseConflicts('<<<<<<< a\nx\n<<<<<<< b\ny\n=======\nz\n>>>>>>> c\n');
    expect(segments).toEqual([
      { kind: 'text', text: '<<<<<<< a\nx\n' },
      { kind: 'conflict', ours: 'y\n', theirs: 'z\n', oursLabel: 'b', theirsLabel: 'c' },
    ]);
  });

  it('builds the output from the sides in the order they were ticked, and remembers where each region starts', () => {
    const segments = parseConflicts('a\n<<<<<<< o\n1\n=======\n2\n>>>>>>> t\nb\n<<<<<<< o\n3\n=======\n4\n>>>>>>> t\n');
    const picks = new Map<number, ConflictSide[]>([[0, ['theirs', 'ours']]]);
    expect(resolutionText(segments, picks)).toEqual({ text: 'a\n2\n1\nb\n', regionStarts: [2, 8] });
  });

  it('pads the shorter side of a region with unnumbered rows and numbers each side on its own', () => {
    const segments = parseConflicts('a\n<<<<<<< o\n1\n=======\n2\n3\n>>>>>>> t\nb\n<<<<<<< o\n=======\n>>>>>>> t\n');
    expect(conflictRows(segments, 'ours')).toEqual([
      { number: 1, text: 'a' },
      { number: 2, text: '1', region: 0, first: true },
      { text: '', region: 0, first: false },
      { number: 3, text: 'b' },
      { text: '', region: 1, first: true },
    ]);
    expect(conflictRows(segments, 'theirs').map((row) => row.number)).toEqual([1, 2, 3, 4, undefined]);
  });

  it('names the sides by branch or marker label, with short shas', () => {
    const segments = parseConflicts('<<<<<<< HEAD\nx\n=======\ny\n>>>>>>> topic\n');
    expect(sideNames(segments, { branch: 'main', sha: 'abcdef0123' }, { sha: '0123456789' })).toEqual({
      ours: { name: 'main', sha: 'abcdef0' },
      theirs: { name: 'topic', sha: '0123456' },
    });
    expect(sideNames([], {}, undefined)).toEqual({ ours: { name: 'current', sha: undefined }, theirs: { name: 'incoming', sha: undefined } });
  });

  it.each([
    [{ hasBase: false, hasOurs: false, hasTheirs: false, tooLarge: false }, 'f is no longer conflicted.', []],
    [
      { hasBase: true, hasOurs: false, hasTheirs: false, tooLarge: false },
      'f has been deleted on both main and topic.',
      ['Delete the File:ours', 'Keep Base Version:base'],
    ],
    [
      { hasBase: false, hasOurs: false, hasTheirs: true, tooLarge: false },
      'f has been deleted on main, but modified on topic.',
      ['Keep Modified Version:theirs', 'Delete the File:ours'],
    ],
    [
      { hasBase: true, hasOurs: true, hasTheirs: false, tooLarge: false },
      'f has been modified on main, but deleted on topic.',
      ['Keep Modified Version:ours', 'Delete the File:theirs', 'Keep Base Version:base'],
    ],
    [
      { hasBase: false, hasOurs: true, hasTheirs: true, tooLarge: true },
      'f differs on main and topic and is too large to show. Keep one version as a whole, or resolve it in your editor.',
      ['Keep main Version:ours', 'Keep topic Version:theirs'],
    ],
    [
      { hasBase: true, hasOurs: true, hasTheirs: true, tooLarge: false },
      'f differs on main and topic in a way that cannot be shown line by line (a binary file, or the markers were removed).',
      ['Keep main Version:ours', 'Keep topic Version:theirs', 'Keep Base Version:base', 'Mark Resolved As It Is:resolved'],
    ],
  ])('whole-file choices for stages %j', (stages, sentence, choices) => {
    const offer = wholeFileOffer('f', { text: '', ...stages }, 'main', 'topic');
    expect(offer.sentence).toBe(sentence);
    expect(offer.choices.map((choice) => `${choice.label}:${'take' in choice ? choice.take : 'resolved'}`)).toEqual(choices);
  });
});

describe('language modes by file name', () => {
  it.each([
    ['src/app.TS', 'typescript'],
    ['Gemfile', 'ruby'],
    ['home/.bashrc', 'shell'],
    ['etc/nginx.conf', 'nginx'],
    ['x.scss', 'sass'],
    ['x.less', 'css'],
    ['Dockerfile', 'dockerfile'],
    ['README', undefined],
    ['a.unknown', undefined],
  ])('%s → %s', (path, mode) => {
    expect(languageModeName(path)).toBe(mode);
  });
});

describe('load pacer', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('loads the first and the last of quick steps only', () => {
    const pacer = new LoadPacer(120, () => Date.now());
    const loaded: number[] = [];
    for (let file = 0; file < 10; file++) {
      pacer.start(() => loaded.push(file));
      vi.advanceTimersByTime(20);
    }
    vi.advanceTimersByTime(200);
    expect(loaded).toEqual([0, 9]);
    vi.advanceTimersByTime(1000);
    pacer.start(() => loaded.push(10));
    expect(loaded).toEqual([0, 9, 10]);
  });
});

describe('an open diff follows its file', () => {
  const file = (path: string, status: 'M' | '?' | 'U' = 'M') => ({ path, status, isDirectory: false });
  const lists = (over: Partial<Record<'staged' | 'unstaged' | 'untracked' | 'conflicted', ReturnType<typeof file>[]>>) => ({
    staged: [],
    unstaged: [],
    untracked: [],
    conflicted: [],
    ...over,
  });

  it.each<[string, DiffSource, ReturnType<typeof lists>, string | undefined]>([
    ['stays unstaged while listed there', { kind: 'unstaged', file: file('a') }, lists({ unstaged: [file('a')], staged: [file('a')] }), 'unstaged'],
    ['moves to staged once staged', { kind: 'unstaged', file: file('a') }, lists({ staged: [file('a')] }), 'staged'],
    ['finds an untracked file as unstaged', { kind: 'staged', file: file('a') }, lists({ untracked: [file('a', '?')] }), 'unstaged'],
    ['prefers conflicted', { kind: 'staged', file: file('a') }, lists({ conflicted: [file('a', 'U')], unstaged: [file('a')] }), 'conflicted'],
    ['closes when the file is gone', { kind: 'unstaged', file: file('a') }, lists({ unstaged: [file('b')] }), undefined],
    ['leaves commit diffs alone', { kind: 'commit', file: file('a'), sha: 's' }, lists({}), 'commit'],
  ])('%s', (_, source, status, kind) => {
    expect(followStatus(source, status)?.kind).toBe(kind);
  });
});
