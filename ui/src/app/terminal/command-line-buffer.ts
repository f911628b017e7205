// The shell's input line as the widget shows it: it starts on the line after the last prompt marker, and input
// indexes count cells from there (a wrapped input goes on in the next rows). `CommandLineObserver` keeps the
// model's input (text, cursor, the furthest the cursor reached) in step with what the shell draws.
//
// Page thread; one pair per terminal widget with shell integration.

import { IBuffer, IDisposable, Terminal } from '@xterm/xterm';
import { FaultReporter } from '../core/fault-reporter';
import { PromptMarkerRegistry, withoutMarkerLines } from './prompt-markers';
import { TerminalModel } from './terminal-model';

// An input line spans at most this many rows; a cursor further below its start is in a program's output.
export const MAX_INPUT_ROWS = 100;

export interface InputRange {
  start: number;
  length: number;
}

export class CommandLineBuffer {
  constructor(
    private readonly terminal: Terminal,
    private readonly markers: PromptMarkerRegistry,
  ) {}

  get cols(): number {
    return this.terminal.cols;
  }

  private get buffer(): IBuffer {
    return this.terminal.buffer.active;
  }

  lastPromptMarkerLine(): number {
    return this.markers.lastMarkerLine();
  }

  // The buffer line the input starts on; -1 without a prompt marker.
  inputStartLine(): number {
    const marker = this.lastPromptMarkerLine();
    return marker < 0 ? -1 : marker + 1;
  }

  cursorInputIndex(): number | undefined {
    const buffer = this.buffer;
    const line = buffer.baseY + buffer.cursorY;
    // A marker line further up than an input's rows starts no input that reaches the cursor: the search for
    // it (on every parsed write of a flood) stops there.
    const marker = this.markers.lastMarkerLine(line - MAX_INPUT_ROWS);
    if (marker < 0) return undefined;
    const start = marker + 1;
    if (line < start || line - start >= MAX_INPUT_ROWS) return undefined;
    return buffer.cursorX + this.cols * (line - start);
  }

  // The input as far as `max` cells reach, trimmed at its end. A text that the shell draws dim or italic after
  // the cursor (a suggestion) is not part of it.
  readInputText(max: number): string {
    const start = this.inputStartLine();
    if (start < 0 || max <= 0) return '';
    const buffer = this.buffer;
    const cols = this.cols;
    const rows = Math.min(MAX_INPUT_ROWS, Math.ceil(max / cols));
    let text = '';
    for (let row = 0; row < rows; row++) {
      const line = buffer.getLine(start + row);
      if (!line) break;
      text += line.translateToString(false, 0, cols).padEnd(cols, ' ');
    }
    text = text.slice(0, max).replace(/\s+$/, '');
    const cursor = this.cursorInputIndex();
    if (cursor !== undefined && cursor < text.length && this.isSuggestion(start, cursor, text.length)) {
      text = text.slice(0, cursor).replace(/\s+$/, '');
    }
    return text;
  }

  // The line that was run, as the shell echoed it: the input's first row and the rows it wrapped into, read
  // from the normal buffer (a running program may have switched to the other one), trimmed at its end.
  readRunLine(): string {
    const start = this.inputStartLine();
    if (start < 0) return '';
    const buffer = this.terminal.buffer.normal;
    let text = '';
    for (let row = 0; row < MAX_INPUT_ROWS; row++) {
      const line = buffer.getLine(start + row);
      if (!line || (row > 0 && !line.isWrapped)) break;
      text += line.translateToString(false, 0, this.cols).padEnd(this.cols, ' ');
    }
    return text.replace(/\s+$/, '');
  }

  // The selection as input indexes; nothing when it starts before the input or ends beyond `max`.
  selectedInputRange(max: number): InputRange | undefined {
    // Asked at every key press: most find no selection, and the input's start is not looked for then.
    if (!this.terminal.hasSelection()) return undefined;
    const position = this.terminal.getSelectionPosition();
    const start = this.inputStartLine();
    if (!position || start < 0) return undefined;
    const cols = this.cols;
    const from = (position.start.y - start) * cols + position.start.x;
    const to = (position.end.y - start) * cols + position.end.x;
    if (position.start.y < start || from < 0 || to > max || to < from) return undefined;
    return { start: from, length: to - from };
  }

