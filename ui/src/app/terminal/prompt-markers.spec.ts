import { Terminal } from '@xterm/xterm';
import { lineText, markerIdAt, markerIdOf, PromptMarkerRegistry, withoutMarkerLines } from './prompt-markers';
import { installWidgetDom, writeTo } from './testing/dom';

describe('prompt markers', () => {
  beforeAll(installWidgetDom);

  async function setup(text: string) {
    const terminal = new Terminal({ allowProposedApi: true, cols: 30, rows: 6, scrollback: 500 });
    const registry = new PromptMarkerRegistry();
    registry.setTerminal(terminal);
    await writeTo(terminal, text);
    return { terminal, registry };
  }

  it.each([
    ['^^#12', '12'],
    ['^^#12 trailing', '12'],
    ['^^#', undefined],
    [' ^^#3', undefined],
  ])('reads the id of %j', (line, id) => {
    expect(markerIdOf(line)).toBe(id);
  });

  it('reads the same id from a buffer line as from its text, whatever its first cells hold', async () => {
    const lines = [
      '^^#12',
      '^^#12 trailing',
      '^^#',
      '^^#x1',
      ' ^^#3',
      '^^ #3',
      '\x1b[8m^^#41\x1b[0m',
      '\x1b[31m^\x1b[32m^#5\x1b[0m',
      '中^^#6',
      '^\u0301^#7',
      '^^#\u0301 8',
      '',
      'plain output',
      `^^#9${'x'.repeat(40)}`,
    ];
    const { terminal } = await setup(lines.join('\r\n'));
    const buffer = terminal.buffer.active;
    const ids = Array.from({ length: buffer.length }, (_, line) => markerIdAt(buffer, line));
    expect(ids).toEqual(Array.from({ length: buffer.length }, (_, line) => markerIdOf(lineText(buffer, line))));
    expect(ids.filter((id) => id !== undefined)).toEqual(['12', '12', '41', '5', '9']);
    terminal.dispose();
  });

  it('drops marker lines from copied text', () => {
    expect(withoutMarkerLines('^^#1\nls\n^^#2\r\n')).toBe('ls\n');
  });

  it('reads only the screen again after a search for a marker line found none, until one is drawn', async () => {
    const { terminal, registry } = await setup(Array.from({ length: 400 }, (_, i) => `line ${i}`).join('\r\n'));
    const buffer = terminal.buffer.active;
    const reads = vi.spyOn(buffer, 'getLine');
    expect(registry.lastMarkerLine()).toBe(-1);
    expect(reads.mock.calls.length).toBeGreaterThanOrEqual(400);
    reads.mockClear();
    expect(registry.lastMarkerLine()).toBe(-1);
    expect(reads.mock.calls.length).toBeLessThanOrEqual(terminal.rows);
    await writeTo(terminal, '\r\nmore\r\n^^#7\r\nout');
    expect(registry.lastMarkerLine()).toBe(buffer.length - 2);
    registry.dispose();
    terminal.dispose();
  });

  it('looks for the marker of a reported prompt only just above the cursor, not through the whole scrollback', async () => {
    const { terminal, registry } = await setup(Array.from({ length: 450 }, (_, i) => `out ${i}`).join('\r\n') + '\r\n');
    const reads = vi.spyOn(terminal.buffer.active, 'getLine');
    registry.expectMarker();
    registry.onWriteParsed();
    expect(reads.mock.calls.length).toBeLessThanOrEqual(51);
    await writeTo(terminal, '^^#4\r\n$ ');
    registry.onWriteParsed();
    expect(registry.markers.map((m) => [m.id, m.marker.line])).toEqual([['4', 450]]);
    registry.dispose();
    terminal.dispose();
  });

  it('anchors a marker within its attempts and no second time', async () => {
    const { terminal, registry } = await setup('out\r\n');
    registry.expectMarker();
    await writeTo(terminal, '^^#1\r\n');
    registry.onWriteParsed();
    registry.onWriteParsed();
    expect(registry.markers.map((m) => [m.id, m.marker.line])).toEqual([['1', 1]]);
    expect(registry.lastMarkerLine()).toBe(1);
  });

  it('finds the marker line of a prompt drawn after its last parsed write', async () => {
    const { terminal, registry } = await setup('out\r\n');
    registry.expectMarker();
    await writeTo(terminal, '^^#1\r\nls\r\n');
    registry.onWriteParsed();
    await writeTo(terminal, 'a\r\n^^#2\r\n');
    expect(registry.lastMarkerLine()).toBe(4);
    expect(registry.markers.map((m) => m.id)).toEqual(['1', '2']);
  });

  it('gives up after forty parsed writes without the marker line', async () => {
    const { terminal, registry } = await setup('');
    registry.expectMarker();
    for (let i = 0; i < 40; i++) registry.onWriteParsed();
    await writeTo(terminal, '^^#5\r\n');
    registry.onWriteParsed();
    expect(registry.markers).toEqual([]);
    // Without a registered marker the last marker line is still found in the buffer.
    expect(registry.lastMarkerLine()).toBe(0);
  });

  it('anchors the markers of a restored buffer and moves one whose line changed', async () => {
    const { terminal, registry } = await setup('^^#1\r\na\r\n^^#2\r\nb\r\n');
    registry.anchorRestoredMarkers();
    expect(registry.markers.map((m) => m.id)).toEqual(['1', '2']);
    // The line of marker 2 is overwritten, its id now stands a line lower.
    await writeTo(terminal, '\u001b[3;1H\u001b[2Kx\r\n^^#2');
    registry.validateRange(0, 10);
    expect(registry.markers.map((m) => [m.id, m.marker.line])).toEqual([
      ['1', 0],
      ['2', 3],
    ]);
  });

  it('anchors again a marker line that a redraw erased and wrote anew, without a report of its own', async () => {
    const { terminal, registry } = await setup('');
    registry.expectMarker();
    await writeTo(terminal, '\r\n^^#1\r\n');
    registry.onWriteParsed();
    expect(registry.markers.map((m) => m.id)).toEqual(['1']);
    // A shell that redraws its prompt after a resize goes back to its start and erases everything below.
    await writeTo(terminal, '\u001b[1;1H\u001b[J\r\n^^#1\r\n');
    expect(registry.markers).toEqual([]);
    registry.anchorRange(0, 5);
    expect(registry.markers.map((m) => [m.id, m.marker.line])).toEqual([['1', 1]]);
    registry.anchorRange(0, 5);
    expect(registry.markers).toHaveLength(1);
  });
});
