import { HostError, isHostError, toHostError } from './host-error';

describe('toHostError', () => {
  const cases: { name: string; value: unknown; code: string; message: string }[] = [
    {
      name: 'known code',
      value: { code: 'sessionNotFound', message: 'No session runs under t1' },
      code: 'sessionNotFound',
      message: 'No session runs under t1',
    },
    { name: 'unknown code', value: { code: 'somethingNew', message: 'Later' }, code: 'unknown', message: 'Later' },
    { name: 'plain sentence', value: 'Command pty_writ not found', code: 'internal', message: 'Command pty_writ not found' },
    { name: 'error object', value: new Error('broken'), code: 'internal', message: 'broken' },
    { name: 'code not a text', value: { code: 3, message: 'x' }, code: 'internal', message: '[object Object]' },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const error = toHostError(c.value);
      expect(error).toBeInstanceOf(HostError);
      expect(error.name).toBe('HostError');
      expect([error.code, error.message]).toEqual([c.code, c.message]);
    });
  }

  it('passes a HostError through and tells codes apart', () => {
    const error = new HostError('connectionLost', 'gone');
    expect(toHostError(error)).toBe(error);
    expect(isHostError(error, 'hungUp', 'connectionLost')).toBe(true);
    expect(isHostError(error, 'hungUp')).toBe(false);
    expect(isHostError({ code: 'connectionLost', message: 'gone' }, 'connectionLost')).toBe(false);
  });
});
