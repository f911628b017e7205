// What programs in a terminal say with escape sequences beyond plain output: attention requests (OSC 9 and
// OSC 777), progress (OSC 9;4), titles (OSC 0 and OSC 2) and full-screen mode (CSI sequences). The readers
// here are pure; the handlers register them with the widget and turn them into facts and view state.
//
// Page thread; the handlers are disposed with their terminal's host.

import { IDisposable, Terminal } from '@xterm/xterm';
import { ProgressState, TerminalMachine } from './terminal-machine';
import { TerminalModel } from './terminal-model';

export type Osc9Meaning = { kind: 'progress'; state: ProgressState; value: number } | { kind: 'message'; message: string } | { kind: 'none' };

// Carriage returns removed, each run of line feeds one space, trimmed.
export function cleanMessage(text: string): string {
  return text.replace(/\r/g, '').replace(/\n+/g, ' ').trim();
}

const PROGRESS_STATES: Record<string, ProgressState> = {
  '0': 'hidden',
  '1': 'default',
  '2': 'error',
  '3': 'indeterminate',
  '4': 'warning',
};

export function readOsc9(data: string): Osc9Meaning {
  const sub = /^(\d{1,2})(;|$)/.exec(data);
  if (sub) {
    const number = Number(sub[1]);
    const alone = sub[2] === '';
    if (number >= 1 && number <= 12 && (!alone || number === 5 || number === 12)) {
      if (number !== 4) return { kind: 'none' };
      const [state = '', value = ''] = data.slice(sub[0].length).split(';');
      const progress = PROGRESS_STATES[state];
      if (!progress) return { kind: 'none' };
      if (progress === 'hidden' || progress === 'indeterminate') return { kind: 'progress', state: progress, value: 0 };
      const parsed = Number.parseInt(value, 10);
      const whole = Number.isFinite(parsed) ? parsed : 0;
      return { kind: 'progress', state: progress, value: Math.min(100, Math.max(0, whole)) };
    }
  }
  const message = cleanMessage(data);
  return message ? { kind: 'message', message } : { kind: 'none' };
}

// OSC 777 "notify;title;body": the body is the message and the title its title; a lone title is the message.
export function readOsc777(data: string): { message: string; title?: string } | undefined {
  if (!data.startsWith('notify;')) return undefined;
  const rest = data.slice('notify;'.length);
  const split = rest.indexOf(';');
  const title = cleanMessage(split < 0 ? rest : rest.slice(0, split));
  const body = split < 0 ? '' : cleanMessage(rest.slice(split + 1));
  if (body) return title ? { message: body, title } : { message: body };
  return title ? { message: title } : undefined;
}

// A Windows program path that a console host sets as the title while it starts a program.
const WINDOWS_EXECUTABLE = /^[A-Za-z]:\\[^<>:"|?*]*\.exe$/i;

// The title a running command's OSC 0 or 2 sets; nothing clears it.
export function titleOf(text: string): string | undefined {
  const title = text.trim();
  if (!title || WINDOWS_EXECUTABLE.test(title)) return undefined;
  return title;
}

type Params = (number | number[])[];

function flat(params: Params): number[] {
  return params.map((param) => (Array.isArray(param) ? param[0] : param));
}

function exactly(params: Params, wanted: number[]): boolean {
  const values = flat(params);
  return values.length === wanted.length && values.every((value, index) => value === wanted[index]);
}

const ALTERNATE_SCREENS = [47, 1047, 1049];

function anyAlternate(params: Params): boolean {
  return flat(params).some((value) => ALTERNATE_SCREENS.includes(value));
}

// Whether a CSI sequence enters (true) or leaves (false) full-screen mode, or neither.
export function fullScreenChangeOf(final: 't' | 'h' | 'l', params: Params): boolean | undefined {
  if (final === 't') {
    if (exactly(params, [22, 0, 0])) return true;
    if (exactly(params, [23, 0, 0])) return false;
    return undefined;
  }
  if (final === 'h') {
    if (anyAlternate(params)) return true;
    if (exactly(params, [1003, 1006])) return false;
    return undefined;
  }
  if (exactly(params, [1003, 1006])) return true;
  if (anyAlternate(params)) return false;
  return undefined;
}

// OSC 9 and OSC 777: progress for the view, messages as facts for the notifications. Always consumed.
export function registerNotificationSequences(terminal: Terminal, model: TerminalModel, machine: TerminalMachine): IDisposable[] {
  return [
    terminal.parser.registerOscHandler(9, (data) => {
      const meaning = readOsc9(data);
      if (meaning.kind === 'progress') machine.setProgress(meaning.state, meaning.value);
      else if (meaning.kind === 'message') model.report({ kind: 'notificationRequested', message: meaning.message });
      return true;
    }),
    terminal.parser.registerOscHandler(777, (data) => {
      const notice = readOsc777(data);
      if (notice) model.report({ kind: 'notificationRequested', ...notice });
      return true;
    }),
  ];
}

// OSC 0 and 2 set the title of a running command only; the widget never sets a title itself.
export function registerTitles(terminal: Terminal, model: TerminalModel): IDisposable[] {
  const handle = (data: string) => {
    if (model.state.isCommandRunning) model.setTitle(titleOf(data));
    return true;
  };
  return [terminal.parser.registerOscHandler(0, handle), terminal.parser.registerOscHandler(2, handle)];
}

// Watches the sequences of full-screen programs; the widget still handles each of them itself.
export function registerFullScreenDetector(terminal: Terminal, onChange: (active: boolean) => void): IDisposable[] {
  const watch = (final: 't' | 'h' | 'l', prefix?: string) =>
    terminal.parser.registerCsiHandler(prefix ? { prefix, final } : { final }, (params) => {
      const change = fullScreenChangeOf(final, params as Params);
      if (change !== undefined) onChange(change);
      return false;
    });
  return [watch('t'), watch('h', '?'), watch('l', '?')];
}

export function fullScreenReporter(model: TerminalModel, machine: TerminalMachine): (active: boolean) => void {
  return (active) => {
    machine.isInFullScreenMode.set(active);
    model.report({ kind: 'fullScreenChanged', active });
  };
}
