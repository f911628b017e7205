// A window driven by WebDriver reads its terminals through this hook: a terminal drawn by the GPU leaves no
// text in the page. It is there only while the page is under automation.

import { CoreEvent } from '../bridge/core-bridge';
import { invoke, listenAnywhere } from '../bridge/ipc';
import { cellColumnsOf } from './search-handler';
import { SessionRegistry } from './session-registry';

export interface TerminalProbe {
  terminals(): string[];
  // The lines of the terminal's active buffer, without trailing blank lines.
  lines(terminalId: string): string[];
  // The last `count` of those lines.
  tail(terminalId: string, count: number): string[];
  size(terminalId: string): { cols: number; rows: number } | null;
  runtime(terminalId: string): string | null;
  drawsWithGpu(terminalId: string): boolean | null;
  // The prompts the shell integration reported, with the return codes and durations of their commands.
  commands(terminalId: string): { id: string; command?: string; returnCode?: number; duration?: number }[];
  // The texts drawn over the prompt-marker lines in view.
  markerTexts(terminalId: string): string[];
  // The lines a search of the whole buffer finds.
  search(terminalId: string, query: string): { lineNumber: number; lineText: string }[];
  // Whether the shell integration's model sees a command running, and the input line it reads.
  commandLine(terminalId: string): { isCommandRunning: boolean; input: string; maxCursorIndex: number } | null;
  // The font size the terminal draws with.
  fontSize(terminalId: string): number | null;
  // The terminal's selected text ("" without a selection).
  selection(terminalId: string): string | null;
  // Where the first (or, with `last`, the last) character of a text shown in the viewport is drawn, in the page's
  // pixels, for pointer presses on it; null when the viewport does not show the text.
  cellCentre(terminalId: string, text: string, last?: boolean): [number, number] | null;
  // The last `count` lines of the read-along view, while the pane reads along; null otherwise.
  readAlong(terminalId: string, count: number): string[] | null;
  // The read-along view's size, while the pane reads along.
  readAlongSize(terminalId: string): { cols: number; rows: number } | null;
  // The texts drawn over the prompt-marker lines in view of the read-along view.
  readAlongMarkerTexts(terminalId: string): string[];
  // The terminal widget itself, for scripts in the page that measure it.
  widget(terminalId: string): unknown;
}

// The window's panes: their layout per tab, and pane actions fired as a key would fire them.
export interface PaneProbe {
  layout(): { tabId: string; pane: unknown; active: boolean }[];
  focused(): string | null;
  maximized(): string | null;
  fire(actionName: string, terminalId?: string): boolean;
  // The terminal ids that this machine's host runs, asked by the page itself.
  hostSessions(): Promise<string[]>;
}

declare global {
  interface Window {
    __veltoTerminals?: TerminalProbe;
    __veltoPanes?: PaneProbe;
    __veltoLifecycle?: LifecycleProbe;
  }
}

export interface LifecycleProbe {
  // The command line's, the quit's, the notification clicks' and the file drops' events that reached this page, in
  // arrival order.
  events: CoreEvent[];
  // A call of the core through this page's own bridge (a call under another page id would take the page's
  // stream from it); resolves with the reply envelope.
  call(command: string, args?: Record<string, unknown>): Promise<{ ok: boolean; value?: unknown; error?: unknown }>;
}

const PROBED_EVENTS = ['cli-action', 'cli-notice', 'velto-prepare-quit', 'os-notification-clicked', 'drag-drop'];

// For the tests that drive the application's lifecycle: they read the events and answer the quit requests
// themselves.
export function installLifecycleProbe(listen: typeof listenAnywhere = listenAnywhere): void {
  if (navigator.webdriver !== true || window.__veltoLifecycle) return;
  const events: CoreEvent[] = [];
  window.__veltoLifecycle = {
    events,
    call: (command, args = {}) =>
      invoke(command, args).then(
        (value) => ({ ok: true, value }),
        (error: unknown) => ({ ok: false, error }),
      ),
  };
  for (const name of PROBED_EVENTS) void listen(name, (event) => events.push(event)).catch(() => undefined);
}

