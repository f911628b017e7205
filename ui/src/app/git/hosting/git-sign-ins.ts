// The window's view of the core's browser sign-ins to git hosts: who is signed in where, the sign-in attempts
// of this window, and starting, cancelling and ending sign-ins.
//
// Page thread; one per window.

import { DestroyRef, inject, Injectable, signal } from '@angular/core';
import { SignInProvider, SignInsService, SignInStatus } from '../../core/services/sign-ins-service';

export interface SignInAttempt {
  waiting: boolean;
  failure?: string;
}

export type SignInsPort = Pick<SignInsService, 'signIn' | 'cancel' | 'signOut' | 'originOf' | 'list' | 'changed$'>;

function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  if (error && typeof error === 'object' && 'message' in error) return String((error as { message: unknown }).message);
  return String(error);
}

export class GitSignInsModel {
  readonly statuses = signal<SignInStatus[]>([]);
  readonly attempts = signal<ReadonlyMap<string, SignInAttempt>>(new Map());
  private readonly cancelled = new Set<string>();
  private readonly stop: () => void;

  constructor(private readonly core: SignInsPort) {
    let listed = false;
    const subscription = core.changed$.subscribe((statuses) => {
      listed = true;
      this.statuses.set(statuses);
    });
    core.list().then(
      (statuses) => {
        if (!listed) this.statuses.set(statuses);
      },
      () => undefined,
    );
    this.stop = () => subscription.unsubscribe();
  }

  dispose(): void {
    this.stop();
  }

  statusOf(origin: string): SignInStatus | undefined {
    return this.statuses().find((status) => status.origin === origin);
  }

  attemptOf(origin: string): SignInAttempt | undefined {
    return this.attempts().get(origin);
  }

  async originOfRemote(remote: string): Promise<string | undefined> {
    try {
      return (await this.core.originOf(remote)) ?? undefined;
    } catch {
      return undefined;
    }
  }

  // The error text of a failed sign-in, or undefined on success or when the user cancelled it.
  async signIn(origin: string, provider: SignInProvider): Promise<string | undefined> {
    this.cancelled.delete(origin);
    this.setAttempt(origin, { waiting: true });
    try {
      await this.core.signIn(origin, provider);
      this.setAttempt(origin, { waiting: false });
      return undefined;
    } catch (error: unknown) {
      const text = errorText(error);
      this.setAttempt(origin, this.cancelled.has(origin) ? { waiting: false } : { waiting: false, failure: text });
      return text;
    }
  }

  async cancel(origin: string): Promise<void> {
    if (!this.attemptOf(origin)?.waiting) return;
    this.cancelled.add(origin);
    await this.core.cancel(origin).catch(() => undefined);
  }

  async signOut(origin: string): Promise<void> {
    await this.core.signOut(origin).catch(() => undefined);
  }

  private setAttempt(origin: string, attempt: SignInAttempt): void {
    this.attempts.update((attempts) => new Map(attempts).set(origin, attempt));
  }
}

@Injectable({ providedIn: 'root' })
export class GitSignIns extends GitSignInsModel {
  constructor() {
    super(inject(SignInsService));
    inject(DestroyRef).onDestroy(() => this.dispose());
  }
}
