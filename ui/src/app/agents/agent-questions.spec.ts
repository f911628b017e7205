import { SettingsRowsModel } from '../settings-panel/settings-panel-state';
import { loadedConfig, settle, TEST_CONFIG_PATH } from '../settings-panel/settings-test-fixture';
import { AgentAnswer, AgentQuestion, AgentQuestionAnswerer, AgentQuestionPort, answerQuestions, StateSources } from './agent-questions';

const STATE: StateSources = {
  workspaces: () => [
    { id: 'WS-DEFAULT', name: 'Default', isActive: true, isOpen: true },
    { id: 'WS2', name: 'Other', isActive: false, isOpen: false },
    ...Array.from({ length: 9 }, (_, i) => ({ id: `WSX${i}`, name: `X${i}`, isActive: false, isOpen: false })),
  ],
  tabs: (workspaceId) => (workspaceId === 'WS-DEFAULT' ? [{ id: 'TB1', title: 'build', active: true }] : []),
  panes: () => [
    { terminalId: 'TE1', folder: '/home/u', title: 'vim', shell: 'zsh' },
    { terminalId: 'TE2', folder: '/tmp', shell: 'bash' },
  ],
};

async function answerer(fileText = '', overrides = '') {
  const { service, files } = await loadedConfig(fileText, overrides);
  const rows = new SettingsRowsModel(service);
  await settle();
  const ask = (tool: string, args?: Record<string, unknown>, terminalId?: string) =>
    new AgentQuestionAnswerer({ state: STATE, settings: rows }).answer({
      requestId: 'r1',
      ...(terminalId ? { terminalId } : {}),
      request: { tool, arguments: args },
    });
  return { ask, files, rows };
}

