import { ReportedFact, routeFact } from './terminal-fact-follower';

describe('routing terminal facts', () => {
  it.each<[string, ReportedFact, boolean]>([
    ['focusing the terminal', { kind: 'focusChanged', focused: true }, true],
    ['losing the focus', { kind: 'focusChanged', focused: false }, false],
    ['typing into the terminal', { kind: 'unreadCleared' }, true],
    ['output', { kind: 'outputReceived' }, false],
  ])('%s clears the unread mark: %s', (_name, fact, clears) => {
    const cleared: string[] = [];
    routeFact('T1', fact, {
      facts: { publish: () => undefined },
      notify: () => undefined,
      clearMark: (id) => void cleared.push(id),
      openHistory: () => undefined,
    });
    expect(cleared).toEqual(clears ? ['T1'] : []);
  });
});
