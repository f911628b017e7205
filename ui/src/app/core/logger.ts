// The page's log: records go to the window shell's log plugin with the caller's place in the code, and the
// shell's log stream is shown on the web view's console. Logging never fails its caller.

import { Injectable } from '@angular/core';
import { invoke, listenHere } from '../bridge/ipc';

type Level = 'trace' | 'debug' | 'info' | 'warn' | 'error';

const LEVELS: Record<Level, number> = { trace: 1, debug: 2, info: 3, warn: 4, error: 5 };

export type LogContext = Record<string, unknown>;

interface LogRecord {
  level: number;
  message: string;
}

const ANSI = /\u001b\[[0-9;?]*[ -/]*[@-~]/g;

// Writes one record of the shell's log stream to the console.
export function writeToConsole(record: LogRecord): void {
  const message = record.message.replace(ANSI, '');
  switch (record.level) {
    case 1:
      console.log(message);
      return;
    case 2:
      console.debug(message);
      return;
    case 3:
      console.info(message);
      return;
    case 4:
      console.warn(message);
      return;
    case 5:
      console.error(message);
      return;
    default:
      throw new Error(`unknown log level ${record.level}`);
  }
}

// The caller of the logger's method, as "file:line:column" from the stack, when the engine tells.
function callerLocation(): { location: string; file?: string; line?: number } {
  const lines = (new Error().stack ?? '').split('\n').filter((line) => /\d+:\d+\)?$/.test(line.trim()));
  // 0: this function, 1: Logger.send, 2: the level method, 3: its caller.
  const caller = lines[3]?.trim() ?? '';
  const place = /([^\s(@]+):(\d+):(\d+)\)?$/.exec(caller);
  if (!place) return { location: caller };
  return { location: caller, file: place[1], line: Number(place[2]) };
}

function textOf(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value instanceof Error) return value.message;
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

@Injectable({ providedIn: 'root' })
export class Logger {
  private attached = false;
  // Set once the shell has no log plugin: records then go straight to the console instead of being lost.
  private pluginMissing = false;

  initialize(): void {
    this.attachConsole();
  }

  trace(message: string, context?: LogContext): void {
    this.send('trace', message, context);
  }

  debug(message: string, context?: LogContext): void {
    this.send('debug', message, context);
  }

  info(message: string, context?: LogContext): void {
    this.send('info', message, context);
  }

  warn(message: string, context?: LogContext): void {
    this.send('warn', message, context);
  }

  error(message: string, context?: LogContext): void {
    this.send('error', message, context);
  }

  private attachConsole(): void {
    if (this.attached) return;
    this.attached = true;
    try {
      void listenHere<LogRecord>('log://log', writeToConsole).catch(() => undefined);
    } catch {
      // A page outside a Velto window has no log stream.
    }
  }

  private send(level: Level, message: string, context?: LogContext): void {
    try {
      this.attachConsole();
      const keyValues = context ? Object.fromEntries(Object.entries(context).map(([key, value]) => [key, textOf(value)])) : undefined;
      if (this.pluginMissing) {
        this.toConsole(level, message, keyValues);
        return;
      }
      const { location, file, line } = callerLocation();
      invoke('plugin:log|log', { level: LEVELS[level], message, location, file, line, keyValues }).catch((error: unknown) => {
        if (typeof error === 'string' && error.includes('not found')) this.pluginMissing = true;
        this.toConsole(level, message, keyValues);
      });
    } catch {
      // Logging never fails its caller.
    }
  }

  private toConsole(level: Level, message: string, keyValues?: Record<string, string>): void {
    const text = keyValues ? `${message} ${JSON.stringify(keyValues)}` : message;
    writeToConsole({ level: LEVELS[level], message: text });
  }
}
