// The window's history recording: one CommandRecorder (with its SessionCommandLog) per terminal with shell
// integration, the window's one shell-history import, and the logs that the completion and the history panel
// of each terminal read.
//
// Page thread; one instance per window.

import { inject, Injectable } from '@angular/core';
import { invoke } from '../bridge/ipc';
import { DatabaseService } from '../core/services/database-service';
import { SessionFilesService } from '../core/services/session-services';
import { SettingsSource } from '../settings/settings-source';
import { ErrorReporter } from '../core/error-reporter';
import { SessionCommandLog } from '../history/session-command-log';
import { TerminalModel, TerminalRecorder } from '../terminal/terminal-model';
import { CommandRecorder, isMissingFile, RECORDER_SOURCE, ShellHistoryImportGate, SILENT_RECORDER } from './command-recorder';

// Large enough for a long shell history; the import keeps only the newest lines anyway.
const HISTORY_FILE_MAX_BYTES = 16 * 1024 * 1024;

@Injectable({ providedIn: 'root' })
export class HistoryRecording {
  private readonly db = inject(DatabaseService);
  private readonly files = inject(SessionFilesService);
  private readonly settings = inject(SettingsSource);
  private readonly errors = inject(ErrorReporter);
  private readonly gate = new ShellHistoryImportGate();
  private readonly recorders = new Map<string, CommandRecorder>();
  private home?: Promise<string | undefined>;

  // The recorder a new terminal's model hands its commands to; a terminal that only reads along another
  // client's shell, or has no shell integration, records nothing.
  recorderFor(terminalId: string, records: boolean): TerminalRecorder {
    if (!records) {
      this.recorders.delete(terminalId);
      return SILENT_RECORDER;
    }
    const log = new SessionCommandLog({
      db: this.db,
      faults: {
        report: (error, context, notify) => this.errors.reportException({ error, handled: true, source: 'SessionCommandLog', context, notify }),
      },
    });
    const recorder = new CommandRecorder({
      log,
      settings: () => this.settings.current,
      report: (error, context) => this.errors.reportException({ error, handled: true, source: RECORDER_SOURCE, context }),
      importGate: this.gate,
      homeDirectory: () => (this.home ??= invoke<string>('plugin:path|resolve_directory', { directory: 'home' }).catch(() => undefined)),
      readTextFile: (id, path) =>
        this.files.readTextFile(id, path, HISTORY_FILE_MAX_BYTES).then(
          (file) => file.content,
          (error: unknown) => {
            if (isMissingFile(error)) return undefined;
            throw error;
          },
        ),
    });
    this.recorders.set(terminalId, recorder);
    return recorder;
  }

  // Opens the terminal's history once its model knows the terminal's shell context.
  start(terminalId: string, model: TerminalModel): void {
    const recorder = this.recorders.get(terminalId);
    const context = model.state.shellContext;
    const adapter = model.pathAdapter;
    if (!recorder || !context || !adapter) return;
    void recorder.initialize(context, adapter, terminalId);
  }

  logOf(terminalId: string): SessionCommandLog | undefined {
    return this.recorders.get(terminalId)?.log;
  }

  forget(terminalId: string): void {
    this.recorders.delete(terminalId);
  }
}
