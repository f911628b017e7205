// One pane's view of a terminal's output stream at its host.
//
// It opens the stream (a new shell, or attaching to a running one), follows what the host says about who shows
// the terminal (this pane, another client, nobody), sends input, sizes and acknowledgements only while it may,
// and lets the terminal go when the pane does. A read-along stream shows the terminal read-only while another
// client shows it. Plain class on the page's thread; the transport is swapped for a fake in tests.

import { Subject } from 'rxjs';
import { isHostError, HostErrorCode } from '../bridge/host-error';
import { OtherVelto, SessionInfo, SessionState, ShellProfile, Spawned, TerminalExit, TerminalSize, sameReader } from '../core/host-records';
import { PtyTransport } from '../core/services/pty-transport';
import { OutputFrame, OutputListener, OutputStream } from '../bridge/output-receiver';

export interface PtySessionOptions {
  // The paired machine that runs the terminal; absent for this machine.
  host?: string;
  // The shell-integration version that spawned shells name.
  integrationVersion: string;
}

type Output = OutputStream<unknown>;

export type PtyState =
  | { kind: 'idle' }
  | { kind: 'opening'; terminalId: string; output?: Output }
  | { kind: 'live'; terminalId: string; output: Output }
  | { kind: 'takenOver'; terminalId: string; by: OtherVelto }
  | { kind: 'handedBack'; terminalId: string; by: OtherVelto }
  | { kind: 'disposed'; endsShell: boolean };

export interface PtyFault {
  operation: string;
  error: unknown;
  context: Record<string, unknown>;
}

// Races with another client or with a lost connection; faults with these codes are not reported.
export const RACE_CODES: HostErrorCode[] = ['sessionNotFound', 'attachedElsewhere', 'connectionLost', 'notConnected'];

export type ChunkHandler = (frame: OutputFrame) => void;

// A listener's registration: the undo at once when the listener is in place as the call returns, else once it is.
type Registration = (() => void) | Promise<() => void>;

type Transport = Omit<
  Pick<
    PtyTransport,
    | 'spawn'
    | 'attach'
    | 'watch'
    | 'unwatch'
    | 'follow'
    | 'stopReadAlong'
    | 'ack'
    | 'replayed'
    | 'resize'
    | 'write'
    | 'paneClosed'
    | 'executeLineEditorAction'
    | 'onExit'
    | 'onSessionState'
    | 'onWatchEnded'
  >,
  'onExit' | 'onSessionState' | 'onWatchEnded'
> & {
  onExit(terminalId: string, callback: (exit: TerminalExit) => void): Registration;
  onSessionState(terminalId: string, callback: (state: SessionState) => void): Registration;
  onWatchEnded(terminalId: string, callback: () => void): Registration;
};

class Listeners<T> {
  private readonly set = new Set<(value: T) => void>();
  add(listener: (value: T) => void): () => void {
    this.set.add(listener);
    return () => this.set.delete(listener);
  }
  tell(value: T): void {
    [...this.set].forEach((listener) => listener(value));
  }
  clear(): void {
    this.set.clear();
  }
}

function positiveInteger(value: number): boolean {
  return Number.isInteger(value) && value > 0;
}

// How long keys typed after a line-editor action wait for its answer at most.
const ACTION_ANSWER_WAIT_MS = 1000;

export class PtySession {
  private current: PtyState = { kind: 'idle' };
  private exit?: TerminalExit;
  private heldView?: SessionState;
  private knownVersion = 0;
  private pendingResize?: TerminalSize;
  private actionPending = false;
  private actionSerial = 0;
  private afterActions: ({ data: string } | { action: string; payload: unknown })[] = [];
  private readAlongRecord?: { terminalId: string; output?: Output };
  private readers: OtherVelto[] = [];
  private readAlongChain: Promise<unknown> = Promise.resolve();
  private eventUnlisteners: (() => void)[] = [];
  private readonly exitListeners = new Listeners<TerminalExit>();
  private readonly exitTold = new Set<(exit: TerminalExit) => void>();
  private readonly takenOverListeners = new Listeners<OtherVelto>();
  private readonly handedBackListeners = new Listeners<OtherVelto>();
  private readonly readAlongEndedListeners = new Listeners<void>();
  private readonly readAlongStoppedListeners = new Listeners<void>();
  private readonly readersListeners = new Listeners<OtherVelto[]>();

