// Output scrolls the widget once per line, and each scrolled line tells every listener of scrolling: the
// scrollbar, the overview ruler, the selection, the public scroll event and whoever listens to it. A flood of
// output spends a good part of its parse there, for a scroll position that nothing looks at before the parse
// ends. So the scrolls of one parse are told once, when it returns, with the position it left; scrolls outside a
// parse (the user's, a buffer switch) are told at once, as before.
//
// This reaches into the widget's internals, of the version the lock file pins: when they are not what it
// expects, it leaves the widget as it is.

import { Terminal } from '@xterm/xterm';

interface CoreInternals {
  _inputHandler?: { parse(data: string | Uint8Array, promiseResult?: boolean): unknown };
  _bufferService?: { buffer: { ydisp: number }; _onScroll?: { fire(ydisp: number): void } };
}

// Returns whether the widget now tells the scrolls of a parse once.
export function foldScrollsOfEachParse(terminal: Terminal): boolean {
  const core = (terminal as unknown as { _core?: CoreInternals })._core;
  const input = core?._inputHandler;
  const buffers = core?._bufferService;
  const scrolled = buffers?._onScroll;
  if (!input || typeof input.parse !== 'function' || !buffers || !scrolled || typeof scrolled.fire !== 'function') {
    return false;
  }
  const fire = scrolled.fire.bind(scrolled);
  const parse = input.parse.bind(input);
  let parsing = 0;
  let missed = false;
  scrolled.fire = (ydisp: number) => {
    if (parsing > 0) missed = true;
    else fire(ydisp);
  };
  input.parse = (data, promiseResult) => {
    parsing++;
    try {
      return parse(data, promiseResult);
    } finally {
      parsing--;
      if (parsing === 0 && missed) {
        missed = false;
        fire(buffers.buffer.ydisp);
      }
    }
  };
  return true;
}
