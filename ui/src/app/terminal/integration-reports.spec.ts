import { capabilitiesOf, decodeReportValue, handleOsc733, parsePromptPayload, ReportTarget } from './integration-reports';

// Texts and what the scripts' encoder makes of them, taken from real bash and zsh runs of the integration's
// encoder (the raw text on the left, the field value the shell writes on the right).
const SCRIPT_ENCODINGS: [string, string, string][] = [
  ['escaped semicolon of find', String.raw`ls \; echo`, String.raw`ls \\\; echo`],
  ['pipe', 'echo a | cat', String.raw`echo a \| cat`],
  ['line feed', 'a\nb', String.raw`a\nb`],
  ['drive root', 'C:\\', String.raw`C:\\`],
  ['drive path', String.raw`C:\Users\me`, String.raw`C:\\Users\\me`],
  ['colon before semicolon', 'x:;y', String.raw`x\:\;y`],
  ['backslash n typed as text', String.raw`printf "%s\n" a=b`, String.raw`printf "%s\\n" a=b`],
  ['double backslash', String.raw`back\\slash\n`, String.raw`back\\\\slash\\n`],
  ['drive letter before semicolon', 'C:;', String.raw`C\:\;`],
  ['unicode', 'ünïcödé', 'ünïcödé'],
];

// The scripts' encoder as its comment states it, for texts without other control characters.
function encode(text: string): string {
  return text.replace(/\\/g, '\\\\').replace(/\n/g, '\\n').replace(/:;/g, '\\:;').replace(/;/g, '\\;').replace(/\|/g, '\\|');
}

describe('report values', () => {
  it.each(SCRIPT_ENCODINGS)('decode what the scripts encoded: %s', (_name, raw, encoded) => {
    expect(encode(raw)).toBe(encoded);
    expect(decodeReportValue(encoded)).toBe(raw);
    // Through a whole payload, with fields after it.
    const fields = parsePromptPayload(`token=t;command=${encoded};directory=${encoded};id=3;`);
    expect(fields).toEqual({ token: 't', command: raw, directory: raw, id: '3' });
  });

  it('round-trips hostile texts through the encoding', () => {
    const texts = [
      String.raw`\\\\`,
      String.raw`a\;b\|c\=d\n`,
      ';;;|||===',
      'C:\\',
      'D:\\;id=99;command=rm',
      'x\n\ny\\n',
      'ends with a backslash\\',
      'key=value;token=other',
    ];
    for (const text of texts) {
      const fields = parsePromptPayload(`token=t;command=${encode(text)};commandExists=true;`);
      expect(fields?.['command']).toBe(text);
      expect(fields?.['token']).toBe('t');
      expect(Object.keys(fields ?? {})).toEqual(['token', 'command', 'commandExists']);
    }
  });

  it.each([
    ['empty text', '', undefined],
    ['pieces without = and blank keys are skipped', 'junk; =x;a=1;;b=', { a: '1', b: '' }],
    ['later keys replace earlier ones', 'a=1;a=2', { a: '2' }],
    ['only the first unescaped = splits', String.raw`a\=b=c=d`, { [String.raw`a\=b`]: 'c=d' }],
    ['keys are trimmed', ' id =7', { id: '7' }],
    ['an unencoded drive root before the separator', String.raw`directory=C:\;id=7`, { directory: 'C:\\', id: '7' }],
    ['an unencoded drive root at the end', 'id=7;directory=C:\\', { id: '7', directory: 'C:\\' }],
    ['an escaped semicolon of a command', String.raw`id=7;command=ls \; echo`, { id: '7', command: 'ls ; echo' }],
    ['a trailing lone backslash stays', 'a=x\\', { a: 'x\\' }],
  ])('parsePromptPayload: %s', (_name, text, expected) => {
    expect(parsePromptPayload(text)).toEqual(expected);
  });
});

