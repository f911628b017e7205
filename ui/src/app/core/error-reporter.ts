// The window's one way to report exceptions and warnings: to the log, and as notices once the runtime runs.
//
// `ErrorReporter` is the facade every service calls. Until `ErrorReportingRuntimeService` takes over at start,
// reports are only logged; the runtime then also turns them into notices, drops a repeat of the same report
// within a second, and reports the page's uncaught errors and unhandled promise rejections.

import { inject, Injectable } from '@angular/core';
import { LOG_SINK, LogSink, Notice, NOTICE_SINK, NoticeSink } from './notices';

export type ReportContext = Record<string, unknown>;

export interface ExceptionReport {
  error: unknown;
  handled: boolean;
  source?: string;
  context?: ReportContext;
  notify?: boolean;
}

export interface WarningReport {
  message: string;
  source?: string;
  context?: ReportContext;
  notify?: boolean;
}

const BODY_LIMIT = 2000;
const REPEAT_WINDOW_MS = 1000;

// "<name>: <message>" and the stack for errors, texts as they are, anything else as pretty JSON.
export function errorText(error: unknown): string {
  if (error instanceof Error) return `${error.name}: ${error.message}${error.stack ? `\n${error.stack}` : ''}`;
  if (typeof error === 'string') return error;
  try {
    return JSON.stringify(error, null, 2) ?? String(error);
  } catch {
    return String(error);
  }
}

function contextJson(context: ReportContext | undefined): string {
  try {
    return JSON.stringify(context) ?? '';
  } catch {
    return String(context);
  }
}

function withContext(line: string, context: ReportContext | undefined): string {
  return context === undefined ? line : `${line}\nContext: ${contextJson(context)}`;
}

export function formatException(report: ExceptionReport): string {
  const prefix = report.source ? `[${report.source}] ` : '';
  return withContext(`${prefix}${report.handled ? 'handled' : 'unhandled'} exception: ${errorText(report.error)}`, report.context);
}

export function formatWarning(report: WarningReport): string {
  const prefix = report.source ? `[${report.source}] ` : '';
  return withContext(`${prefix}warning: ${report.message}`, report.context);
}

function cut(text: string): string {
  return text.length <= BODY_LIMIT ? text : `${text.slice(0, BODY_LIMIT - 1)}…`;
}

export interface ReportingRuntime {
  reportException(report: ExceptionReport): void;
  reportWarning(report: WarningReport): void;
}

@Injectable({ providedIn: 'root', useFactory: () => new ErrorReporter(inject(LOG_SINK)) })
export class ErrorReporter {
  private runtime?: ReportingRuntime;

  constructor(private readonly log: LogSink) {}

  takeOver(runtime: ReportingRuntime | undefined): void {
    this.runtime = runtime;
  }

  reportException(report: ExceptionReport): void {
    if (this.runtime) this.runtime.reportException(report);
    else this.log.error(formatException(report));
  }

  reportWarning(report: WarningReport): void {
    if (this.runtime) this.runtime.reportWarning(report);
    else this.log.warn(formatWarning(report));
  }
}

@Injectable({
  providedIn: 'root',
  useFactory: () => new ErrorReportingRuntimeService(inject(ErrorReporter), inject(LOG_SINK), inject(NOTICE_SINK)),
})
export class ErrorReportingRuntimeService implements ReportingRuntime {
  private readonly seen = new Map<string, number>();

  constructor(
    private readonly reporter: ErrorReporter,
    private readonly log: LogSink,
    private readonly notices: NoticeSink,
    private readonly now: () => number = Date.now,
  ) {}

  // Takes the reports over and follows the page's uncaught errors; returns the undo.
  initialize(target: Pick<Window, 'addEventListener' | 'removeEventListener'> = window): () => void {
    const onError = (event: Event) => {
      const e = event as ErrorEvent;
      this.reportException({
        error: e.error ?? e.message,
        handled: false,
        source: 'window.onerror',
        context: { columnNumber: e.colno, fileName: e.filename, lineNumber: e.lineno },
      });
    };
    const onRejection = (event: Event) =>
      this.reportException({
        error: (event as PromiseRejectionEvent).reason,
        handled: false,
        source: 'window.onunhandledrejection',
      });
    target.addEventListener('error', onError);
    target.addEventListener('unhandledrejection', onRejection);
    this.reporter.takeOver(this);
    return () => {
      target.removeEventListener('error', onError);
      target.removeEventListener('unhandledrejection', onRejection);
      this.reporter.takeOver(undefined);
    };
  }

  reportException(report: ExceptionReport): void {
    try {
      const text = errorText(report.error);
      const fingerprint = ['exception', report.handled ? 'handled' : 'unhandled', report.source, text, contextJson(report.context)].join('|');
      if (this.isRepeat(fingerprint)) return;
      this.log.error(formatException(report));
      if (report.notify === false) return;
      const lines = [text];
      if (report.source) lines.push(`Source: ${report.source}`);
      if (report.context !== undefined) lines.push(`Context: ${contextJson(report.context)}`);
      const id = report.handled ? 'handled' : 'unhandled';
      this.publish({
        event: { source: 'errors', id },
        header: report.handled ? 'Handled exception' : 'Unhandled exception',
        body: cut(lines.join('\n')),
        source: report.source ?? 'ErrorReporting',
        timestamp: this.now(),
        type: 'error',
      });
    } catch (failure: unknown) {
      this.log.error(`[ErrorReportingRuntimeService] Failed to report exception: ${errorText(failure)}`);
    }
  }

  reportWarning(report: WarningReport): void {
    try {
      const fingerprint = ['warning', report.source, report.message, contextJson(report.context)].join('|');
      if (this.isRepeat(fingerprint)) return;
      this.log.warn(formatWarning(report));
      if (report.notify !== true) return;
      this.publish({
        header: 'Warning',
        body: cut(report.message),
        source: report.source ?? 'ErrorReporting',
        timestamp: this.now(),
        type: 'warning',
      });
    } catch (failure: unknown) {
      this.log.error(`[ErrorReportingRuntimeService] Failed to report warning: ${errorText(failure)}`);
    }
  }

  private publish(notice: Notice): void {
    this.notices.publish(notice);
  }

  // A report seen at most a second ago is a repeat (and its time is refreshed); older ones are forgotten.
  private isRepeat(fingerprint: string): boolean {
    const now = this.now();
    for (const [key, at] of this.seen) if (now - at > REPEAT_WINDOW_MS) this.seen.delete(key);
    const repeat = this.seen.has(fingerprint);
    this.seen.set(fingerprint, now);
    return repeat;
  }
}