describe('agent questions', () => {
  it('answers change_setting: writes, resets and refuses with the tool errors', async () => {
    const { ask, files } = await answerer();
    const file = () => files.files.get(TEST_CONFIG_PATH) ?? '';
    expect(await ask('change_setting', { key: 'font.size', value: 16 })).toEqual({ changed: 'font.size', value: '16' });
    expect(file()).toContain('font.size = 16');
    expect(await ask('change_setting', { key: 'font.size' })).toEqual({ changed: 'font.size', value: 'default' });
    expect(file()).not.toContain('font.size');

    const cases: { args: Record<string, unknown>; error: string | RegExp }[] = [
      { args: { key: 'keybind', value: 'Ctrl+T=new_tab' }, error: 'keybind: Edit this in the settings file' },
      { args: { key: 'font.size', value: '12.5' }, error: 'font.size: A whole number' },
      { args: { key: 'font.size', value: [1] }, error: 'font.size: give the value as text.' },
      { args: { key: 'no.such', value: '1' }, error: 'There is no setting no.such. See read_settings.' },
      { args: { key: 7, value: '1' }, error: 'There is no setting . See read_settings.' },
      // Parsed, but refused by the schema on writing: the write's message.
      { args: { key: 'font.size', value: '0' }, error: /font\.size/ },
    ];
    for (const row of cases) {
      const answer = await ask('change_setting', row.args);
      expect(typeof answer['error'], JSON.stringify(row.args)).toBe('string');
      expect(answer['error']).toMatch(row.error);
    }
    expect(file()).toBe('');
  });

  it('answers change_setting for the theme with the theme id', async () => {
    const { ask, files } = await answerer();
    expect(await ask('change_setting', { key: 'color.theme', value: ' paper ' })).toEqual({ changed: 'color.theme', value: 'paper' });
    expect(files.files.get(TEST_CONFIG_PATH)).toContain('color.theme = paper');
  });

  it('answers read_settings with the rows matching every word', async () => {
    const { ask } = await answerer('cursor.blink = false\n');
    const blink = (await ask('read_settings', { query: 'blink' }))['settings'] as AgentAnswer[];
    expect(blink.map((setting) => setting['key'])).toEqual(['cursor.blink']);
    expect(blink[0]).toMatchObject({ takes: { kind: 'boolean' }, value: 'false', setByUser: true });
    const cursor = (await ask('read_settings', { query: 'cursor color' }))['settings'] as AgentAnswer[];
    expect(cursor.length).toBeGreaterThan(3);
    expect(cursor.map((setting) => setting['key'])).toContain('cursor.style');
    const all = (await ask('read_settings', { query: 42 }))['settings'] as AgentAnswer[];
    expect(all.map((setting) => setting['key'])).toContain('color.theme');
  });

  it('says what the file sets, also where a --set of this run wins over it', async () => {
    // The file sets the default value itself; a --set gives another (refused, so the default stays in effect).
    const { ask } = await answerer('font.size = 14\ncursor.blink = false\n', 'cursor.blink=abc');
    const size = ((await ask('read_settings', { query: 'font.size' }))['settings'] as AgentAnswer[])[0];
    expect(size).toMatchObject({ key: 'font.size', value: '14', setByUser: true });
    expect(size['setForThisRun']).toBeUndefined();
    const blink = ((await ask('read_settings', { query: 'cursor.blink' }))['settings'] as AgentAnswer[])[0];
    expect(blink).toMatchObject({ key: 'cursor.blink', setByUser: true, setForThisRun: 'abc' });
    expect(blink['note']).toContain('--set cursor.blink=abc');
    const changed = await ask('change_setting', { key: 'cursor.blink', value: 'true' });
    expect(changed).toMatchObject({ changed: 'cursor.blink', value: 'true' });
    expect(changed['note']).toContain('wins until Velto quits');
  });

  it('answers get_state with workspaces, select actions, tabs and the asking pane', async () => {
    const { ask } = await answerer();
    const state = (await ask('get_state', {}, 'TE2'))['workspaces'] as AgentAnswer[];
    expect(state).toHaveLength(11);
    expect(state[0]).toEqual({
      name: 'Default',
      active: true,
      open: true,
      selectAction: 'select_workspace_default',
      tabs: [
        {
          title: 'build',
          active: true,
          panes: [
            { folder: '/home/u', title: 'vim', shell: 'zsh', own: false },
            { folder: '/tmp', shell: 'bash', own: true },
          ],
        },
      ],
    });
    expect(state[1]).toEqual({ name: 'Other', active: false, open: false, selectAction: 'select_workspace_1' });
    expect(state[9]['selectAction']).toBe('select_workspace_9');
    expect(state[10]).not.toHaveProperty('selectAction');
    const unknown = (await ask('get_state'))['workspaces'] as AgentAnswer[];
    const panes = (unknown[0]['tabs'] as AgentAnswer[])[0]['panes'] as AgentAnswer[];
    expect(panes.some((pane) => 'own' in pane)).toBe(false);
  });

  it('answers unknown tools and failures with an error, and sends every answer', async () => {
    const { ask } = await answerer();
    expect(await ask('open_door')).toEqual({ error: 'This Velto does not know open_door yet.' });
    expect(await ask('')).toEqual({ error: 'This Velto does not know that tool yet.' });
    const broken = new AgentQuestionAnswerer({
      state: {
        ...STATE,
        workspaces: () => {
          throw new Error('no workspaces');
        },
      },
      settings: { rows: () => [], update: async () => undefined },
    });
    expect(await broken.answer({ requestId: 'r', request: { tool: 'get_state', arguments: {} } })).toEqual({ error: 'no workspaces' });

    let handler: ((question: AgentQuestion) => void) | undefined;
    const sent: [string, AgentAnswer][] = [];
    const port: AgentQuestionPort = {
      register: (h) => ((handler = h), () => (handler = undefined)),
      answer: async (requestId, answer) => {
        sent.push([requestId, answer]);
        throw new Error('the core gave up');
      },
    };
    const stop = answerQuestions(port, broken);
    handler!({ requestId: 'q7', request: { tool: 'nope' } });
    await settle();
    expect(sent).toEqual([['q7', { error: 'This Velto does not know nope yet.' }]]);
    stop();
    expect(handler).toBeUndefined();
  });
});