  readonly faults$ = new Subject<PtyFault>();

  constructor(
    private readonly transport: Transport,
    private readonly options: PtySessionOptions,
  ) {}

  get state(): PtyState {
    return this.current;
  }

  get isLive(): boolean {
    return this.current.kind === 'live' && !this.exit;
  }

  get terminalId(): string | undefined {
    return 'terminalId' in this.current ? this.current.terminalId : undefined;
  }

  get reportedExit(): TerminalExit | undefined {
    return this.exit;
  }

  async spawn(terminalId: string, profile: ShellProfile, size: TerminalSize, onChunk: ChunkHandler): Promise<void> {
    if (this.options.host !== undefined) throw new Error('A shell on another machine is never started from here.');
    const request = {
      terminalId,
      size: { cols: size.cols, rows: size.rows },
      profile,
      integrationVersion: this.options.integrationVersion,
    };
    await this.open<Spawned>(terminalId, (listener) => this.transport.spawn(request, listener), onChunk);
  }

  // Resolves once the stream is live (or the session moved on meanwhile).
  async attach(terminalId: string, onChunk: ChunkHandler): Promise<void> {
    await this.open<SessionInfo>(terminalId, (listener) => this.transport.attach(terminalId, this.options.host, listener), onChunk);
  }

  // Starts following a terminal that another client shows, from idle only.
  async watchShownElsewhere(terminalId: string, by: OtherVelto): Promise<void> {
    if (this.current.kind !== 'idle') return;
    const state: PtyState = { kind: 'takenOver', terminalId, by };
    this.current = state;
    if (this.eventUnlisteners.length === 0) {
      const unlisteners = await Promise.all(this.listenTo(terminalId));
      if (this.current !== state || this.eventUnlisteners.length > 0) {
        unlisteners.forEach((unlisten) => unlisten());
        if (this.current !== state) return;
      } else {
        this.eventUnlisteners = unlisteners;
      }
    }
    try {
      const view = await this.transport.follow(terminalId, this.options.host);
      this.takeIn(terminalId, view);
    } catch (error: unknown) {
      if (isHostError(error, 'sessionNotFound')) {
        this.reportExit({ kind: 'killedByAnotherClient' });
        return;
      }
      if (isHostError(error, ...RACE_CODES)) return;
      throw error;
    }
  }

  write(data: string): void {
    const state = this.current;
    if (state.kind !== 'live') return;
    if (this.actionPending) this.afterActions.push({ data });
    else this.sendWrite(state.terminalId, data);
  }

  // The host types an action's trigger into the shell once it has the action, and answers then. Keys typed
  // meanwhile (Enter right after a pick from the history) and later actions wait for that answer: sent at
  // once, they could reach the shell first and act on the line as it was.
  executeLineEditorAction(action: string, payload?: unknown): void {
    const state = this.current;
    if (state.kind !== 'live') return;
    if (this.actionPending) this.afterActions.push({ action, payload });
    else this.sendAction(state.terminalId, action, payload);
  }

  private sendWrite(terminalId: string, data: string): void {
    this.send('write', { terminalId }, () => this.transport.write(terminalId, data));
  }

  private sendAction(terminalId: string, action: string, payload: unknown): void {
    this.actionPending = true;
    const serial = ++this.actionSerial;
    // An answer that never comes holds nothing back for long.
    const bound = setTimeout(() => this.sendAfterAction(serial), ACTION_ANSWER_WAIT_MS);
    let sent: Promise<unknown>;
    try {
      sent = this.transport.executeLineEditorAction(terminalId, action, payload);
    } catch (error: unknown) {
      sent = Promise.reject(error);
    }
    sent
      .catch((error: unknown) => this.fault('executeLineEditorAction', error, { terminalId, action }))
      .finally(() => {
        clearTimeout(bound);
        this.sendAfterAction(serial);
      });
  }

  private sendAfterAction(serial: number): void {
    if (serial !== this.actionSerial || !this.actionPending) return;
    this.actionPending = false;
    while (!this.actionPending && this.afterActions.length > 0) {
      const next = this.afterActions.shift()!;
      const state = this.current;
      if (state.kind !== 'live') {
        this.afterActions = [];
        return;
      }
      if ('data' in next) this.sendWrite(state.terminalId, next.data);
      else this.sendAction(state.terminalId, next.action, next.payload);
    }
  }

