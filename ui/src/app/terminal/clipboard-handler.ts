// The clipboard of one terminal: programs that read or write it with OSC 52 (under the `clipboard.*` settings,
// a read asked of the user by default), and the terminal's own copy and paste. A program never learns why a
// read failed: it gets the same empty answer as a refusal.
//
// Page thread; disposed with the terminal's host.

import { IDisposable, Terminal } from '@xterm/xterm';
import { settingAt, SettingsTree } from '../core/settings';
import { withoutMarkerLines } from './prompt-markers';
import { TerminalModel } from './terminal-model';

export const CLIPBOARD_REFUSAL = '\u001b]52;c;\u0007';
export const CLIPBOARD_QUESTION_MS = 10_000;

export interface ClipboardImage {
  // Base64 of the PNG file to save.
  pngBase64: string;
}

export interface ClipboardAccess {
  readText(): Promise<string>;
  writeText(text: string): Promise<void>;
  // The primary selection (X11, and Wayland where the compositor has one): what a middle click pastes and
  // what selecting text sets. Without one, a middle click pastes nothing.
  readPrimaryText?(): Promise<string>;
  writePrimaryText?(text: string): Promise<void>;
  // An image on the clipboard, else nothing.
  readImage?(): Promise<ClipboardImage | undefined>;
  // Saves an image to a file; resolves to its path.
  saveImage?(image: ClipboardImage): Promise<string>;
}

export interface ClipboardEnvironment {
  terminal: Terminal;
  model: TerminalModel;
  clipboard: ClipboardAccess;
  settings: () => SettingsTree;
  // Writes to the program.
  writeToPty(text: string): void;
  // Replaces the input line through the line editor (used for a paste over a selected part of the input).
  replaceInput?(text: string, cursorIndex: number): void;
  // The selected part of the input line, as input indexes.
  selectedInputRange?(): { start: number; length: number } | undefined;
}

export type Osc52Request = { kind: 'read' } | { kind: 'write'; base64: string } | { kind: 'ignored' };

// The selection letters before the first ";" are not looked at.
export function readOsc52(data: string): Osc52Request {
  const split = data.indexOf(';');
  if (split < 0) return { kind: 'ignored' };
  const rest = data.slice(split + 1);
  return rest === '?' ? { kind: 'read' } : { kind: 'write', base64: rest };
}

export function decodeBase64Text(base64: string): string | undefined {
  try {
    const binary = atob(base64.replace(/\s+/g, ''));
    const bytes = Uint8Array.from(binary, (char) => char.charCodeAt(0));
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return undefined;
  }
}

export function encodeBase64Text(text: string): string {
  let binary = '';
  for (const byte of new TextEncoder().encode(text)) binary += String.fromCharCode(byte);
  return btoa(binary);
}

export function clipboardAnswer(text: string): string {
  return `\u001b]52;c;${encodeBase64Text(text)}\u0007`;
}

// Copied text: without prompt-marker lines, each line trimmed at its end unless that is switched off.
export function copiedText(selection: string, trimTrailingSpaces: boolean): string {
  const text = withoutMarkerLines(selection);
  if (!trimTrailingSpaces) return text;
  return text
    .split('\n')
    .map((line) => line.replace(/[ \t]+(\r?)$/, '$1'))
    .join('\n');
}

// What a paste at the prompt does with a text: paste it, replace the selected part of the input, or open the
// composer for a text of several lines.
export type PastePlan =
  { kind: 'paste'; text: string } | { kind: 'replace'; text: string; cursorIndex: number } | { kind: 'composer'; text: string; cursorIndex: number };

export function planPaste(
  text: string,
  input: { text: string; cursorIndex: number },
  isCommandRunning: boolean,
  selected: { start: number; length: number } | undefined,
): PastePlan {
  if (isCommandRunning) return { kind: 'paste', text };
  if (selected && selected.length > 0) {
    const before = input.text.slice(0, selected.start);
    const after = input.text.slice(selected.start + selected.length);
    return { kind: 'replace', text: before + text + after, cursorIndex: before.length + text.length };
  }
  if (/[\r\n]/.test(text)) {
    const pasted = text.replace(/\r\n/g, '\n');
    const cursor = Math.min(input.cursorIndex, input.text.length);
    const before = input.text.slice(0, cursor);
    return { kind: 'composer', text: before + pasted + input.text.slice(cursor), cursorIndex: before.length + pasted.length };
  }
  return { kind: 'paste', text };
}

interface Question {
  wasCommandRunning: boolean;
  timer: ReturnType<typeof setTimeout>;
}

export class ClipboardHandler {
  private question?: Question;
  private readonly disposables: IDisposable[] = [];

  constructor(private readonly env: ClipboardEnvironment) {}

  start(): void {
    this.disposables.push(
      this.env.terminal.parser.registerOscHandler(52, (data) => {
        this.onOsc52(data);
        return true;
      }),
    );
  }

