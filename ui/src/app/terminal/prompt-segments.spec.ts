import { defaultSettings } from '../core/settings';
import { conditionHolds, formatTimespan, promptSegmentsOf, renderSegments, segmentText } from './prompt-segments';

describe('prompt segments', () => {
  it.each([
    [3_723_004, '~ 1h 2m'],
    [61_000, '1m 1s'],
    [250, '250ms'],
    [0, ''],
  ])('timespan of %d ms', (ms, text) => {
    expect(formatTimespan(ms)).toBe(text);
  });

  it.each([
    ['returnCode!=0', { returnCode: 1 }, true],
    ['returnCode!=0', { returnCode: 0 }, false],
    ['returnCode==0', { returnCode: '0' }, true],
    ['returnCode==0', {}, false],
    ['returnCode!=0', {}, false],
    ['isInput==true', { isInput: true }, true],
    ['user==root', { user: 'root' }, true],
    ['nonsense', { user: 'root' }, false],
  ])('%s over %j', (condition, record, holds) => {
    expect(conditionHolds(condition, record)).toBe(holds);
  });

  it.each([
    [{ text: '' }, {}, ' '],
    [{ field: 'user', format: 'upper' }, { user: 'me' }, 'ME'],
    [{ field: 'machine', fallback: '?' }, {}, '?'],
    [{ field: 'duration', format: 'timespan' }, { duration: 1500 }, '1s 500ms'],
    [{ field: 'directory', format: 'json' }, { directory: '/a"b' }, '"/a\\"b"'],
    [{ text: '!', when: 'returnCode!=0' }, { returnCode: 0 }, ''],
  ])('segment %j', (segment, record, text) => {
    expect(segmentText(segment, record)).toBe(text);
  });

  it('draws the default prompt of a failed command with its separator only between shown segments', () => {
    const { segments } = promptSegmentsOf(defaultSettings());
    expect(segments.length).toBe(4);
    const texts = renderSegments(document, segments, '|', { directory: '/w', returnCode: 2, duration: 0 }).map((e) => e.textContent);
    expect(texts).toEqual(['/w', '|', '!']);
    expect(renderSegments(document, [], undefined, {}).map((e) => e.textContent)).toEqual(['VELTO']);
  });
});
