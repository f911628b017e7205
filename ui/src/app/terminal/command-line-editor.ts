// Editing the shell's input line like a text field: word moves and deletes, selections inside the input, typing
// over a selection, moving up and down in a wrapped input, and replacing the whole line. Each edit goes to the
// shell's own line editor when its integration announced the action, else as the shell's key sequence for it,
// else as cursor keys and backspaces.
//
// Page thread; one pair per terminal with shell integration.

import { IDisposable, Terminal } from '@xterm/xterm';
import { LineEditorSupport, wrapInBracketedPaste } from '../shell-integration/shell-support';
import { CommandLineBuffer } from './command-line-buffer';
import { withoutMarkerLines } from './prompt-markers';
import { TerminalModel } from './terminal-model';

const RIGHT = '\u001b[C';
const LEFT = '\u001b[D';
const BACKSPACE = '\b';

// The separators of the emulated word moves.
export const WORD_SEPARATORS: ReadonlySet<string> = new Set([...'()[]{}\'"\\,;:/&<>*+=$^!~` ']);

export function isSeparator(char: string | undefined): boolean {
  return char !== undefined && WORD_SEPARATORS.has(char);
}

// Skipping separators, then other characters: the start of the word before `index`.
export function previousWordBoundary(text: string, index: number): number {
  let at = Math.min(index, text.length);
  while (at > 0 && isSeparator(text[at - 1])) at--;
  while (at > 0 && !isSeparator(text[at - 1])) at--;
  return at;
}

// The end of the word after `index`.
export function nextWordBoundary(text: string, index: number): number {
  let at = Math.max(0, index);
  while (at < text.length && isSeparator(text[at])) at++;
  while (at < text.length && !isSeparator(text[at])) at++;
  return at;
}

export interface InputWriterEnvironment {
  model: TerminalModel;
  lineEditor?: LineEditorSupport;
  write(text: string): void;
  executeLineEditorAction(name: string, payload?: unknown): void;
  scrollToBottom(): void;
  // Runs after the writes of the current task (the carriage return that executes a replaced line).
  later?: (run: () => void) => void;
}

export class InputWriter {
  constructor(private readonly env: InputWriterEnvironment) {}

  isNativeActionAvailable(name: string): boolean {
    const listed = this.env.lineEditor?.nativeActionsViaShellIntegration.includes(name) ?? false;
    const announced = this.env.model.state.sessionCapabilities?.nativeActions.some((action) => action === name) ?? false;
    return listed && announced;
  }

  moveCursor(delta: number): void {
    if (delta === 0) return;
    const { model } = this.env;
    const target = model.editingCursorIndex + delta;
    this.env.write((delta > 0 ? RIGHT : LEFT).repeat(Math.abs(delta)));
    if (target < 0 || target > model.state.input.text.length) model.discardExpectedCursor();
    else model.expectCursorAt(target);
    this.env.scrollToBottom();
  }

  deleteChars(moveRight: number, count: number): void {
    this.env.model.discardExpectedCursor();
    const keys = RIGHT.repeat(Math.max(0, moveRight)) + BACKSPACE.repeat(Math.max(0, count));
    if (keys) this.env.write(keys);
  }

  writeRaw(text: string): void {
    this.env.model.discardExpectedCursor();
    this.env.write(text);
  }

  executeNativeAction(name: string, payload?: unknown): void {
    this.env.model.discardExpectedCursor();
    this.env.executeLineEditorAction(name, payload);
  }

  // Replaces the whole input line; true when the shell's line editor did it.
  replaceInput(text: string, cursorIndex: number, execute: boolean): boolean {
    const { model } = this.env;
    const sanitizer = this.env.lineEditor?.insertSanitizer;
    const prepared = sanitizer ? sanitizer.prepareInsert(text, cursorIndex) : { text, cursorIndex };
    const current = model.state.input.text;
    const editing = model.editingCursorIndex;
    model.discardExpectedCursor();
    this.env.scrollToBottom();
    if (execute) model.startCommand(prepared.text);
    if (this.isNativeActionAvailable('replaceCurrentInput')) {
      this.env.executeLineEditorAction('replaceCurrentInput', {
        text: prepared.text,
        cursorIndex: prepared.cursorIndex,
        autoExecute: execute,
      });
      return true;
    }
    const wrapped = sanitizer ? sanitizer.wrapForPtyWrite(prepared.text) : wrapInBracketedPaste(prepared.text);
    const left = Math.max(0, prepared.text.length - prepared.cursorIndex);
    this.env.write(RIGHT.repeat(Math.max(0, current.length - editing)) + BACKSPACE.repeat(current.length) + wrapped + LEFT.repeat(left));
    if (execute) (this.env.later ?? ((run) => setTimeout(run, 0)))(() => this.env.write('\r'));
    return false;
  }
}

