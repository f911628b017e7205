// The terminal commands of the core and the events of one terminal. Streams of output open with a new ordered
// receiver as their channel; every command rejects with a HostError.

import { Injectable } from '@angular/core';
import { channel, invokeHostCommand, listenHereNow } from '../../bridge/ipc';
import { SessionInfo, SessionPlacement, SessionState, ShellProfile, Spawned, TerminalExit, TerminalSize, exitPayload, sessionState } from '../host-records';
import { OrderedChannelReceiver, OutputListener, OutputStream } from '../../bridge/output-receiver';

export interface SpawnRequest {
  terminalId: string;
  size: TerminalSize;
  profile: ShellProfile;
  integrationVersion: string;
}

function openStream<T>(command: string, args: (onData: OrderedChannelReceiver) => Record<string, unknown>, listener: OutputListener): OutputStream<T> {
  const receiver = new OrderedChannelReceiver(
    channel(),
    (frame) => listener.onChunk(frame),
    (from, to) => listener.onChunksLost(from, to),
  );
  const ready = invokeHostCommand<T>(command, args(receiver));
  return { ready, channel: receiver.id, closeOutput: () => receiver.close() };
}

// Listens to one terminal's event; payloads that are not of the event's shape are dropped.
function listenChecked<T>(
  event: string,
  parse: (payload: unknown) => { success: true; data: T } | { success: false },
  callback: (value: T) => void,
): () => void {
  return listenHereNow<unknown>(event, (payload) => {
    const parsed = parse(payload);
    if (parsed.success) callback(parsed.data);
    else console.warn(`The core sent a malformed ${event.split(':')[0]} event.`);
  });
}

@Injectable({ providedIn: 'root' })
export class PtyTransport {
  spawn(request: SpawnRequest, listener: OutputListener): OutputStream<Spawned> {
    return openStream<Spawned>(
      'pty_spawn',
      (onData) => ({
        options: {
          terminal_id: request.terminalId,
          size: { cols: request.size.cols, rows: request.size.rows },
          profile: request.profile,
          integration_version: request.integrationVersion,
        },
        onData,
      }),
      listener,
    );
  }

  attach(terminalId: string, host: string | undefined, listener: OutputListener): OutputStream<SessionInfo> {
    return openStream<SessionInfo>('pty_attach', (onData) => ({ terminalId, host: host ?? null, onData }), listener);
  }

  watch(terminalId: string, host: string | undefined, listener: OutputListener): OutputStream<SessionInfo> {
    return openStream<SessionInfo>('pty_watch', (onData) => ({ terminalId, host: host ?? null, onData }), listener);
  }

  // `channel`: the output of the watch that ends; a newer watch of the window goes on.
  async unwatch(terminalId: string, host?: string, channel?: number): Promise<void> {
    await invokeHostCommand('pty_unwatch', { terminalId, host: host ?? null, channel: channel ?? null });
  }

  follow(terminalId: string, host?: string): Promise<SessionState> {
    return invokeHostCommand<SessionState>('pty_follow', { terminalId, host: host ?? null });
  }

  async stopReadAlong(terminalId: string): Promise<void> {
    await invokeHostCommand('pty_stop_read_along', { terminalId });
  }

  async place(host: string | undefined, terminalId: string, placement: SessionPlacement): Promise<void> {
    await invokeHostCommand('pty_place', { host: host ?? null, terminalId, placement });
  }

  async ack(terminalId: string, channelId: number, seq: number): Promise<void> {
    await invokeHostCommand('pty_ack', { terminalId, channel: channelId, seq });
  }

  async replayed(terminalId: string, size?: TerminalSize): Promise<void> {
    await invokeHostCommand('pty_replayed', { terminalId, size: size ?? null });
  }

  async resize(terminalId: string, size: TerminalSize): Promise<void> {
    await invokeHostCommand('pty_resize', { terminalId, size });
  }

  async write(terminalId: string, data: string): Promise<void> {
    await invokeHostCommand('pty_write', { terminalId, data });
  }

  async paneClosed(host: string | undefined, terminalId: string): Promise<void> {
    await invokeHostCommand('pty_pane_closed', { host: host ?? null, terminalId });
  }

  async executeLineEditorAction(terminalId: string, action: string, payload?: unknown): Promise<void> {
    await invokeHostCommand('pty_execute_line_editor_action', {
      terminalId,
      action,
      payloadJson: payload === undefined || payload === null ? null : JSON.stringify(payload),
    });
  }

  // The terminal's events are listened to once these return, so that the stream can be asked for at once.
  onExit(terminalId: string, callback: (exit: TerminalExit) => void): () => void {
    return listenChecked(`pty-exit:${terminalId}`, exitPayload, (payload) => callback(payload.reason));
  }

  onSessionState(terminalId: string, callback: (state: SessionState) => void): () => void {
    return listenChecked(`pty-session-state:${terminalId}`, sessionState, (state) => callback(state));
  }

  onWatchEnded(terminalId: string, callback: () => void): () => void {
    return listenHereNow<unknown>(`pty-watch-ended:${terminalId}`, () => callback());
  }
}
