// The component framework's handler of uncaught errors: every error that reaches it is reported as not
// handled, so it reaches the log and, by the settings, a notice.

import { ErrorHandler, inject, Injectable } from '@angular/core';
import { ErrorReporter } from '../core/error-reporter';

@Injectable()
export class GlobalErrorHandler implements ErrorHandler {
  private readonly reporter = inject(ErrorReporter);

  handleError(error: unknown): void {
    this.reporter.reportException({ error, handled: false, source: 'GlobalErrorHandler' });
  }
}
