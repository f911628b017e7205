// The window's application bus: one in-page publish/subscribe channel of typed messages.
//
// Delivery is synchronous, so that a publisher learns at once what the subscribers made of its message (an
// action handler sets `performed` and `defaultPrevented` on it). One bus per page; it never leaves the page.

import { Injectable } from '@angular/core';
import { filter, Observable, Subject, take } from 'rxjs';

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

@Injectable({ providedIn: 'root' })
export class AppBus {
  private readonly messages = new Subject<BusMessage>();

  // Delivers the message to every subscriber of its type before returning what they left on it.
  publish(message: BusMessage): PublishResult {
    this.messages.next(message);
    return { defaultPrevented: message.defaultPrevented === true, performed: message.performed === true };
  }

  on$<M extends BusMessage = BusMessage>(types: string | readonly string[]): Observable<M> {
    const wanted = typeof types === 'string' ? [types] : types;
    return this.messages.pipe(filter((message): message is M => wanted.includes(message.type)));
  }

  once$<M extends BusMessage = BusMessage>(types: string | readonly string[]): Observable<M> {
    return this.on$<M>(types).pipe(take(1));
  }
}