  dispose(): void {
    this.closeQuestion();
    this.disposables.splice(0).forEach((disposable) => disposable.dispose());
  }

  get hasOpenQuestion(): boolean {
    return this.question !== undefined;
  }

  onOsc52(data: string): void {
    const request = readOsc52(data);
    if (request.kind === 'read') this.onRead();
    else if (request.kind === 'write') this.onWrite(request.base64);
  }

  // The user's answer to the question; a late or stale answer writes nothing.
  answerClipboardRead(allow: boolean): void {
    const question = this.question;
    this.closeQuestion();
    if (!question || question.wasCommandRunning !== this.env.model.state.isCommandRunning) return;
    if (allow) void this.answerWithClipboard();
    else this.env.writeToPty(CLIPBOARD_REFUSAL);
  }

  async copy(): Promise<void> {
    const terminal = this.env.terminal;
    if (!terminal.hasSelection()) return;
    const text = copiedText(terminal.getSelection(), this.setting('clipboard.trim_trailing_spaces') !== false);
    try {
      await this.env.clipboard.writeText(text);
    } catch {
      return;
    }
    if (this.setting('selection.clear_on_copy') === true) terminal.clearSelection();
  }

  // Any selection becomes the primary selection, as in every terminal of the desktop: a middle click there
  // or in another program pastes it.
  async selectionToPrimary(): Promise<void> {
    const terminal = this.env.terminal;
    if (!terminal.hasSelection() || !this.env.clipboard.writePrimaryText) return;
    const text = copiedText(terminal.getSelection(), this.setting('clipboard.trim_trailing_spaces') !== false);
    if (!text) return;
    await this.env.clipboard.writePrimaryText(text).catch(() => undefined);
  }

  // A selection made with the pointer, copied when the settings ask for it.
  async copyOnSelect(): Promise<void> {
    if (this.setting('selection.copy_on_select') !== true) return;
    const terminal = this.env.terminal;
    if (!terminal.hasSelection()) return;
    const text = copiedText(terminal.getSelection(), this.setting('clipboard.trim_trailing_spaces') !== false);
    if (!text) return;
    await this.env.clipboard.writeText(text).catch(() => undefined);
  }

  // Pastes the clipboard, or with `primary` the primary selection (a middle click): the same way for both,
  // with bracketed paste and the composer for several lines. Only the clipboard carries images.
  async paste(source: 'clipboard' | 'primary' = 'clipboard'): Promise<void> {
    const { clipboard, model, terminal } = this.env;
    if (source === 'clipboard') {
      const image = await clipboard.readImage?.().catch(() => undefined);
      if (image && clipboard.saveImage) {
        const path = await clipboard.saveImage(image).catch(() => undefined);
        if (path) terminal.paste(path.includes(' ') ? `"${path}"` : path);
        return;
      }
    }
    const read = source === 'primary' ? clipboard.readPrimaryText?.bind(clipboard) : () => clipboard.readText();
    if (!read) return;
    let text: string;
    try {
      text = await read();
    } catch {
      return;
    }
    if (text === '') return;
    const state = model.state;
    const plan = planPaste(text, state.input, state.isCommandRunning, this.env.selectedInputRange?.());
    if (plan.kind === 'replace' && this.env.replaceInput) this.env.replaceInput(plan.text, plan.cursorIndex);
    else if (plan.kind === 'composer') model.report({ kind: 'composerRequested', text: plan.text, cursorIndex: plan.cursorIndex });
    else terminal.paste(text);
  }

  private onRead(): void {
    const mode = this.setting('clipboard.read') ?? 'ask';
    if (mode === 'allow') {
      void this.answerWithClipboard();
      return;
    }
    if (mode !== 'ask' || this.question) {
      this.env.writeToPty(CLIPBOARD_REFUSAL);
      return;
    }
    const timer = setTimeout(() => {
      if (this.question?.timer !== timer) return;
      this.question = undefined;
      this.env.model.report({ kind: 'clipboardReadExpired' });
    }, CLIPBOARD_QUESTION_MS);
    this.question = { wasCommandRunning: this.env.model.state.isCommandRunning, timer };
    this.env.model.report({ kind: 'clipboardReadRequested' });
  }

  private onWrite(base64: string): void {
    if (this.setting('clipboard.write') !== 'allow') return;
    const text = decodeBase64Text(base64);
    if (text === undefined) return;
    void this.env.clipboard.writeText(text).catch(() => undefined);
  }

  private async answerWithClipboard(): Promise<void> {
    let answer = CLIPBOARD_REFUSAL;
    try {
      answer = clipboardAnswer(await this.env.clipboard.readText());
    } catch {
      // A clipboard that cannot be read answers like a refusal.
    }
    this.env.writeToPty(answer);
  }

  private closeQuestion(): void {
    if (this.question) clearTimeout(this.question.timer);
    this.question = undefined;
  }

  private setting(key: string): unknown {
    return settingAt(this.env.settings(), key);
  }
}
