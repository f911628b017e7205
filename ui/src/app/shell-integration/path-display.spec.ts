import { createPathAdapter } from './path-adapter';
import {
  appendDirectorySeparator,
  escapePathForAutocompleteInsert,
  isParentTraversalOnly,
  normalizeCwd,
  shortenParentTraversalDisplay,
  splitAutocompleteFragmentTokens,
  toDisplayPath,
  toRelativePath,
  unescapeAutocompletePathFragment,
} from './path-display';
import { ShellContext } from './shell-context';

const bash: ShellContext = { shellType: 'Bash', backendOs: 'linux' };
const pwsh: ShellContext = { shellType: 'PowerShell', backendOs: 'windows' };

describe('relative and display paths', () => {
  const relative: { target: string; base: string; relative: string }[] = [
    { target: '/a/b/c', base: '/a/x', relative: '../b/c' },
    { target: '/d/b', base: '/c/a', relative: '/d/b' },
    { target: '//wsl/U/x', base: '/home', relative: '//wsl/U/x' },
    { target: '/home/me/src', base: '/home/me/', relative: 'src' },
    { target: '/home/me', base: '/home/me', relative: '.' },
    { target: '/', base: '/ab/cd', relative: '../..' },
    { target: '/', base: '/a/b', relative: '/' },
    { target: '/etc', base: '/home', relative: '../etc' },
  ];
  for (const c of relative) {
    it(`${c.target} from ${c.base}`, () => expect(toRelativePath(c.target, c.base)).toBe(c.relative));
  }

  it('tells parent traversals', () => {
    expect(['.', '..', '../..', '../x', '', 'x'].map(isParentTraversalOnly)).toEqual([true, true, true, false, false, false]);
  });

  it('shows the shorter form, the relative one on a tie', () => {
    const adapter = createPathAdapter(bash);
    expect(toDisplayPath('/home/me/src/app', '/home/me', adapter)).toBe('src/app');
    expect(toDisplayPath('/etc', '/home/me/deep/down', adapter)).toBe('/etc');
    expect(toDisplayPath('/a', '/a/b', adapter)).toBe('/a');
    expect(toDisplayPath('/ab', '/x', adapter)).toBe('/ab');
    expect(toDisplayPath('/c/Users', '/c', createPathAdapter(pwsh))).toBe('Users');
  });

  it('normalises the working directory or falls back to the root', () => {
    const adapter = createPathAdapter(pwsh);
    expect([normalizeCwd('', adapter), normalizeCwd('C:\\x', adapter), normalizeCwd('nowhere', adapter)]).toEqual([
      '/',
      '/c/x',
      '/',
    ]);
  });
});

describe('separators and traversals', () => {
  const cases: { context: ShellContext; path: string; directory: string; shortened: string }[] = [
    { context: bash, path: 'src', directory: 'src/', shortened: 'src' },
    { context: bash, path: '../../x/', directory: '../../x/', shortened: '.../x/' },
    { context: bash, path: '../x', directory: '../x/', shortened: '../x' },
    { context: pwsh, path: 'C:/Users', directory: 'C:\\Users\\', shortened: 'C:/Users' },
    { context: pwsh, path: '..\\..\\..\\x', directory: '..\\..\\..\\x\\', shortened: '...\\x' },
  ];
  for (const c of cases) {
    it(`${c.path} in ${c.context.shellType}`, () => {
      expect(appendDirectorySeparator(c.path, c.context)).toBe(c.directory);
      expect(shortenParentTraversalDisplay(c.path, c.context)).toBe(c.shortened);
    });
  }
});

describe('autocompletion escapes', () => {
  const cases: { context: ShellContext; path: string; escaped: string }[] = [
    { context: bash, path: 'My Files/a(1)', escaped: 'My\\ Files/a\\(1\\)' },
    { context: bash, path: "it's $x;`y`|&*?!<>{}[]\\", escaped: "it\\'s\\ \\$x\\;\\`y\\`\\|\\&\\*\\?\\!\\<\\>\\{\\}\\[\\]\\\\" },
    { context: bash, path: '#notes', escaped: '\\#notes' },
    { context: pwsh, path: "C:\\My Files\\it's $x`", escaped: "C:\\My` Files\\it`'s` `$x``" },
  ];
  for (const c of cases) {
    it(`${c.context.shellType} ${JSON.stringify(c.path)}`, () => {
      const escaped = escapePathForAutocompleteInsert(c.path, c.context);
      expect(escaped).toBe(c.escaped);
      expect(unescapeAutocompletePathFragment(escaped, c.context)).toBe(c.path);
      expect(splitAutocompleteFragmentTokens(`  cat ${escaped}  `, c.context)).toEqual(['cat', c.path]);
    });
  }

  it('keeps a lone escape at the end', () => {
    expect(splitAutocompleteFragmentTokens('ls a\\ b c\\', bash)).toEqual(['ls', 'a b', 'c\\']);
    expect(splitAutocompleteFragmentTokens('ls `', pwsh)).toEqual(['ls', '`']);
    expect(unescapeAutocompletePathFragment('a\\', bash)).toBe('a\\');
  });
});