export function installTestHook(registry: SessionRegistry, panes?: PaneProbe): void {
  if (navigator.webdriver !== true) return;
  installLifecycleProbe();
  if (panes) window.__veltoPanes = panes;
  const host = (id: string) => registry.get(id)?.host;
  type Buffer = NonNullable<ReturnType<typeof host>>['renderer']['terminal']['buffer']['active'];
  const lastLines = (id: string, count: number) => linesOf(host(id)?.renderer.terminal.buffer.active, count);
  const linesOf = (buffer: Buffer | undefined, count: number) => {
    if (!buffer) return [];
    let end = buffer.length;
    while (end > 0 && (buffer.getLine(end - 1)?.translateToString(true) ?? '') === '') end--;
    const lines: string[] = [];
    for (let y = Math.max(0, end - count); y < end; y++) lines.push(buffer.getLine(y)?.translateToString(true) ?? '');
    return lines;
  };
  window.__veltoTerminals = {
    terminals: () => registry.all().map((entry) => entry.terminalId),
    lines: (id) => lastLines(id, Number.MAX_SAFE_INTEGER),
    tail: lastLines,
    size: (id) => {
      const terminal = host(id)?.renderer.terminal;
      return terminal ? { cols: terminal.cols, rows: terminal.rows } : null;
    },
    runtime: (id) => host(id)?.runtime.kind ?? null,
    drawsWithGpu: (id) => host(id)?.renderer.drawsWithGpu ?? null,
    commands: (id) =>
      (host(id)?.model.commands.all ?? []).map((entry) => ({ id: entry.id, command: entry.command, returnCode: entry.returnCode, duration: entry.duration })),
    markerTexts: (id) => {
      const element = host(id)?.renderer.terminal.element;
      return Array.from(element?.querySelectorAll<HTMLElement>('.velto-marker') ?? [], (marker) => marker.textContent ?? '');
    },
    commandLine: (id) => {
      const state = host(id)?.model.state;
      return state ? { isCommandRunning: state.isCommandRunning, input: state.input.text, maxCursorIndex: state.input.maxCursorIndex } : null;
    },
    search: (id, query) => {
      const session = host(id);
      if (!session) return [];
      let found: { lineNumber: number; lineText: string }[] = [];
      const subscription = session.facts$.subscribe((fact) => {
        if (fact.kind === 'searchResult') found = (fact.result as { lines: typeof found }).lines;
      });
      session.search({ terminalId: id, query, caseSensitive: false, regularExpression: false });
      subscription.unsubscribe();
      session.search({ query: '', caseSensitive: false, regularExpression: false });
      return found.map(({ lineNumber, lineText }) => ({ lineNumber, lineText }));
    },
    fontSize: (id) => host(id)?.renderer.terminal.options.fontSize ?? null,
    selection: (id) => host(id)?.renderer.terminal.getSelection() ?? null,
    cellCentre: (id, text, last = false) => {
      const terminal = host(id)?.renderer.terminal;
      const screen = terminal?.element?.querySelector('.xterm-screen');
      if (!terminal || !screen) return null;
      const buffer = terminal.buffer.active;
      const box = screen.getBoundingClientRect();
      for (let row = 0; row < terminal.rows; row++) {
        const line = buffer.getLine(buffer.viewportY + row);
        const at = line?.translateToString().indexOf(text) ?? -1;
        if (!line || at < 0) continue;
        const column = cellColumnsOf(line)[last ? at + text.length - 1 : at];
        return [box.left + ((column + 0.5) * box.width) / terminal.cols, box.top + ((row + 0.5) * box.height) / terminal.rows];
      }
      return null;
    },
    readAlong: (id, count) => {
      const terminal = host(id)?.readAlongTerminal;
      return terminal ? linesOf(terminal.buffer.active, count) : null;
    },
    readAlongSize: (id) => {
      const terminal = host(id)?.readAlongTerminal;
      return terminal ? { cols: terminal.cols, rows: terminal.rows } : null;
    },
    readAlongMarkerTexts: (id) => {
      const element = host(id)?.readAlongTerminal?.element;
      return Array.from(element?.querySelectorAll<HTMLElement>('.velto-marker') ?? [], (marker) => marker.textContent ?? '');
    },
    widget: (id) => host(id)?.renderer.terminal ?? null,
  };
}
