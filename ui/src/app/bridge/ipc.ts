// The shared helpers every domain service of the interface calls the core through.

import { Injectable } from '@angular/core';
import { Observable } from 'rxjs';
import { Channel } from './channel';
import { CoreBridge, CoreEvent } from './core-bridge';
import { toHostError } from './host-error';
import { webviewTransport } from './webview-transport';

let shared: CoreBridge | undefined;

// What the core sends a window once as it starts, before the page can be listening: the action and the notice
// of the command line that started the application.
const KEPT_EVENTS = ['cli-action', 'cli-notice'];

// The bridge of this page, connected on first use. Tests put in their own with useCoreBridge.
export function coreBridge(): CoreBridge {
  if (!shared) {
    shared = new CoreBridge(webviewTransport(), undefined, KEPT_EVENTS);
    void shared.connect().catch(() => undefined);
  }
  return shared;
}

export function useCoreBridge(bridge: CoreBridge | undefined): void {
  shared = bridge;
}

// A page outside a Velto window has no bridge: that, too, is a rejection its caller handles, not a throw.
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return coreBridge().invoke<T>(command, args);
  } catch (error: unknown) {
    return Promise.reject(error);
  }
}

export function channel<T = unknown>(): Channel<T> {
  return coreBridge().channel<T>();
}

// Invokes a command of the host, terminal, pairing, process or session-file families; rejects with a HostError.
export async function invokeHostCommand<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return await invoke<T>(command, args);
  } catch (error: unknown) {
    throw toHostError(error);
  }
}

// As `listenHere`, for the command line's events that the core sends as the window opens: first calls back
// with those that came before.
export async function listenHereFromStart<T = unknown>(event: string, callback: (payload: T) => void): Promise<() => void> {
  const bridge = coreBridge();
  return bridge.listenFromStart<T>(event, (received) => {
    if (received.target === null || received.target === bridge.label) callback(received.payload);
  });
}

// Listens to an event meant for this window (sent to it or to every window); calls back with the payload.
export async function listenHere<T = unknown>(event: string, callback: (payload: T) => void): Promise<() => void> {
  return listenHereNow(event, callback);
}

// As `listenHere`, listening once it returns: for a caller that asks the core for something right after and
// must not miss an event of the answer.
export function listenHereNow<T = unknown>(event: string, callback: (payload: T) => void): () => void {
  const bridge = coreBridge();
  return bridge.listen<T>(event, (received) => {
    if (received.target === null || received.target === bridge.label) callback(received.payload);
  });
}

// Listens to an event whatever window it names (or only those sent to the given label); calls back with it whole.
export async function listenAnywhere<T = unknown>(event: string, callback: (event: CoreEvent<T>) => void, label?: string): Promise<() => void> {
  return coreBridge().listen<T>(event, (received) => {
    if (label === undefined || received.target === label) callback(received);
  });
}

// A stream over a listener: subscribing starts the optional initial read and registers the listener;
// unsubscribing unregisters it, also when the registration resolves only after the unsubscription.
export function fromListener<T>(register: (emit: (value: T) => void) => Promise<() => void>, readInitial?: () => Promise<T>): Observable<T> {
  return new Observable<T>((subscriber) => {
    let closed = false;
    let unlisten: (() => void) | undefined;
    const release = (fn: () => void) => {
      try {
        fn();
      } catch {
        // An unlisten that throws has nothing left to release.
      }
    };
    if (readInitial) {
      readInitial().then(
        (value) => subscriber.next(value),
        (error: unknown) => subscriber.error(error),
      );
    }
    register((value) => subscriber.next(value)).then(
      (fn) => {
        if (closed) release(fn);
        else unlisten = fn;
      },
      (error: unknown) => subscriber.error(error),
    );
    return () => {
      closed = true;
      if (unlisten) release(unlisten);
    };
  });
}

// The bridge for components and services, one per window.
@Injectable({ providedIn: 'root' })
export class HostBridge {
  get label(): string {
    return coreBridge().label;
  }
  invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    return invoke<T>(command, args);
  }
  invokeHostCommand<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    return invokeHostCommand<T>(command, args);
  }
  channel<T = unknown>(): Channel<T> {
    return channel<T>();
  }
  listenHere<T = unknown>(event: string, callback: (payload: T) => void): Promise<() => void> {
    return listenHere<T>(event, callback);
  }
  connected(): Promise<void> {
    return coreBridge().connect();
  }
}
