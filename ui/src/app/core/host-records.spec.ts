import { exitPayload, sessionState } from './host-records';

describe('terminal event payloads', () => {
  const state = { version: 3, shown: { kind: 'you' }, readers: [], stopped: false, ended: null };

  it('takes a session state with only the keys it knows, nested ones included', () => {
    const payload = {
      ...state,
      shown: { kind: 'other', by: { name: 'desk', machine: null, extra: 1 }, owner: true, since: 5 },
      readers: [{ name: 'laptop' }, {}],
      ended: { kind: 'exited', code: 2, signal: 'x' },
      later: 'added by a newer core',
    };
    expect(sessionState(payload)).toEqual({
      success: true,
      data: {
        version: 3,
        shown: { kind: 'other', by: { name: 'desk', machine: null }, owner: true },
        readers: [{ name: 'laptop' }, {}],
        stopped: false,
        ended: { kind: 'exited', code: 2 },
      },
    });
  });

  const malformed: [string, unknown][] = [
    ['no record', 'state'],
    ['an array', [state]],
    ['a version that is no number', { ...state, version: '3' }],
    ['no stopped flag', { ...state, stopped: undefined }],
    ['readers that are no list', { ...state, readers: {} }],
    ['a reader whose name is no text', { ...state, readers: [{ name: 4 }] }],
    ['an unknown kind of showing', { ...state, shown: { kind: 'everyone' } }],
    ['nobody without yours', { ...state, shown: { kind: 'nobody' } }],
    ['another client without who', { ...state, shown: { kind: 'other' } }],
    ['an owner flag that is no boolean', { ...state, shown: { kind: 'other', by: {}, owner: 'yes' } }],
    ['an end without a kind', { ...state, ended: { code: 1 } }],
    ['no end at all', { ...state, ended: undefined }],
  ];
  it.each(malformed)('refuses a session state with %s', (_, payload) => expect(sessionState(payload)).toEqual({ success: false }));

  const exits: [string, unknown, unknown][] = [
    ['an exit code', { reason: { kind: 'exited', code: 0 } }, { kind: 'exited', code: 0 }],
    ['a known reason without extras', { reason: { kind: 'hungUp', detail: 'x' } }, { kind: 'hungUp' }],
    ['a reason this interface does not know', { reason: { kind: 'suspended' } }, { kind: 'suspended' }],
    ['an exit whose code is missing', { reason: { kind: 'exited' } }, { kind: 'exited' }],
  ];
  it.each(exits)('reads the end of a terminal with %s', (_, payload, reason) => expect(exitPayload(payload)).toEqual({ success: true, data: { reason } }));

  it.each([[null], [{}], [{ reason: 'hungUp' }], [{ reason: { kind: 3 } }]])('refuses the end %j', (payload) =>
    expect(exitPayload(payload)).toEqual({ success: false }),
  );
});