export type EditorAction =
  | 'clearLine'
  | 'clearLineToEnd'
  | 'clearLineToStart'
  | 'deletePreviousWord'
  | 'deleteNextWord'
  | 'goToNextWord'
  | 'goToPreviousWord'
  | 'goToStartOfLine'
  | 'goToEndOfLine'
  | 'selectTextRight'
  | 'selectTextLeft'
  | 'selectWordRight'
  | 'selectWordLeft'
  | 'selectTextToEndOfLine'
  | 'selectTextToStartOfLine';

export interface EditorEnvironment {
  terminal: Terminal;
  buffer: CommandLineBuffer;
  model: TerminalModel;
  writer: InputWriter;
  lineEditor?: LineEditorSupport;
  copy(text: string): Promise<void>;
}

export class CommandLineEditor {
  private anchor?: number;
  private swallowKeypress = false;
  private readonly disposables: IDisposable[] = [];

  constructor(private readonly env: EditorEnvironment) {}

  start(): void {
    this.env.terminal.attachCustomKeyEventHandler((event) => !this.handleKey(event));
    this.disposables.push({ dispose: () => this.env.terminal.attachCustomKeyEventHandler(() => true) });
  }

  dispose(): void {
    this.disposables.splice(0).forEach((disposable) => disposable.dispose());
  }

  private get input() {
    return this.env.model.state.input;
  }

  private get cursor(): number {
    return this.env.model.editingCursorIndex;
  }

  runEditorAction(name: EditorAction): void {
    const { model, writer, lineEditor } = this.env;
    if (model.state.isCommandRunning) return;
    if (!name.startsWith('select')) this.anchor = undefined;
    if (writer.isNativeActionAvailable(name)) {
      writer.executeNativeAction(name);
      return;
    }
    const raw = lineEditor?.nativeInputByAction?.[name];
    if (raw) {
      writer.writeRaw(raw);
      return;
    }
    this.emulate(name);
  }

  // Copies the selection (without marker lines) and deletes it from the input.
  async cut(): Promise<void> {
    const { buffer } = this.env;
    if (!buffer.hasSelection) return;
    await this.env.copy(withoutMarkerLines(buffer.getSelection())).catch(() => undefined);
    this.deleteSelection();
  }

  replaceInput(text: string, cursorIndex: number, execute: boolean): boolean {
    this.anchor = undefined;
    this.env.buffer.clearSelection();
    return this.env.writer.replaceInput(text, cursorIndex, execute);
  }

  // Whether the key was consumed (the widget then does not see it).
  handleKey(event: KeyboardEvent): boolean {
    if (event.type === 'keypress') {
      const swallow = this.swallowKeypress;
      this.swallowKeypress = false;
      return swallow;
    }
    if (event.type !== 'keydown') return false;
    const consumed = this.onKeyDown(event);
    this.swallowKeypress = consumed;
    return consumed;
  }

  private onKeyDown(event: KeyboardEvent): boolean {
    const { model, writer } = this.env;
    const running = model.state.isCommandRunning;
    if (event.key === 'Enter' && event.shiftKey && !event.ctrlKey && !event.altKey && !event.metaKey) {
      if (running) {
        writer.writeRaw('\n');
        return true;
      }
      const text = this.input.text;
      const cursor = Math.min(this.cursor, text.length);
      if (!text) model.report({ kind: 'composerRequested', text: '', cursorIndex: 0 });
      else model.report({ kind: 'composerRequested', text: `${text.slice(0, cursor)}\n${text.slice(cursor)}`, cursorIndex: cursor + 1 });
      return true;
    }
    if (running) return false;
    const selection = this.selection();
    if ((event.key === 'Backspace' || event.key === 'Delete') && selection) return this.deleteSelection();
    const printable = event.key.length === 1 && !event.ctrlKey && !event.altKey && !event.metaKey;
    if (printable && selection && selection.length > 0) {
      const text = this.input.text;
      const line = text.slice(0, selection.start) + event.key + text.slice(selection.start + selection.length);
      this.anchor = undefined;
      this.env.buffer.clearSelection();
      if (writer.isNativeActionAvailable('replaceCurrentInput')) {
        writer.executeNativeAction('replaceCurrentInput', { text: line, cursorIndex: selection.start + 1, autoExecute: false });
      } else {
        this.deleteRange(selection.start, selection.length);
        writer.writeRaw(event.key);
      }
      return true;
    }
    const plain = !event.shiftKey && !event.ctrlKey && !event.altKey && !event.metaKey;
    if (plain && (event.key === 'ArrowUp' || event.key === 'ArrowDown')) return this.moveRow(event.key === 'ArrowUp' ? -1 : 1);
    return false;
  }