  resize(size: TerminalSize): void {
    if (!positiveInteger(size.cols) || !positiveInteger(size.rows)) return;
    const state = this.current;
    const copy = { cols: size.cols, rows: size.rows };
    if (state.kind === 'opening') this.pendingResize = copy;
    else if (state.kind === 'live') this.sendResize('resize', state.terminalId, copy);
  }

  replayed(size?: TerminalSize): void {
    const state = this.current;
    if (state.kind !== 'opening' && state.kind !== 'live') return;
    if (size) this.pendingResize = undefined;
    const copy = size ? { cols: size.cols, rows: size.rows } : undefined;
    this.send('replayed', { terminalId: state.terminalId, size: copy }, () => this.transport.replayed(state.terminalId, copy));
  }

  ack(seq: number): void {
    const state = this.current;
    if ((state.kind !== 'opening' && state.kind !== 'live') || !state.output) return;
    const channel = state.output.channel;
    this.send('ack', { terminalId: state.terminalId, seq }, () => this.transport.ack(state.terminalId, channel, seq));
  }

  // Opens a read-only stream of a terminal that another client shows; resolves with the terminal's size then
  // (none once the stream was given up meanwhile).
  async readAlong(onChunk: ChunkHandler): Promise<TerminalSize | undefined> {
    const state = this.current;
    if (state.kind !== 'takenOver') throw new Error('Only a shell shown elsewhere is read along.');
    this.readAlongRecord?.output?.closeOutput();
    const record: { terminalId: string; output?: Output } = { terminalId: state.terminalId };
    this.readAlongRecord = record;
    let size: TerminalSize | undefined;
    await this.inTurn(async () => {
      if (this.readAlongRecord !== record) return;
      const output = this.transport.watch(record.terminalId, this.options.host, this.listenerFor(record.terminalId, onChunk));
      record.output = output;
      try {
        size = (await output.ready)?.size;
      } catch (error: unknown) {
        output.closeOutput();
        if (this.readAlongRecord === record) this.readAlongRecord = undefined;
        throw error;
      }
      if (this.readAlongRecord !== record) {
        output.closeOutput();
        size = undefined;
      }
    });
    return size;
  }

  ackReadAlong(seq: number): void {
    const record = this.readAlongRecord;
    if (!record?.output) return;
    const channel = record.output.channel;
    this.send('ack', { terminalId: record.terminalId, seq }, () => this.transport.ack(record.terminalId, channel, seq));
  }

  stopReadingAlong(): void {
    const record = this.readAlongRecord;
    if (!record) return;
    this.readAlongRecord = undefined;
    record.output?.closeOutput();
    // In turn, after its watch was asked for: the end names that watch's output, so that it takes no newer
    // watch of this window with it (another session of the pane's may read along by then). A watch never
    // asked for, or ended by the host, has nothing to end.
    void this.inTurn(() => {
      const channel = record.output?.channel;
      if (channel === undefined) return Promise.resolve();
      return this.transport
        .unwatch(record.terminalId, this.options.host, channel)
        .catch((error: unknown) => this.fault('unwatch', error, { terminalId: record.terminalId }));
    });
  }

  // Asks the host to stop the other clients that read along with this pane.
  stopReadAlong(): void {
    const state = this.current;
    if (state.kind !== 'live') return;
    this.send('stopReadAlong', { terminalId: state.terminalId }, () => this.transport.stopReadAlong(state.terminalId));
  }

  onExit(listener: (exit: TerminalExit) => void): () => void {
    const remove = this.exitListeners.add((exit) => this.tellExit(listener, exit));
    if (this.exit) this.tellExit(listener, this.exit);
    return remove;
  }

  onTakenOver(listener: (by: OtherVelto) => void): () => void {
    const remove = this.takenOverListeners.add(listener);
    const state = this.current;
    if (state.kind === 'takenOver' || state.kind === 'handedBack') listener(state.by);
    return remove;
  }

  onHandedBack(listener: (by: OtherVelto) => void): () => void {
    const remove = this.handedBackListeners.add(listener);
    if (this.current.kind === 'handedBack') listener(this.current.by);
    return remove;
  }

