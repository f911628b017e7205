import { integrationFilesOf, IntegrationFile, SHELL_INTEGRATION_VERSION } from './integration-files';
import { ALL_INTEGRATION_FILES, BASH_INTEGRATION_FILES, PWSH_INTEGRATION_FILES, ZSH_INTEGRATION_FILES } from './integration-scripts';

function content(relativePath: string): string {
  const file = ALL_INTEGRATION_FILES.find((f) => f.relativePath === relativePath);
  if (!file) throw new Error(`no ${relativePath}`);
  return file.content;
}

describe('integration files', () => {
  it('are the nine files of the three shells, once each', () => {
    expect(SHELL_INTEGRATION_VERSION).toBe('1.3.1');
    expect(ALL_INTEGRATION_FILES.map((f) => f.relativePath)).toEqual([
      'bash/bootstrap.bash',
      'bash/integration.bash',
      'zsh/bootstrap.zsh',
      'zsh/.zshrc',
      'zsh/.zshenv',
      'zsh/.zprofile',
      'zsh/integration.zsh',
      'pwsh/bootstrap.ps1',
      'pwsh/line-editor.ps1',
    ]);
    for (const file of ALL_INTEGRATION_FILES) expect(file.content.length, file.relativePath).toBeGreaterThan(100);
    expect(content('zsh/.zshrc')).toBe(content('zsh/bootstrap.zsh'));
  });

  it('keep the first file of a path when lists repeat it', () => {
    const other: IntegrationFile[] = [
      { relativePath: 'bash/bootstrap.bash', content: 'later' },
      { relativePath: 'extra/file', content: 'x' },
    ];
    const files = integrationFilesOf([BASH_INTEGRATION_FILES, other, BASH_INTEGRATION_FILES]);
    expect(files.map((f) => f.relativePath)).toEqual(['bash/bootstrap.bash', 'bash/integration.bash', 'extra/file']);
    expect(files[0].content).toBe(BASH_INTEGRATION_FILES[0].content);
    expect(integrationFilesOf([ZSH_INTEGRATION_FILES, ZSH_INTEGRATION_FILES])).toHaveLength(5);
    expect(integrationFilesOf([PWSH_INTEGRATION_FILES])).toHaveLength(2);
  });
});

// A prompt or capabilities payload split into fields the way the terminal view reads it: a backslash keeps the
// next character with it, except right after a drive letter and colon in front of ";" or at the end; an
// unescaped ";" ends a field; the first unescaped "=" ends the key; the value is decoded in one pass.
function parsePayload(text: string): Map<string, string> {
  const pieces: string[] = [];
  let piece = '';
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '\\') {
      const driveBackslash = /[A-Za-z]:$/.test(piece) && (text[i + 1] === ';' || i === text.length - 1);
      if (!driveBackslash && i + 1 < text.length) {
        piece += c + text[++i];
        continue;
      }
      piece += c;
    } else if (c === ';') {
      if (piece) pieces.push(piece);
      piece = '';
    } else {
      piece += c;
    }
  }
  if (piece) pieces.push(piece);
  const fields = new Map<string, string>();
  for (const p of pieces) {
    let split = -1;
    for (let i = 0; i < p.length; i++) {
      if (p[i] === '\\') i++;
      else if (p[i] === '=') {
        split = i;
        break;
      }
    }
    if (split <= 0) continue;
    fields.set(p.slice(0, split).trim(), p.slice(split + 1).replace(/\\(.)/gs, (_, x: string) => (x === 'n' ? '\n' : x)));
  }
  return fields;
}

// The replacements of the PowerShell encoder, read from the script and applied as .NET applies them (the
// patterns used are the same in JavaScript's regular expressions; the replacements are literal).
function powershellEncoder(script: string): (text: string) => string {
  const start = script.indexOf('function global:Sanitize-VeltoCommand');
  const body = script.slice(start, script.indexOf('return $value', start));
  const steps = [...body.matchAll(/-replace '((?:[^']|'')*)', '((?:[^']|'')*)'/g)].map((m) => ({
    pattern: new RegExp(m[1].replace(/''/g, "'"), 'g'),
    replacement: m[2].replace(/''/g, "'"),
  }));
  expect(steps.length).toBeGreaterThan(4);
  for (const step of steps) expect(step.replacement).not.toContain('$');
  return (text) => steps.reduce((value, step) => value.replace(step.pattern, () => step.replacement), text);
}