  private moveRow(direction: -1 | 1): boolean {
    const cols = Math.max(1, this.env.buffer.cols);
    const cursor = this.cursor;
    const max = this.input.maxCursorIndex;
    const row = Math.floor(cursor / cols);
    const lastRow = Math.floor(Math.max(max, this.input.text.length) / cols);
    if (direction < 0 && row === 0) {
      this.env.model.report({ kind: 'commandHistoryRequested' });
      return true;
    }
    if (direction > 0 && row >= lastRow) return false;
    const target = Math.min(max, Math.max(0, cursor + direction * cols));
    this.anchor = undefined;
    this.env.buffer.clearSelection();
    this.env.writer.moveCursor(target - cursor);
    return true;
  }

  private selection(): { start: number; length: number } | undefined {
    return this.env.buffer.selectedInputRange(this.input.maxCursorIndex);
  }

  private deleteSelection(): boolean {
    const selection = this.selection();
    this.anchor = undefined;
    this.env.buffer.clearSelection();
    if (!selection) return false;
    if (selection.length === 0) return true;
    this.deleteRange(selection.start, selection.length, true);
    return true;
  }

  private deleteRange(start: number, length: number, native = false): void {
    const { writer } = this.env;
    const text = this.input.text;
    if (native && writer.isNativeActionAvailable('replaceCurrentInput')) {
      writer.executeNativeAction('replaceCurrentInput', {
        text: text.slice(0, start) + text.slice(start + length),
        cursorIndex: start,
        autoExecute: false,
      });
      return;
    }
    if (native && writer.isNativeActionAvailable('deleteSelection')) {
      writer.executeNativeAction('deleteSelection', { start, length });
      return;
    }
    writer.deleteChars(Math.max(0, start + length - this.cursor), length);
  }

  private emulate(name: EditorAction): void {
    const { model, writer } = this.env;
    const text = this.input.text;
    const cursor = Math.min(this.cursor, text.length);
    switch (name) {
      case 'clearLine':
        writer.deleteChars(text.length - cursor, text.length);
        model.updateInput({ maxCursorIndex: 0 });
        return;
      case 'clearLineToEnd':
        writer.deleteChars(text.length - cursor, text.length - cursor);
        model.updateInput({ maxCursorIndex: cursor });
        return;
      case 'clearLineToStart':
        writer.deleteChars(0, cursor);
        model.updateInput({ maxCursorIndex: Math.max(0, this.input.maxCursorIndex - cursor) });
        return;
      case 'deletePreviousWord': {
        const boundary = previousWordBoundary(text, cursor);
        writer.deleteChars(0, cursor - boundary);
        return;
      }
      case 'deleteNextWord': {
        const boundary = nextWordBoundary(text, cursor);
        writer.deleteChars(boundary - cursor, boundary - cursor);
        return;
      }
      case 'goToNextWord':
        writer.moveCursor(nextWordBoundary(text, cursor) - cursor);
        return;
      case 'goToPreviousWord':
        writer.moveCursor(previousWordBoundary(text, cursor) - cursor);
        return;
      case 'goToStartOfLine':
        writer.moveCursor(-cursor);
        return;
      case 'goToEndOfLine':
        writer.moveCursor(text.length - cursor);
        return;
      default:
        this.select(name, text, cursor);
    }
  }

  private select(name: EditorAction, text: string, cursor: number): void {
    const selection = this.selection();
    if (this.anchor === undefined || !selection) {
      this.anchor = selection
        ? Math.abs(selection.start - cursor) > Math.abs(selection.start + selection.length - cursor)
          ? selection.start
          : selection.start + selection.length
        : cursor;
    }
    let target = cursor;
    if (name === 'selectTextRight') target = Math.min(text.length, cursor + 1);
    else if (name === 'selectTextLeft') target = Math.max(0, cursor - 1);
    else if (name === 'selectWordRight') target = nextWordBoundary(text, cursor);
    else if (name === 'selectWordLeft') target = previousWordBoundary(text, cursor);
    else if (name === 'selectTextToEndOfLine') target = text.length;
    else if (name === 'selectTextToStartOfLine') target = 0;
    this.env.writer.moveCursor(target - cursor);
    const anchor = this.anchor;
    this.env.buffer.selectInputSpan(Math.min(anchor, target), Math.abs(target - anchor));
  }
}