  onReadAlongEnded(listener: () => void): () => void {
    return this.readAlongEndedListeners.add(listener);
  }

  onReadAlongStopped(listener: () => void): () => void {
    return this.readAlongStoppedListeners.add(listener);
  }

  onReaders(listener: (readers: OtherVelto[]) => void): () => void {
    const remove = this.readersListeners.add(listener);
    listener([...this.readers]);
    return remove;
  }

  // The pane closes and its shell goes with it.
  dispose(): void {
    this.teardown(true);
  }

  // The pane goes but the shell stays (for example, it moves to another window).
  release(): void {
    this.teardown(false);
  }

  private async open<T>(terminalId: string, send: (listener: OutputListener) => OutputStream<T>, onChunk: ChunkHandler): Promise<void> {
    if (this.current.kind === 'disposed') throw new Error('The PTY is disposed.');
    this.closeOutput();
    this.closeReadAlongOutput();
    this.readAlongRecord = undefined;
    const opening: { kind: 'opening'; terminalId: string; output?: Output } = { kind: 'opening', terminalId };
    this.current = opening;
    this.pendingResize = undefined;
    this.exit = undefined;
    this.exitTold.clear();
    this.heldView = undefined;
    this.dropEventListeners();

    // Listeners in place at once let the stream be asked for in this same task: a new shell then starts while
    // the page goes on with its work instead of after it.
    const registrations = this.listenTo(terminalId);
    if (registrations.every((registration) => typeof registration === 'function')) {
      this.eventUnlisteners = registrations as (() => void)[];
    } else {
      const unlisteners = await Promise.all(registrations);
      if (this.current !== opening) {
        unlisteners.forEach((unlisten) => unlisten());
        throw new Error('The PTY was closed while it opened.');
      }
      this.eventUnlisteners = unlisteners;
    }

    const output = send(this.listenerFor(terminalId, onChunk));
    opening.output = output as Output;
    let answer: T;
    try {
      answer = await output.ready;
    } catch (error: unknown) {
      output.closeOutput();
      if (this.current === opening) this.current = { kind: 'idle' };
      throw error;
    }
    const now = this.current as PtyState;
    if (now !== opening) {
      output.closeOutput();
      if (now.kind === 'disposed' && now.endsShell) this.sendPaneClosed(terminalId);
      return;
    }
    this.current = { kind: 'live', terminalId, output: output as Output };
    const version = (answer as { version?: unknown } | null)?.version;
    if (typeof version === 'number' && version > this.knownVersion) this.knownVersion = version;
    const held = this.heldView;
    this.heldView = undefined;
    if (held) this.takeIn(terminalId, held);
    const pending = this.pendingResize;
    this.pendingResize = undefined;
    if (pending && this.current.kind === 'live') this.sendResize('flushPendingResize', terminalId, pending);
  }

  private listenerFor(terminalId: string, onChunk: ChunkHandler): OutputListener {
    return {
      onChunk,
      onChunksLost: (from, to) =>
        this.fault('onData', new Error(`PTY output chunks ${from}..${(to - 1) >>> 0} were lost in transit and skipped`), {
          fromSeq: from,
          toSeq: to,
          terminalId,
        }),
    };
  }

  private listenTo(terminalId: string): Registration[] {
    return [
      this.transport.onExit(terminalId, (exit) => {
        if (this.terminalId === terminalId && this.current.kind !== 'disposed') this.reportExit(exit);
      }),
      this.transport.onSessionState(terminalId, (view) => this.hear(terminalId, view)),
      this.transport.onWatchEnded(terminalId, () => this.watchEnded(terminalId)),
    ];
  }

  private hear(terminalId: string, view: SessionState): void {
    if (this.terminalId !== terminalId) return;
    if (this.current.kind === 'opening' && !view.ended) {
      if (!this.heldView || view.version > this.heldView.version) this.heldView = view;
      return;
    }
    this.takeIn(terminalId, view);
  }

