// Files and command runs on a terminal's machine, and the questions that such runs ask this window.

import { Injectable } from '@angular/core';
import { Observable } from 'rxjs';
import { channel, fromListener, invoke, invokeHostCommand, listenHere } from '../../bridge/ipc';

export interface RunRequest {
  terminalId: string;
  program: string;
  args: string[];
  cwd: string;
  promptSession: string;
  answers: ('prompt' | 'credential' | 'credential_rejected')[];
  timeoutMs?: number;
  stdin?: string;
  maxOutputBytes?: number;
}

export interface RunResult {
  stdout: string;
  stderr: string;
  exitCode: number | null;
  truncated: boolean;
}

@Injectable({ providedIn: 'root' })
export class CommandRunnerService {
  execute(request: RunRequest): Promise<RunResult> {
    return invokeHostCommand('command_runner_execute', {
      terminalId: request.terminalId,
      program: request.program,
      args: [...request.args],
      cwd: request.cwd,
      promptSession: request.promptSession,
      answers: [...request.answers],
      timeoutMs: request.timeoutMs ?? null,
      stdin: request.stdin ?? null,
      maxOutputBytes: request.maxOutputBytes ?? null,
    });
  }
}

export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
}

@Injectable({ providedIn: 'root' })
export class SessionFilesService {
  readTextFile(terminalId: string, path: string, maxBytes?: number): Promise<{ content: string; truncated: boolean }> {
    return invokeHostCommand('session_read_text_file', { terminalId, path, maxBytes: maxBytes ?? null });
  }

  listDir(terminalId: string, path: string, query: string, kind: 'directory' | 'file' | null): Promise<DirEntry[]> {
    return invokeHostCommand('session_list_dir', { terminalId, path, query, kind });
  }

  // Emits whenever something below the path changes on the terminal's machine; the watch ends with the
  // subscription.
  watchChanges$(terminalId: string, path: string): Observable<void> {
    return new Observable<void>((subscriber) => {
      const changes = channel();
      changes.onmessage = () => subscriber.next();
      let watch: number | undefined;
      let ended = false;
      invokeHostCommand<number>('session_watch_path', { terminalId, path, onChange: changes }).then(
        (handle) => {
          watch = handle;
          if (ended) void this.unwatch(handle);
        },
        (error: unknown) => subscriber.error(error),
      );
      return () => {
        ended = true;
        changes.close();
        if (watch !== undefined) void this.unwatch(watch);
      };
    });
  }

  private unwatch(watch: number): Promise<unknown> {
    return invokeHostCommand('session_unwatch_path', { watch }).catch(() => undefined);
  }
}

export interface RunQuestion {
  requestId: string;
  sessionId: string;
  kind: 'prompt' | 'credential' | 'credential_rejected';
  payload: unknown;
}

@Injectable({ providedIn: 'root' })
export class RunQuestionService {
  readonly question$: Observable<RunQuestion> = fromListener((emit) => listenHere<RunQuestion>('run-question', emit));
  readonly closed$: Observable<{ requestId: string }> = fromListener((emit) => listenHere<{ requestId: string }>('run-question-closed', emit));

  answer(requestId: string, answer: unknown): Promise<boolean> {
    return invoke('run_question_answer', { requestId, answer });
  }
}