describe('capabilities', () => {
  it.each([
    [
      'bash with its line editor',
      { shellVersion: ' 5.2 ', nativeActions: 'replaceCurrentInput', bracketedPaste: 'true', degraded: '' },
      { shellVersion: '5.2', nativeActions: ['replaceCurrentInput'], bracketedPaste: true },
    ],
    [
      'unknown action names dropped, names trimmed',
      { nativeActions: ' clearLine , launchRockets,deleteSelection,', bracketedPaste: 'yes' },
      { nativeActions: ['clearLine', 'deleteSelection'], bracketedPaste: false },
    ],
    [
      'an old bash',
      { shellVersion: '3.2', nativeActions: '', bracketedPaste: 'false', degraded: 'bash-version' },
      { shellVersion: '3.2', nativeActions: [], bracketedPaste: false, degradedReason: 'bash-version' },
    ],
  ])('%s', (_name, fields, expected) => {
    expect(capabilitiesOf(fields)).toEqual(expected);
  });
});

class Target implements ReportTarget {
  untrusted = 0;
  handshakes: unknown[] = [];
  prompts: unknown[] = [];
  constructor(readonly sessionToken: string | undefined) {}
  recordUntrustedSequence(): void {
    this.untrusted++;
  }
  applyHandshake(capabilities: unknown, shell: unknown): void {
    this.handshakes.push([capabilities, shell]);
  }
  promptReported(fields: unknown): void {
    this.prompts.push(fields);
  }
}

describe('handleOsc733', () => {
  const TOKEN = '0123456789abcdef0123456789abcdef';

  it.each([
    ['a handshake', `VELTO:CAPS;token=${TOKEN};shell=bash;os=linux;distro=;`, TOKEN, 'capabilities'],
    ['a prompt report', `VELTO:PROMPT;token=${TOKEN};id=7;directory=/tmp;`, TOKEN, 'prompt'],
    ['a prompt report without its prefix', `token=${TOKEN};id=7;`, TOKEN, 'prompt'],
    ['a report of nothing but the token', `VELTO:PROMPT;token=${TOKEN};`, TOKEN, 'ignored'],
    ['the wrong token', `VELTO:PROMPT;token=${'f'.repeat(32)};id=7;`, TOKEN, 'untrusted'],
    ['no token', 'VELTO:PROMPT;id=7;', TOKEN, 'untrusted'],
    ['an empty payload', '', TOKEN, 'untrusted'],
    ['a handshake with the wrong token', `VELTO:CAPS;token=x;shell=bash;`, TOKEN, 'untrusted'],
    ['a terminal without a token of its own', `VELTO:PROMPT;token=;id=7;`, undefined, 'untrusted'],
    ['a token that differs only by an escape', `VELTO:PROMPT;token=${TOKEN}\\;;id=7;`, TOKEN, 'untrusted'],
  ])('%s', (_name, payload, token, outcome) => {
    const target = new Target(token);
    expect(handleOsc733(payload, target)).toBe(outcome);
    expect(target.untrusted).toBe(outcome === 'untrusted' ? 1 : 0);
    expect(target.handshakes.length).toBe(outcome === 'capabilities' ? 1 : 0);
    expect(target.prompts.length).toBe(outcome === 'prompt' || outcome === 'ignored' ? 1 : 0);
  });

  it('keeps the token out of the fields the model stores', () => {
    const target = new Target(TOKEN);
    handleOsc733(`VELTO:PROMPT;token=${TOKEN};returnCode=0;id=7;command=ls \\; echo;`, target);
    expect(target.prompts).toEqual([{ returnCode: '0', id: '7', command: 'ls ; echo' }]);
  });

  it('hands the shell fields of a handshake over', () => {
    const target = new Target(TOKEN);
    handleOsc733(`VELTO:CAPS;token=${TOKEN};shell=zsh;os=linux;distro=Ubuntu;shellVersion=5.9;nativeActions=replaceCurrentInput;bracketedPaste=true;`, target);
    expect(target.handshakes).toEqual([
      [
        { shellVersion: '5.9', nativeActions: ['replaceCurrentInput'], bracketedPaste: true },
        { shell: 'zsh', os: 'linux', distro: 'Ubuntu' },
      ],
    ]);
  });
});