  private takeIn(terminalId: string, view: SessionState): void {
    if (this.exit || this.current.kind === 'disposed') return;
    if (view.version <= this.knownVersion && !view.ended) return;
    this.knownVersion = Math.max(this.knownVersion, view.version);
    if (view.ended) {
      this.reportExit(view.ended);
      return;
    }
    const state = this.current;
    const shown = view.shown;
    if (shown.kind === 'other') {
      if (!(state.kind === 'takenOver' && sameReader(state.by, shown.by))) {
        this.closeOutput();
        this.pendingResize = undefined;
        this.current = { kind: 'takenOver', terminalId, by: shown.by };
        this.setReaders([]);
        this.takenOverListeners.tell(shown.by);
      }
    } else if (shown.kind === 'nobody' && shown.yours) {
      if (state.kind === 'takenOver') {
        this.stopReadingAlong();
        this.current = { kind: 'handedBack', terminalId, by: state.by };
        this.handedBackListeners.tell(state.by);
      }
    } else if (shown.kind === 'you' && state.kind === 'live') {
      this.setReaders(view.readers);
    }
    if (view.stopped) {
      const record = this.readAlongRecord;
      this.readAlongRecord = undefined;
      record?.output?.closeOutput();
      this.readAlongStoppedListeners.tell();
    }
  }

  private watchEnded(terminalId: string): void {
    const record = this.readAlongRecord;
    if (!record || record.terminalId !== terminalId) return;
    record.output?.closeOutput();
    record.output = undefined;
    this.readAlongEndedListeners.tell();
  }

  private setReaders(readers: OtherVelto[]): void {
    if (readers.length === 0 && this.readers.length === 0) return;
    this.readers = [...readers];
    this.readersListeners.tell([...this.readers]);
  }

  private reportExit(exit: TerminalExit): void {
    if (this.exit) return;
    this.exit = exit;
    this.closeReadAlongOutput();
    this.setReaders([]);
    this.exitListeners.tell(exit);
  }

  private tellExit(listener: (exit: TerminalExit) => void, exit: TerminalExit): void {
    if (this.exitTold.has(listener)) return;
    this.exitTold.add(listener);
    listener(exit);
  }

  private teardown(endsShell: boolean): void {
    const state = this.current;
    if (state.kind === 'disposed') return;
    if (endsShell) {
      const closesShell = state.kind === 'live' || state.kind === 'handedBack' || (state.kind === 'takenOver' && this.options.host === undefined);
      if (closesShell) this.sendPaneClosed(state.terminalId);
    }
    this.closeOutput();
    this.stopReadingAlong();
    this.current = { kind: 'disposed', endsShell };
    this.pendingResize = undefined;
    this.heldView = undefined;
    this.dropEventListeners();
    this.exitListeners.clear();
    this.takenOverListeners.clear();
    this.handedBackListeners.clear();
    this.readAlongEndedListeners.clear();
    this.readAlongStoppedListeners.clear();
    this.readersListeners.clear();
  }

  private sendPaneClosed(terminalId: string): void {
    this.send('paneClosed', { terminalId }, () => this.transport.paneClosed(this.options.host, terminalId));
  }

  private sendResize(operation: string, terminalId: string, size: TerminalSize): void {
    this.send(operation, { terminalId, size }, () => this.transport.resize(terminalId, size));
  }

  private closeOutput(): void {
    const state = this.current;
    if ((state.kind === 'opening' || state.kind === 'live') && state.output) state.output.closeOutput();
  }

  private closeReadAlongOutput(): void {
    this.readAlongRecord?.output?.closeOutput();
  }

  private dropEventListeners(): void {
    const unlisteners = this.eventUnlisteners;
    this.eventUnlisteners = [];
    unlisteners.forEach((unlisten) => unlisten());
  }

  private inTurn<T>(operation: () => Promise<T>): Promise<T> {
    const next = this.readAlongChain.then(operation, operation);
    this.readAlongChain = next.catch(() => undefined);
    return next;
  }

  private send(operation: string, context: Record<string, unknown>, command: () => Promise<unknown>): void {
    let sent: Promise<unknown>;
    try {
      sent = command();
    } catch (error: unknown) {
      this.fault(operation, error, context);
      return;
    }
    sent.catch((error: unknown) => this.fault(operation, error, context));
  }

  private fault(operation: string, error: unknown, context: Record<string, unknown>): void {
    if (isHostError(error, ...RACE_CODES)) return;
    this.faults$.next({ operation, error, context });
  }
}
