// Where the window's handled failures go. Until the window has its error reporting, they are logged with their
// source and context, which keeps them in the log file.

import { Injectable, InjectionToken, inject } from '@angular/core';
import { Logger } from './logger';

export interface FaultReporter {
  // A handled failure, with the reporting component as source.
  report(error: unknown, source: string, context: Record<string, unknown>): void;
  // Something the user should know about, that is no failure of theirs.
  warn(message: string, source: string): void;
}

export const FAULT_REPORTER = new InjectionToken<FaultReporter>('FaultReporter');

// The sentence of a failure, whatever was thrown.
export function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}

@Injectable()
export class LoggedFaults implements FaultReporter {
  private readonly logger = inject(Logger);

  report(error: unknown, source: string, context: Record<string, unknown>): void {
    this.logger.error(`${source}: ${messageOf(error)}`, context);
  }

  warn(message: string, source: string): void {
    this.logger.warn(`${source}: ${message}`);
  }
}