  // Selects input cells from `start` on.
  selectInputSpan(start: number, length: number): void {
    const line = this.inputStartLine();
    if (line < 0) return;
    const cols = this.cols;
    if (length <= 0) {
      this.terminal.clearSelection();
      return;
    }
    this.terminal.select(start % cols, line + Math.floor(start / cols), length);
  }

  get hasSelection(): boolean {
    return this.terminal.hasSelection();
  }

  getSelection(): string {
    return this.terminal.getSelection();
  }

  clearSelection(): void {
    this.terminal.clearSelection();
  }

  sanitizeCopiedText(text: string): string {
    return withoutMarkerLines(text);
  }

  private isSuggestion(start: number, from: number, to: number): boolean {
    const buffer = this.buffer;
    const cols = this.cols;
    let seen = false;
    for (let index = from; index < to; index++) {
      const cell = buffer.getLine(start + Math.floor(index / cols))?.getCell(index % cols);
      if (!cell) return false;
      if (cell.getChars() === '' || cell.getChars() === ' ') continue;
      if (!cell.isDim() && !cell.isItalic()) return false;
      seen = true;
    }
    return seen;
  }
}

export interface ObserverState {
  readonly isRestoring: boolean;
}

export class CommandLineObserver {
  private readonly disposables: IDisposable[] = [];

  constructor(
    private readonly terminal: Terminal,
    private readonly buffer: CommandLineBuffer,
    private readonly markers: PromptMarkerRegistry,
    private readonly model: TerminalModel,
    private readonly reporter: Pick<FaultReporter, 'report'>,
  ) {}

  start(): void {
    this.disposables.push(
      this.terminal.onCursorMove(() => this.onCursorMove()),
      this.terminal.onWriteParsed(() => this.onWriteParsed()),
      // The widget tells of a key before it sends it: the input's bounds follow once the key is on its way (the
      // shell's echo comes in a later task, after them).
      this.terminal.onKey(({ domEvent }) => queueMicrotask(() => this.onKey(domEvent))),
      this.terminal.onData((data) => this.onData(data)),
    );
  }

  dispose(): void {
    this.disposables.splice(0).forEach((disposable) => disposable.dispose());
  }

  private get idle(): boolean {
    return !this.model.isRestoring && !this.model.state.isCommandRunning;
  }

  onCursorMove(): void {
    if (!this.idle) return;
    try {
      const index = this.buffer.cursorInputIndex();
      if (index === undefined) return;
      const input = this.model.state.input;
      if (index === input.cursorIndex && index <= input.maxCursorIndex) return;
      this.model.updateInput({ cursorIndex: index, maxCursorIndex: Math.max(input.maxCursorIndex, index) });
    } catch (error: unknown) {
      this.reporter.report(error, 'CommandLineObserver', { operation: 'onCursorMove' });
    }
  }

  onWriteParsed(): void {
    this.markers.onWriteParsed();
    // A cursor beyond the input's reach is in output: there is no input to read.
    if (!this.idle || this.buffer.cursorInputIndex() === undefined) return;
    const input = this.model.state.input;
    const text = this.buffer.readInputText(input.maxCursorIndex);
    if (text !== input.text) this.model.updateInput({ text });
  }

  // A carriage return (or a line feed, which the line editors take alike) sent to the shell at its prompt runs
  // the line, typed or pasted; one inside bracketed paste is part of the pasted text.
  onData(data: string): void {
    if (this.model.state.isCommandRunning || !/[\r\n]$/.test(data) || data.includes('\u001b[200~')) return;
    this.model.startCommand(this.model.state.input.text);
  }

  onKey(event: KeyboardEvent): void {
    if (this.model.state.isCommandRunning) return;
    this.model.discardExpectedCursor();
    const input = this.model.state.input;
    const cursor = input.cursorIndex;
    if (event.key === 'Enter') return;
    if (event.key === 'Backspace' && cursor > 0) {
      this.model.updateInput({ maxCursorIndex: Math.max(cursor - 1, input.maxCursorIndex - 1) });
    } else if (event.key === 'Delete' && cursor < input.text.length) {
      this.model.updateInput({ maxCursorIndex: Math.max(cursor, input.maxCursorIndex - 1) });
    }
  }
}
