// Where the terminal side's handled failures go: the window's error reporting, with the reporting component as
// source.

import { inject, InjectionToken } from '@angular/core';
import { ErrorReporter } from './error-reporter';

export interface FaultReporter {
  // A handled failure, with the reporting component as source.
  report(error: unknown, source: string, context: Record<string, unknown>): void;
  // Something the user should know about, that is no failure of theirs.
  warn(message: string, source: string): void;
}

export function reportedFaults(reporter: Pick<ErrorReporter, 'reportException' | 'reportWarning'>): FaultReporter {
  return {
    report: (error, source, context) => reporter.reportException({ error, handled: true, source, context }),
    warn: (message, source) => reporter.reportWarning({ message, source }),
  };
}

export const FAULT_REPORTER = new InjectionToken<FaultReporter>('FaultReporter', {
  providedIn: 'root',
  factory: () => reportedFaults(inject(ErrorReporter)),
});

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
