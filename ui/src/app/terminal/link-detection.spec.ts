import { createPathAdapter } from '../shell-integration/path-adapter';
import { findLinks, findResumeCommands, hyperlinkTarget, joinPath, resolvePath } from './link-detection';

function texts(line: string): [string, string][] {
  return findLinks(line).map((link) => [link.kind, link.text]);
}

describe('links found in output', () => {
  it.each([
    ['a position suffix is cut', 'error at src/main.c:12:3 here', [['path', 'src/main.c']]],
    ['a parenthesised position', 'lib\\util.ts(40,2): warning', [['path', 'lib\\util.ts']]],
    ['an address up to its quote', 'see "https://velto.dev/docs?a=1" now', [['url', 'https://velto.dev/docs?a=1']]],
    ['an address keeps its brackets', 'see https://en.wikipedia.org/wiki/Foo_(bar) there', [['url', 'https://en.wikipedia.org/wiki/Foo_(bar)']]],
    ['an address runs to the next space', 'Go to https://velto.dev/x.', [['url', 'https://velto.dev/x.']]],
    [
      'an address ends at angle brackets and backquotes',
      '<https://velto.dev/a>`https://velto.dev/b`',
      [
        ['url', 'https://velto.dev/a'],
        ['url', 'https://velto.dev/b'],
      ],
    ],
    ['an address ends at a single quote', "url='https://velto.dev/c'", [['url', 'https://velto.dev/c']]],
    ['the path of an address is no path', 'https://velto.dev/a/b', [['url', 'https://velto.dev/a/b']]],
    [
      'absolute, dotted and home paths',
      'cp /etc/hosts ./x/y ../up ~/notes.md',
      [
        ['path', '/etc/hosts'],
        ['path', './x/y'],
        ['path', '../up'],
        ['path', '~/notes.md'],
      ],
    ],
    ['brackets and punctuation trimmed', '(see docs/intro.md).', [['path', 'docs/intro.md']]],
    [
      'drive and UNC paths',
      'C:\\Users\\me\\a.txt and \\\\server\\share\\f',
      [
        ['path', 'C:\\Users\\me\\a.txt'],
        ['path', '\\\\server\\share\\f'],
      ],
    ],
    ['a quoted path with a space', 'open "/tmp/my file.txt" now', [['path', '"/tmp/my file.txt"']]],
    ['quotes touching a word are no quoted path', 'x"/a b"y', [['path', '/a']]],
    ['plain words and a lone slash', 'a / b and/ nothing', []],
  ])('%s', (_name, line, expected) => {
    expect(texts(line)).toEqual(expected);
  });

  it('drops paths that do not resolve and keeps the offsets of those that do', () => {
    const links = findLinks('x src/a.c y lib/b.c', (path) => path !== 'lib/b.c');
    expect(links).toEqual([{ kind: 'path', text: 'src/a.c', start: 2, end: 9 }]);
  });

  it('finds resume commands', () => {
    expect(findResumeCommands('run: claude --resume 3f2a9c1d-77 ok').map((link) => link.text)).toEqual(['claude --resume 3f2a9c1d-77']);
    expect(findResumeCommands('tool resume short')).toEqual([]);
  });
});

describe('path resolution', () => {
  const linux = { adapter: createPathAdapter({ shellType: 'Bash', backendOs: 'linux' }), cwd: '/home/me/src', home: '/home/me', isRemote: false };
  const windows = { adapter: createPathAdapter({ shellType: 'PowerShell', backendOs: 'windows' }), cwd: '/c/work', home: '/c/Users/me', isRemote: false };

  it.each([
    [linux, '/etc/hosts', '/etc/hosts'],
    [linux, './a/../b.txt', '/home/me/src/b.txt'],
    [linux, 'lib/x.ts', '/home/me/src/lib/x.ts'],
    [linux, '~/notes.md', '/home/me/notes.md'],
    [linux, "'/tmp/a b'", '/tmp/a b'],
    [linux, 'https://x/y', undefined],
    [linux, 'plainword', undefined],
    [linux, '/mnt/c/data', '/mnt/c/data'],
    [windows, 'C:\\Users\\me', 'C:\\Users\\me'],
    [windows, '..\\other\\f.txt', 'C:\\other\\f.txt'],
    [{ ...linux, isRemote: true }, '/etc/hosts', undefined],
  ])('%#: %s', (context, text, expected) => {
    expect(resolvePath(text, context)).toBe(expected);
  });

  it('joins relative parts, keeping a virtual root', () => {
    expect(joinPath('//wsl/Ubuntu/home', '../etc/./x')).toBe('//wsl/Ubuntu/etc/x');
  });
});

describe('hyperlinks of programs', () => {
  it.each([
    ['https://velto.dev', { kind: 'url', url: 'https://velto.dev' }],
    ['mailto:me@example.com', { kind: 'url', url: 'mailto:me@example.com' }],
    ['file:///tmp/a%20b.txt', { kind: 'file', path: '/tmp/a b.txt' }],
    ['file://localhost/etc/hosts', { kind: 'file', path: '/etc/hosts' }],
    ['file://BOX/srv/x', { kind: 'file', path: '/srv/x' }],
    ['file:///C:/Users/me', { kind: 'file', path: 'C:/Users/me' }],
    ['file://elsewhere/etc/passwd', { kind: 'none' }],
    ['javascript:alert(1)', { kind: 'none' }],
    ['not a uri', { kind: 'none' }],
  ])('%s', (uri, target) => {
    expect(hyperlinkTarget(uri, 'box')).toEqual(target);
  });
});
