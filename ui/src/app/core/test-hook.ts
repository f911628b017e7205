// A window driven by WebDriver reads its terminals through this hook: a terminal drawn by the GPU leaves no
// text in the page. It is there only while the page is under automation.

import { SessionRegistry } from '../terminal/session-registry';

export interface TerminalProbe {
  terminals(): string[];
  // The lines of the terminal's active buffer, without trailing blanks, and the rows of its viewport.
  lines(terminalId: string): string[];
  size(terminalId: string): { cols: number; rows: number } | null;
  runtime(terminalId: string): string | null;
  drawsWithGpu(terminalId: string): boolean | null;
}

declare global {
  interface Window {
    __veltoTerminals?: TerminalProbe;
  }
}

export function installTestHook(registry: SessionRegistry): void {
  if (navigator.webdriver !== true) return;
  const host = (id: string) => registry.get(id)?.host;
  window.__veltoTerminals = {
    terminals: () => registry.all().map((entry) => entry.terminalId),
    lines: (id) => {
      const terminal = host(id)?.renderer.terminal;
      if (!terminal) return [];
      const buffer = terminal.buffer.active;
      const lines: string[] = [];
      for (let y = 0; y < buffer.length; y++) lines.push(buffer.getLine(y)?.translateToString(true) ?? '');
      while (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
      return lines;
    },
    size: (id) => {
      const terminal = host(id)?.renderer.terminal;
      return terminal ? { cols: terminal.cols, rows: terminal.rows } : null;
    },
    runtime: (id) => host(id)?.runtime.kind ?? null,
    drawsWithGpu: (id) => host(id)?.renderer.drawsWithGpu ?? null,
  };
}
