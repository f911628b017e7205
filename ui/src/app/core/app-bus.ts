// The window's application bus: one in-page publish/subscribe channel of typed messages.
//
// Delivery is synchronous, so that a publisher learns at once what the subscribers made of its message (an
// action handler sets `performed` and `defaultPrevented` on it). A listener added with `listen` that throws
// fails the publish, so a failing action handler reaches the key or menu that fired it; listeners of `on$`
// follow the stream library's rules instead. One bus per page; it never leaves the page.

import { Injectable } from '@angular/core';
import { Observable, take } from 'rxjs';

export interface BusMessage<P = unknown> {
  type: string;
  payload?: P;
  defaultPrevented?: boolean;
  performed?: boolean;
  [extra: string]: unknown;
}

export interface PublishResult {
  defaultPrevented: boolean;
  performed: boolean;
}

interface Listener {
  types: readonly string[];
  deliver: (message: BusMessage) => void;
}

@Injectable({ providedIn: 'root' })
export class AppBus {
  private readonly listeners = new Set<Listener>();

  // Delivers the message to every listener of its type before returning what they left on it.
  publish(message: BusMessage): PublishResult {
    for (const listener of [...this.listeners]) {
      if (this.listeners.has(listener) && listener.types.includes(message.type)) listener.deliver(message);
    }
    return { defaultPrevented: message.defaultPrevented === true, performed: message.performed === true };
  }

  listen<M extends BusMessage = BusMessage>(types: string | readonly string[], deliver: (message: M) => void): () => void {
    const listener: Listener = { types: typeof types === 'string' ? [types] : types, deliver: deliver as Listener['deliver'] };
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }

  on$<M extends BusMessage = BusMessage>(types: string | readonly string[]): Observable<M> {
    return new Observable<M>((subscriber) => this.listen<M>(types, (message) => subscriber.next(message)));
  }

  once$<M extends BusMessage = BusMessage>(types: string | readonly string[]): Observable<M> {
    return this.on$<M>(types).pipe(take(1));
  }
}
