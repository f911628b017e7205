// Puts the links of a terminal's output on its widget: hyperlinks that programs emit (OSC 8), web addresses and
// paths found in the text, and the resume commands of coding agents. A click copies; a click with the open
// modifier (Ctrl, Cmd on macOS) opens the address or path, or runs the resume command.
//
// Page thread; disposed with the terminal's host.

import { IBufferRange, IDisposable, ILink, Terminal } from '@xterm/xterm';
import { FoundLink, findLinks, findResumeCommands, hyperlinkTarget, PathContext, resolvePath } from './link-detection';
import { TerminalModel } from './terminal-model';

const MAX_ROWS_UP = 50;
const MAX_ROWS = 50;

export interface LinkEnvironment {
  terminal: Terminal;
  model: TerminalModel;
  isMac: boolean;
  isRemote: boolean;
  localHostName: () => string;
  home: () => string | undefined;
  copy: (text: string) => Promise<void>;
  openUrl: (url: string) => Promise<void>;
  openPath: (path: string) => Promise<void>;
  writeToPty: (text: string) => void;
}

// The logical line around a buffer row (0-based): wrapped rows joined, at most 50 rows up and 50 in all.
export function logicalLineAt(terminal: Terminal, row: number): { text: string; firstRow: number } {
  const buffer = terminal.buffer.active;
  let first = row;
  while (first > 0 && row - first < MAX_ROWS_UP && buffer.getLine(first)?.isWrapped) first--;
  let last = first;
  while (last + 1 < buffer.length && last - first + 1 < MAX_ROWS && buffer.getLine(last + 1)?.isWrapped) last++;
  let text = '';
  for (let at = first; at <= last; at++) {
    const line = buffer.getLine(at);
    if (!line) break;
    text += at < last ? line.translateToString(false).padEnd(terminal.cols, ' ') : line.translateToString(true);
  }
  return { text, firstRow: first };
}

function rangeOf(link: FoundLink, firstRow: number, cols: number): IBufferRange {
  const start = link.start;
  const end = link.end - 1;
  return {
    start: { x: (start % cols) + 1, y: firstRow + Math.floor(start / cols) + 1 },
    end: { x: (end % cols) + 1, y: firstRow + Math.floor(end / cols) + 1 },
  };
}

export class LinkHandler {
  private readonly disposables: IDisposable[] = [];

  constructor(private readonly env: LinkEnvironment) {}

  get modifierLabel(): string {
    return this.env.isMac ? 'Cmd' : 'Ctrl';
  }

  hint(kind: 'open' | 'run' = 'open'): string {
    if (kind === 'run') return `Click to copy · ${this.modifierLabel}+Click to run`;
    return `Click to copy · ${this.modifierLabel}+Click to open`;
  }

  start(): void {
    const { terminal } = this.env;
    terminal.options.linkHandler = {
      allowNonHttpProtocols: true,
      activate: (event, text) => void this.onHyperlink(event, text),
      hover: (_event, text) => this.setTitle(`${text}\n${this.hint()}`),
      leave: () => this.setTitle(''),
    };
    this.disposables.push(
      terminal.registerLinkProvider({ provideLinks: (row, callback) => callback(this.outputLinks(row - 1)) }),
      terminal.registerLinkProvider({ provideLinks: (row, callback) => callback(this.resumeLinks(row - 1)) }),
    );
  }

  dispose(): void {
    this.disposables.splice(0).forEach((disposable) => disposable.dispose());
    this.env.terminal.options.linkHandler = null;
  }

  pathContext(): PathContext {
    const model = this.env.model;
    return {
      adapter: model.pathAdapter,
      cwd: model.state.cwd,
      home: this.env.home(),
      isRemote: this.env.isRemote,
    };
  }

  isOpenClick(event: MouseEvent): boolean {
    return this.env.isMac ? event.metaKey : event.ctrlKey;
  }

  async onHyperlink(event: MouseEvent, uri: string): Promise<void> {
    if (!this.isOpenClick(event)) {
      await this.copied(uri);
      return;
    }
    const target = hyperlinkTarget(uri, this.env.localHostName());
    try {
      if (target.kind === 'url') await this.env.openUrl(target.url);
      else if (target.kind === 'file') {
        const path = resolvePath(target.path, this.pathContext());
        if (path) await this.env.openPath(path);
      }
    } catch {
      // The opener's failures are not the program's business nor the user's surprise.
    }
  }

  private outputLinks(row: number): ILink[] | undefined {
    const { terminal } = this.env;
    const { text, firstRow } = logicalLineAt(terminal, row);
    const context = this.pathContext();
    const links = findLinks(text, (path) => resolvePath(path, context) !== undefined);
    const hint = this.env.isRemote ? 'Click to copy' : this.hint();
    const result = links
      .map((link) => ({ link, range: rangeOf(link, firstRow, terminal.cols) }))
      .filter(({ range }) => range.start.y - 1 <= row && range.end.y - 1 >= row)
      .map(({ link, range }) => ({
        range,
        text: link.text,
        decorations: { pointerCursor: true, underline: true },
        hover: () => this.setTitle(link.kind === 'path' ? hint : this.hint()),
        leave: () => this.setTitle(''),
        activate: (event: MouseEvent) => void this.onOutputLink(event, link),
      }));
    return result.length > 0 ? result : undefined;
  }

  private resumeLinks(row: number): ILink[] | undefined {
    const { terminal } = this.env;
    const line = terminal.buffer.active.getLine(row);
    if (!line) return undefined;
    const links = findResumeCommands(line.translateToString(true)).map((link) => ({
      range: rangeOf(link, row, terminal.cols),
      text: link.text,
      decorations: { pointerCursor: true, underline: true },
      hover: () => this.setTitle(this.hint('run')),
      leave: () => this.setTitle(''),
      activate: (event: MouseEvent) => {
        if (this.isOpenClick(event)) this.env.writeToPty(`${link.text}\r`);
        else void this.copied(link.text);
      },
    }));
    return links.length > 0 ? links : undefined;
  }

  private async onOutputLink(event: MouseEvent, link: FoundLink): Promise<void> {
    if (!this.isOpenClick(event)) {
      await this.copied(link.text);
      return;
    }
    try {
      if (link.kind === 'url') await this.env.openUrl(link.text);
      else {
        const path = resolvePath(link.text, this.pathContext());
        if (path) await this.env.openPath(path);
      }
    } catch {
      // See onHyperlink.
    }
  }

  private async copied(text: string): Promise<void> {
    try {
      await this.env.copy(text);
    } catch {
      return;
    }
    this.env.model.report({ kind: 'linkCopied', target: text });
  }

  private setTitle(title: string): void {
    const element = this.env.terminal.element;
    if (element) element.title = title;
  }
}
