// The DOM renderer measures the drawn width of each character the first time it draws it, by laying out a
// sample of it. Met in the middle of a drawing, every such measurement makes the page lay out the rows drawn so
// far once more: the first screens of coloured output (a build, a `cat`) paid that for every letter, digit and
// sign, bold and plain. So the printable ASCII characters are measured a while after the widget opened, in a
// task of their own outside any drawing, where a measurement lays out nothing but its sample. Measured all in
// one task they held the page for about 10 ms, long enough to hold up the echo of a key typed then: so they are
// taken a few at a time, each few in a task of its own, and a key waits at most for one of them.
//
// This reaches into the widget's internals, of the version the lock file pins: when they are not what it
// expects, it leaves the widget as it is.

import { IDisposable, Terminal } from '@xterm/xterm';

interface WidthCache {
  get(chars: string, bold: boolean, italic: boolean): number;
}

interface CoreInternals {
  _renderService?: { _renderer?: { value?: { _widthCache?: WidthCache } } };
}

// Printable ASCII, the characters of most output, plain and bold.
const CHARACTERS = Array.from({ length: 0x7f - 0x21 }, (_, i) => String.fromCharCode(0x21 + i));
const SAMPLES: [string, boolean][] = [false, true].flatMap((bold) => CHARACTERS.map((character): [string, boolean] => [character, bold]));
// After the first screen: the widget's own start and the first prompt come first.
export const MEASURE_AFTER_MS = 1000;
// Measurements per task: well under a millisecond's work.
export const MEASURES_PER_TASK = 12;

// Returns what cancels the measuring, or undefined when the widget draws without the DOM renderer's cache.
export function measureGlyphWidthsWhenIdle(terminal: Terminal, delay = MEASURE_AFTER_MS): IDisposable | undefined {
  const renderer = () => (terminal as unknown as { _core?: CoreInternals })._core?._renderService?._renderer?.value;
  if (typeof renderer()?._widthCache?.get !== 'function') return undefined;
  let next = 0;
  const measureSome = () => {
    // Another renderer (the GPU's) may have taken over meanwhile.
    const cache = renderer()?._widthCache;
    if (typeof cache?.get !== 'function') return;
    const end = Math.min(SAMPLES.length, next + MEASURES_PER_TASK);
    for (; next < end; next++) cache.get(SAMPLES[next][0], SAMPLES[next][1], false);
    if (next < SAMPLES.length) timer = setTimeout(measureSome, 0);
  };
  let timer = setTimeout(measureSome, delay);
  return { dispose: () => clearTimeout(timer) };
}
