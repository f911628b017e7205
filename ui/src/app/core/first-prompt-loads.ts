// Chunks that the first prompt does not need (the side panels' views) are fetched once the window is past that
// prompt: the page has one thread, and every module it parses before the prompt delays the prompt. A panel
// opened before then asks for its chunk itself.
//
// Page thread; one per window.

import { Injectable, OnDestroy, Type } from '@angular/core';
import { Observable } from 'rxjs';
import { AppBus, BusMessage } from './app-bus';
import { ErrorReporter } from './error-reporter';

@Injectable({ providedIn: 'root' })
export class FirstPromptLoads implements OnDestroy {
  private waiting: (() => void)[] | undefined = [];
  private releasing?: ReturnType<typeof setTimeout>;
  private over = false;

  // Runs `load` once the window has drawn its first prompt; at once when it has.
  afterFirstPrompt(load: () => void): void {
    if (this.over) return;
    if (this.waiting) this.waiting.push(load);
    else load();
  }

  // The window has drawn its first prompt (or gave up waiting for it): the loads run in a task of their own,
  // after the frame that shows the chrome.
  release(): void {
    const waiting = this.waiting;
    if (!waiting || this.over) return;
    this.waiting = undefined;
    this.releasing = setTimeout(() => {
      for (const load of waiting) load();
    }, 0);
  }

  // Whether the window is gone: a part whose load was under way then has nobody left to build it for, and its
  // failure to find the window's injector is no failure to report.
  get ended(): boolean {
    return this.over;
  }

  ngOnDestroy(): void {
    this.over = true;
    this.waiting = undefined;
    clearTimeout(this.releasing);
  }
}

export interface PanelViewLoad {
  // The panel's title in the side menu.
  label: string;
  load: () => Promise<Type<unknown>>;
  // Gives the menu's item the loaded view.
  resolve: (component: Type<unknown>) => void;
  bus: AppBus;
  loads: FirstPromptLoads;
  reporter: Pick<ErrorReporter, 'reportException'>;
}

// Loads a side panel's view from its chunk once the window is past its first prompt, or as soon as the panel
// opens before then (a panel left open last time, a key that opens it).
export function loadPanelView({ label, load, resolve, bus, loads, reporter }: PanelViewLoad): void {
  let asked = false;
  const fetch = () => {
    if (asked) return;
    asked = true;
    stop();
    load().then(resolve, (error: unknown) => {
      if (!loads.ended) reporter.reportException({ error, handled: true, source: 'FirstPromptLoads', context: { operation: 'load-panel', panel: label } });
    });
  };
  const stop = bus.listen<BusMessage<{ label?: string }>>('SideMenuViewOpened', (message) => {
    if (message.payload?.label === label) fetch();
  });
  loads.afterFirstPrompt(fetch);
}

export interface LateLoadDeps<T> {
  // What the load is, for the report of one that fails.
  name: string;
  load: () => Promise<T>;
  loads: FirstPromptLoads;
  reporter: Pick<ErrorReporter, 'reportException'>;
}

// A part of the window that the first prompt does not need: loaded once the window is past that prompt, or
// at once when something asks for it first. A load that fails is reported, and the next ask tries again.
export class LateLoad<T> {
  private value: T | undefined;
  private loading: Promise<T> | undefined;
  private settle: (value: T) => void = () => undefined;
  // Resolves once the part has loaded, without asking for it.
  readonly loaded = new Promise<T>((resolve) => (this.settle = resolve));

  constructor(private readonly deps: LateLoadDeps<T>) {
    deps.loads.afterFirstPrompt(() => void this.now().catch(() => undefined));
  }

  // The loaded part; undefined until it has loaded.
  get current(): T | undefined {
    return this.value;
  }

  now(): Promise<T> {
    this.loading ??= this.deps.load().then(
      (value) => {
        this.value = value;
        this.settle(value);
        return value;
      },
      (error: unknown) => {
        this.loading = undefined;
        if (!this.deps.loads.ended)
          this.deps.reporter.reportException({ error, handled: true, source: 'FirstPromptLoads', context: { operation: 'late-load', part: this.deps.name } });
        throw error;
      },
    );
    return this.loading;
  }
}

// The stream as a follower subscribed once the window is past its first prompt sees it: for work that follows
// settings or state the first prompt does not need. The source must give the latest value to a late subscriber
// (the settings stream does), so that nothing published before then is missed.
export function fromFirstPrompt<T>(loads: Pick<FirstPromptLoads, 'afterFirstPrompt'>, source: Observable<T>): Observable<T> {
  return new Observable<T>((subscriber) => {
    let closed = false;
    loads.afterFirstPrompt(() => {
      if (!closed) subscriber.add(source.subscribe(subscriber));
    });
    return () => {
      closed = true;
    };
  });
}