describe('PowerShell bootstrap', () => {
  const script = content('pwsh/bootstrap.ps1');
  const encode = powershellEncoder(script);

  // The keys of a Format-VeltoReport call, in order.
  function reportKeys(kind: string): string[] {
    const start = script.indexOf(`Format-VeltoReport '${kind}' @(`);
    expect(start).toBeGreaterThan(0);
    const call = script.slice(start, script.indexOf(')))', start));
    return [...call.matchAll(/^\s*'(\w+)',/gm)].map((m) => m[1]);
  }

  it('writes the reports with their fields in order, ended by BEL', () => {
    expect(reportKeys('VELTO:CAPS')).toEqual([
      'token',
      'shell',
      'os',
      'distro',
      'shellVersion',
      'nativeActions',
      'bracketedPaste',
    ]);
    expect(reportKeys('VELTO:PROMPT')).toEqual([
      'token',
      'returnCode',
      'user',
      'machine',
      'directory',
      'id',
      'command',
      'commandExists',
    ]);
    expect(script).toContain("[void]$text.Append([char]27).Append(']733;').Append($Kind).Append(';')");
    expect(script).toContain('[void]$text.Append([char]7)');
    expect(script).toContain('return "`n$e[8m^^#$($global:VELTO_COUNT)$e[0m`n"');
    expect(script).toContain(
      "'clearLine,clearLineToEnd,clearLineToStart,deletePreviousWord,deleteNextWord,deleteSelection,goToNextWord,goToPreviousWord'",
    );
    expect(script).toContain("$__veltoNative += ',replaceCurrentInput'");
  });

  it('logs its steps and replays the profiles in order', () => {
    const messages = [...script.matchAll(/Write-VeltoLog \(?'([^']*)'/g)].map((m) => m[1]);
    expect(messages).toEqual([
      'PowerShell bootstrap started',
      'Loading ',
      'Applying PATH prefix: ',
      'Installing velto function for ',
      'PowerShell bootstrap completed',
    ]);
    const labels = [...script.matchAll(/@\('(\w+)', \$PROFILE\.(\w+)\)/g)].map((m) => [m[1], m[2]]);
    expect(labels).toEqual([
      ['AllUsersAllHosts', 'AllUsersAllHosts'],
      ['AllUsersCurrentHost', 'AllUsersCurrentHost'],
      ['CurrentUserAllHosts', 'CurrentUserAllHosts'],
      ['CurrentUserCurrentHost', 'CurrentUserCurrentHost'],
    ]);
    expect(script).toContain("ToString('yyyy-MM-dd HH:mm:ss'");
    expect(script).toContain("'shell-bootstrap-' + $env:VELTO_SESSION_ID + '.log'");
  });

  // Values of every field pass through the encoder; the report read back has exactly its eight fields, each
  // value as it was, less the control characters (a line feed survives as "\n").
  const values: { name: string; value: string }[] = [
    { name: 'plain', value: 'Get-ChildItem -Force' },
    { name: 'separators', value: 'echo a; echo b | Out-Null' },
    { name: 'a field inside', value: 'x;id=99;commandExists=false' },
    { name: 'backslashes', value: 'C:\\Users\\me\\' },
    { name: 'a drive before a separator', value: 'cd C:;id=99' },
    { name: 'a backslash-n that is text', value: "Write-Host 'a\\nb'" },
    { name: 'line feeds and returns', value: 'if ($x) {\r\n  1\r\n}' },
    { name: 'terminators', value: 'a\u0007b\u001b\\c\u009cd\u001b]0;title\u0007' },
    { name: 'equals signs', value: '$a = "=b="' },
    { name: 'non-ASCII', value: 'Set-Location Zürich \u2019' },
  ];
  for (const v of values) {
    it(`reads back ${v.name}`, () => {
      const fields: [string, string][] = [
        ['token', '0123456789abcdef0123456789abcdef'],
        ['returnCode', '0'],
        ['user', v.value],
        ['machine', v.value],
        ['directory', v.value],
        ['id', '7'],
        ['command', v.value],
        ['commandExists', 'true'],
      ];
      const payload = 'VELTO:PROMPT;' + fields.map(([key, value]) => `${key}=${encode(value)};`).join('');
      expect(payload).not.toMatch(/[\u0000-\u001f\u007f-\u009f]/);
      const read = parsePayload(payload.slice('VELTO:PROMPT;'.length));
      const kept = (text: string) => text.replace(/[\u0000-\u0009\u000b-\u001f\u007f-\u009f]/g, '');
      expect([...read.entries()]).toEqual(fields.map(([key, value]) => [key, kept(value)]));
    });
  }
});

describe('PowerShell line editor', () => {
  const script = content('pwsh/line-editor.ps1');

  it('performs the nine actions and waits in steps of 200 ms', () => {
    const actions = [...script.matchAll(/^\s*'(\w+)' \{/gm)].map((m) => m[1]);
    expect(actions).toEqual([
      'clearLine',
      'clearLineToEnd',
      'clearLineToStart',
      'deletePreviousWord',
      'deleteNextWord',
      'deleteSelection',
      'goToNextWord',
      'goToPreviousWord',
      'replaceCurrentInput',
    ]);
    expect(script).toContain('while (-not $Task.Wait(200)) {}');
    expect(script).toContain('if ($global:VELTO_PWSH_LINE_EDITOR_INITIALIZED) { return }');
    expect(script).toContain('[IO.Pipes.PipeDirection]::In, 1,');
  });
});
