// The error of a rejected host, terminal, pairing, process or session-file command.

export const HOST_ERROR_CODES = [
  'sessionNotFound',
  'attachedElsewhere',
  'sessionClosing',
  'windowClosed',
  'spawnFailed',
  'newShellsOff',
  'invalidRequest',
  'unknownRequest',
  'lineEditorUnavailable',
  'processNotFound',
  'notInTerminalTree',
  'noForegroundJob',
  'processesSurvived',
  'io',
  'readAlongStopped',
  'borrowed',
  'unknown',
  'shellAlreadyRuns',
  'connectionLost',
  'hungUp',
  'notConnected',
  'hostNotStarted',
  'noVeltoThere',
  'thisVeltoTooOld',
  'hostTooOld',
  'connectFailed',
  'unexpectedReply',
  'pairingOff',
  'pairingUnreachable',
  'pairingBusy',
  'pairingDeclined',
  'notPaired',
  'noInvitation',
  'nameMissing',
  'internal',
] as const;

export type HostErrorCode = (typeof HOST_ERROR_CODES)[number];

const KNOWN_CODES: ReadonlySet<string> = new Set(HOST_ERROR_CODES);

export class HostError extends Error {
  constructor(
    readonly code: HostErrorCode,
    message: string,
  ) {
    super(message);
    this.name = 'HostError';
  }
}

export function toHostError(value: unknown): HostError {
  if (value instanceof HostError) return value;
  if (typeof value === 'object' && value !== null) {
    const { code, message } = value as { code?: unknown; message?: unknown };
    if (typeof code === 'string' && typeof message === 'string') {
      return new HostError(KNOWN_CODES.has(code) ? (code as HostErrorCode) : 'unknown', message);
    }
  }
  return new HostError('internal', value instanceof Error ? value.message : String(value));
}

export function isHostError(value: unknown, ...codes: HostErrorCode[]): value is HostError {
  return value instanceof HostError && codes.includes(value.code);
}
