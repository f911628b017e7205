// The application shell's own commands and events: paths, quitting, workspace claims, window and desktop
// switches, and the sources of settings defaults, keyboard layout and shells. Plain invokes: a rejection reaches
// the caller as the core sent it.

import { Injectable, inject } from '@angular/core';
import { Observable, mergeMap } from 'rxjs';
import { fromListener, invoke, listenHere } from '../../bridge/ipc';
import { Logger } from '../logger';
import { ShellInfo } from '../host-records';

@Injectable({ providedIn: 'root' })
export class PathService {
  veltoHomeDir(devMode: boolean): Promise<string> {
    return invoke('get_velto_home_dir', { devMode });
  }

  configFilePath(devMode: boolean): Promise<string> {
    return invoke('get_velto_config_file_path', { devMode });
  }

  databaseFilePath(devMode: boolean): Promise<string> {
    return invoke('get_velto_db_file_path', { devMode });
  }

  logFilePath(): Promise<string> {
    return invoke('get_velto_log_file_path');
  }
}

export type QuitPhase = 'confirm' | 'persist' | 'save';

export interface QuitRequest {
  requestId: number;
  phase: QuitPhase;
}

@Injectable({ providedIn: 'root' })
export class AppWindowService {
  private readonly logger = inject(Logger);

  // Runs the quit handshake over every window; resolves to whether the quit goes ahead.
  prepareQuit(): Promise<boolean> {
    return invoke('window_prepare_quit');
  }

  // Answers every quit request to this window with the step's verdict for its phase, each as soon as it
  // arrives; a step that throws lets the quit go ahead. Emits each answered request.
  answerQuitRequests(step: (phase: QuitPhase) => boolean | Promise<boolean>): Observable<QuitRequest> {
    return fromListener<QuitRequest>((emit) => listenHere<QuitRequest>('velto-prepare-quit', emit)).pipe(mergeMap((request) => this.answer(request, step)));
  }

  // Null when this window now holds the workspace, else the label of the window that holds it.
  claimWorkspace(workspaceId: string): Promise<string | null> {
    return invoke('window_claim_workspace', { workspaceId });
  }

  async releaseWorkspace(workspaceId: string): Promise<void> {
    await invoke('window_release_workspace', { workspaceId });
  }

  async reveal(): Promise<void> {
    await invoke('window_reveal');
  }

  private async answer(request: QuitRequest, step: (phase: QuitPhase) => boolean | Promise<boolean>): Promise<QuitRequest> {
    await invoke('window_receive_quit', { requestId: request.requestId }).catch(() => undefined);
    let accepted = true;
    try {
      accepted = await step(request.phase);
    } catch (error: unknown) {
      this.logger.warn(`Quit step "${request.phase}" failed, quitting anyway: ${String(error)}`);
    }
    try {
      await invoke('window_answer_quit', { requestId: request.requestId, accepted });
    } catch (error: unknown) {
      this.logger.warn(`Could not answer the quit request: ${String(error)}`);
    }
    return request;
  }
}

@Injectable({ providedIn: 'root' })
export class CliOverridesService {
  // The "key=value" lines of the command line's --set options, or null.
  serializedOverrides(): Promise<string | null> {
    return invoke('get_cli_config_set_overrides');
  }
}

@Injectable({ providedIn: 'root' })
export class DefaultConfigSource {
  read(): Promise<string> {
    return invoke('get_default_config');
  }
}

@Injectable({ providedIn: 'root' })
export class KeyboardLayoutSource {
  load(): Promise<string | null> {
    return invoke('get_keyboard_layout');
  }
}

@Injectable({ providedIn: 'root' })
export class ShellListSource {
  load(): Promise<ShellInfo[]> {
    return invoke('list_shells');
  }
}

@Injectable({ providedIn: 'root' })
export class BackgroundService {
  async set(on: boolean): Promise<void> {
    await invoke('background_set', { on });
  }

  // True when background mode hid this window instead of letting it close.
  hideWindow(): Promise<boolean> {
    return invoke('background_hide_window');
  }
}

@Injectable({ providedIn: 'root' })
export class KeepAwakeService {
  async set(on: boolean): Promise<void> {
    await invoke('keep_awake_set', { on });
  }
}

@Injectable({ providedIn: 'root' })
export class NewWindowService {
  async newWindow(): Promise<void> {
    await invoke('new_window');
  }
}

@Injectable({ providedIn: 'root' })
export class RunnableActionsService {
  async set(dispatched: string[], inactive: string[]): Promise<void> {
    await invoke('set_runnable_actions', { dispatched: [...dispatched], inactive: [...inactive] });
  }
}

@Injectable({ providedIn: 'root' })
export class NotificationOs {
  async send(title: string, body?: string, target?: unknown): Promise<void> {
    await invoke('send_os_notification', { title, body: body ?? null, target: target ?? null });
  }
}

@Injectable({ providedIn: 'root' })
export class OsNotificationClicks {
  // The targets of desktop notifications that the user opened from this window.
  readonly clicks$: Observable<unknown> = fromListener<unknown>((emit) => listenHere<unknown>('os-notification-clicked', emit));
}

@Injectable({ providedIn: 'root' })
export class CliActionEvents {
  // Action texts of command-line runs ("name:arg:..."), for this window.
  readonly actions$: Observable<string> = fromListener<string>((emit) => listenHere<string>('cli-action', emit));
  readonly notices$: Observable<string> = fromListener<string>((emit) => listenHere<string>('cli-notice', emit));
}

@Injectable({ providedIn: 'root' })
export class ClipboardService {
  // Writes a clipboard image given as Base64 to a temporary file; resolves to its path.
  saveImageToFile(base64Data: string, extension: 'png' | 'jpg' | 'jpeg'): Promise<string> {
    return invoke('save_clipboard_image_to_file', { base64Data, extension });
  }
}
