import { ShellIntegrationWriter } from './shell-integration-writer';
import { prepareInsert, SHELL_SUPPORT_LIST, sortWeightOf, wrapInBracketedPaste } from './shell-support';

describe('shell support', () => {
  it('installs exactly nine files, once each, under the version 1.3.1', async () => {
    const installs: [string, string[]][] = [];
    const writer = new ShellIntegrationWriter(
      { installShellIntegration: async (version, files) => void installs.push([version, files.map((file) => file.relativePath)]) },
      { reportException: () => undefined },
    );
    await writer.ensure(SHELL_SUPPORT_LIST.map((entry) => entry.support));
    expect(installs).toEqual([
      [
        '1.3.1',
        [
          'bash/bootstrap.bash',
          'bash/integration.bash',
          'zsh/bootstrap.zsh',
          'zsh/.zshrc',
          'zsh/.zshenv',
          'zsh/.zprofile',
          'zsh/integration.zsh',
          'pwsh/bootstrap.ps1',
          'pwsh/line-editor.ps1',
        ],
      ],
    ]);
  });

  const fails = (message: string) => (): Promise<never> => Promise.reject(new Error(message));
  it.each([
    ['a failed install', fails('disk full'), undefined, 'disk full'],
    ['scripts that do not load', async () => undefined, fails('chunk gone'), 'chunk gone'],
  ])('reports %s and throws it on', async (_case, install, scripts, message) => {
    const reports: unknown[] = [];
    const writer = new ShellIntegrationWriter({ installShellIntegration: install }, { reportException: (report) => void reports.push(report) }, scripts);
    await expect(writer.ensure(SHELL_SUPPORT_LIST.map((entry) => entry.support))).rejects.toThrow(message);
    expect(reports).toMatchObject([{ handled: true, source: 'ShellIntegrationWriter', context: { operation: 'ensure' } }]);
  });

  it.each([
    ['linux', ['ZSH', 'Bash', 'PowerShell']],
    ['windows', ['PowerShell', 'Bash', 'ZSH']],
    ['macos', ['ZSH', 'Bash', 'PowerShell']],
  ] as const)('ranks the shells on %s', (os, order) => {
    const ranked = ['Bash', 'PowerShell', 'ZSH', 'Fish'].sort((a, b) => sortWeightOf(a, os) - sortWeightOf(b, os));
    expect(ranked).toEqual([...order, 'Fish']);
  });
});

describe('inserting multi-line texts into bash and zsh', () => {
  it.each([
    ['a continuation between words', 'cmd \\\n  --flag', 11, 'cmd --flag', 7],
    ['a continuation without blanks', 'a\\\nb', 4, 'ab', 2],
    ['a continuation inside double quotes', 'echo "a\\\nb"', 11, 'echo "ab"', 9],
    ['a line feed inside single quotes stays', "echo 'a\\\nb'", 3, "echo 'a\\\nb'", 3],
    ['carriage returns of a continuation', 'x \\\r\n y', 7, 'x y', 3],
    ['an escaped character is copied', 'a\\ b\\\nc', 0, 'a\\ bc', 0],
    ['a cursor inside the removed stretch', 'cmd \\\n  --flag', 6, 'cmd --flag', 3],
    ['a text without a line feed', 'ls \\ -l', 3, 'ls \\ -l', 3],
  ])('%s', (_name, text, cursor, expected, expectedCursor) => {
    expect(prepareInsert(text, cursor)).toEqual({ text: expected, cursorIndex: expectedCursor });
  });

  it('wraps a text with a line feed in bracketed paste', () => {
    expect(wrapInBracketedPaste('a\nb')).toBe('\u001b[200~a\nb\u001b[201~');
    expect(wrapInBracketedPaste('ab')).toBe('ab');
  });
});
