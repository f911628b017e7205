import { invoke, useCoreBridge } from './ipc';

describe('invoke', () => {
  it('rejects, rather than throws, on a page outside a Velto window', async () => {
    useCoreBridge(undefined);
    let answer: Promise<unknown> | undefined;
    expect(() => (answer = invoke('plugin:window|internal_set_caret_shown', { shown: true }))).not.toThrow();
    await expect(answer).rejects.toThrow('This page is not shown in a Velto window.');
  });
});
