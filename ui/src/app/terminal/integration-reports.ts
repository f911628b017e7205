// The reports that the shell integration writes into a terminal as OSC 733 sequences: the capabilities
// handshake once the integration has loaded, and a prompt report each time a prompt is drawn.
//
// A payload is "key=value;" fields. The scripts encode every value so that nothing it carries ends a field or
// adds one: a backslash is doubled, a line feed becomes "\n", other control characters are dropped, and ";",
// "|" and a ":" right before ";" get a backslash. Reading undoes that in one pass ("\n" is a line feed, any
// other backslash pair its second character), so that what a script encoded comes back as it was: a command
// "echo \n" stays "echo \n" and does not turn into a line feed.

export const CAPABILITIES_PREFIX = 'VELTO:CAPS;';
export const PROMPT_PREFIX = 'VELTO:PROMPT;';

// What a handshake may list as actions that the shell's own line editor performs.
export const NATIVE_LINE_EDITOR_ACTIONS = [
  'clearLine',
  'clearLineToEnd',
  'clearLineToStart',
  'deletePreviousWord',
  'deleteNextWord',
  'deleteSelection',
  'goToNextWord',
  'goToPreviousWord',
  'goToStartOfLine',
  'goToEndOfLine',
  'replaceCurrentInput',
  'selectTextRight',
  'selectTextLeft',
  'selectWordRight',
  'selectWordLeft',
  'selectTextToEndOfLine',
  'selectTextToStartOfLine',
  'selectAll',
] as const;

export type NativeLineEditorAction = (typeof NATIVE_LINE_EDITOR_ACTIONS)[number];

const NATIVE_ACTION_NAMES: ReadonlySet<string> = new Set(NATIVE_LINE_EDITOR_ACTIONS);

export type ReportFields = Record<string, string>;

export interface SessionCapabilities {
  shellVersion?: string;
  nativeActions: NativeLineEditorAction[];
  bracketedPaste: boolean;
  degradedReason?: string;
}

// The fields of a handshake that name the shell and its machine.
export interface HandshakeShell {
  shell?: string;
  os?: string;
  distro?: string;
}

// Undoes the scripts' encoding of one value in a single pass. A lone backslash at the end stays a backslash.
export function decodeReportValue(value: string): string {
  let out = '';
  for (let i = 0; i < value.length; i++) {
    const c = value[i];
    if (c !== '\\' || i + 1 >= value.length) {
      out += c;
      continue;
    }
    const next = value[++i];
    out += next === 'n' ? '\n' : next;
  }
  return out;
}

// Splits a payload at its unescaped ";" into pieces; escaped pairs stay whole. A backslash right after a drive
// letter and its colon, followed by ";" or standing last, is a plain character: a directory C:\ written by a
// shell that does not double its backslashes.
function splitPieces(text: string): string[] {
  const pieces: string[] = [];
  let piece = '';
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '\\') {
      const last = i + 1 >= text.length;
      if (last || (text[i + 1] === ';' && /[A-Za-z]:$/.test(piece))) {
        piece += c;
        continue;
      }
      piece += c + text[++i];
      continue;
    }
    if (c === ';') {
      if (piece) pieces.push(piece);
      piece = '';
      continue;
    }
    piece += c;
  }
  if (piece) pieces.push(piece);
  return pieces;
}

function unescapedIndexOf(piece: string, wanted: string): number {
  for (let i = 0; i < piece.length; i++) {
    if (piece[i] === '\\') i++;
    else if (piece[i] === wanted) return i;
  }
  return -1;
}

// The fields of a report payload (its prefix already removed); nothing for an empty text. Later keys replace
// earlier ones; pieces without "=" or with a blank key are skipped.
export function parsePromptPayload(text: string): ReportFields | undefined {
  if (!text) return undefined;
  const fields: ReportFields = {};
  for (const piece of splitPieces(text)) {
    const equals = unescapedIndexOf(piece, '=');
    if (equals < 0) continue;
    const key = piece.slice(0, equals).trim();
    if (!key) continue;
    fields[key] = decodeReportValue(piece.slice(equals + 1));
  }
  return fields;
}

function nonBlank(value: string | undefined): string | undefined {
  const trimmed = value?.trim();
  return trimmed ? trimmed : undefined;
}

// The capabilities a handshake announces; names outside the known actions are dropped.
export function capabilitiesOf(fields: ReportFields): SessionCapabilities {
  const nativeActions = (fields['nativeActions'] ?? '')
    .split(',')
    .map((name) => name.trim())
    .filter((name): name is NativeLineEditorAction => NATIVE_ACTION_NAMES.has(name));
  const capabilities: SessionCapabilities = {
    nativeActions: [...new Set(nativeActions)],
    bracketedPaste: fields['bracketedPaste'] === 'true',
  };
  const shellVersion = nonBlank(fields['shellVersion']);
  if (shellVersion) capabilities.shellVersion = shellVersion;
  const degraded = nonBlank(fields['degraded']);
  if (degraded) capabilities.degradedReason = degraded;
  return capabilities;
}

export type Osc733Outcome = 'untrusted' | 'capabilities' | 'prompt' | 'ignored';

// What the reading of a report needs of the terminal's model.
export interface ReportTarget {
  readonly sessionToken: string | undefined;
  recordUntrustedSequence(): void;
  applyHandshake(capabilities: SessionCapabilities, shell: HandshakeShell): void;
  // Ends the running command with its prompt report; the fields are absent for an empty report.
  promptReported(fields: ReportFields | undefined): void;
}

function isTrusted(fields: ReportFields | undefined, token: string | undefined): fields is ReportFields {
  // A terminal without a token of its own trusts nothing: every shell it starts gets one.
  return fields !== undefined && token !== undefined && token !== '' && fields['token'] === token;
}

// Reads one OSC 733 payload into the model. Reports whose token is not the terminal's are dropped and counted.
export function handleOsc733(payload: string, target: ReportTarget): Osc733Outcome {
  if (payload.startsWith(CAPABILITIES_PREFIX)) {
    const fields = parsePromptPayload(payload.slice(CAPABILITIES_PREFIX.length));
    if (!isTrusted(fields, target.sessionToken)) {
      target.recordUntrustedSequence();
      return 'untrusted';
    }
    target.applyHandshake(capabilitiesOf(fields), {
      shell: fields['shell'],
      os: fields['os'],
      distro: fields['distro'],
    });
    return 'capabilities';
  }
  const body = payload.startsWith(PROMPT_PREFIX) ? payload.slice(PROMPT_PREFIX.length) : payload;
  const fields = parsePromptPayload(body);
  if (!isTrusted(fields, target.sessionToken)) {
    target.recordUntrustedSequence();
    return 'untrusted';
  }
  const { token: _token, ...rest } = fields;
  const carries = Object.keys(rest).length > 0;
  target.promptReported(carries ? rest : undefined);
  return carries ? 'prompt' : 'ignored';
}
