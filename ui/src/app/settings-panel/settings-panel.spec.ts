import { SettingsRowsModel } from './settings-panel-state';
import { blocksAfter } from './settings-panel';
import { buildView, markTerms, parseEntry, SettingControl } from './settings-rows';
import { loadedConfig, settle, TEST_CONFIG_PATH } from './settings-test-fixture';

async function model(fileText = '') {
  const { service, files } = await loadedConfig(fileText);
  const rows = new SettingsRowsModel(service);
  await settle();
  return { rows, files, service };
}

describe('settings rows', () => {
  it('describes controls from the schema and collapses maps to one row', async () => {
    const { rows } = await model();
    const control = (key: string) => rows.row(key)?.control;
    expect(control('font.size')).toMatchObject({ kind: 'number', integer: true });
    expect(control('cursor.blink')).toEqual({ kind: 'boolean' });
    expect(control('keybind')).toEqual({ kind: 'file-only', type: 'lines' });
    expect(control('shell.profiles')).toEqual({ kind: 'file-only', type: 'map' });
    expect(control('autocomplete.allowed_return_codes')).toMatchObject({ kind: 'list', item: { kind: 'number' } });
    expect(rows.rows().some((row) => row.key.startsWith('shell.profiles.'))).toBe(false);
    expect(rows.row('shell.profiles')?.default).toBeUndefined();
    expect(rows.row('background_image.path')?.section).toBe('Background image');
  });

  it('parses entered texts by control', () => {
    const cases: { control: SettingControl; text: string; expected: ReturnType<typeof parseEntry> }[] = [
      { control: { kind: 'number', integer: true }, text: '12.5', expected: { ok: false, error: 'A whole number' } },
      { control: { kind: 'number', integer: true }, text: 'abc', expected: { ok: false, error: 'A number' } },
      { control: { kind: 'number', integer: true }, text: ' ', expected: { ok: false, error: 'A number' } },
      { control: { kind: 'number', integer: false }, text: '0.5', expected: { ok: true, value: 0.5 } },
      { control: { kind: 'number', integer: false }, text: '-2', expected: { ok: true, value: -2 } },
      // Shapes that the settings file would read back as text, not as the number typed.
      { control: { kind: 'number', integer: true }, text: '0x10', expected: { ok: false, error: 'A number' } },
      { control: { kind: 'number', integer: true }, text: '1e3', expected: { ok: false, error: 'A number' } },
      { control: { kind: 'number', integer: false }, text: '.5', expected: { ok: false, error: 'A number' } },
      { control: { kind: 'number', integer: false }, text: 'Infinity', expected: { ok: false, error: 'A number' } },
      { control: { kind: 'limit', min: 0 }, text: '0x10', expected: { ok: false, error: 'A whole number or unlimited' } },
      { control: { kind: 'boolean' }, text: 'yes', expected: { ok: false, error: 'true or false' } },
      { control: { kind: 'enum', values: ['a', 'b'] }, text: 'c', expected: { ok: false, error: 'One of a, b' } },
      { control: { kind: 'limit', min: 0 }, text: 'unlimited', expected: { ok: true, value: 'unlimited' } },
      { control: { kind: 'limit', min: 0 }, text: '1.5', expected: { ok: false, error: 'A whole number or unlimited' } },
      { control: { kind: 'list', item: { kind: 'number', integer: true } }, text: '0, 1,,', expected: { ok: true, value: [0, 1] } },
      { control: { kind: 'list', item: { kind: 'number', integer: true } }, text: '0, x', expected: { ok: false, error: 'Each entry: A number' } },
      { control: { kind: 'file-only', type: 'lines' }, text: 'x', expected: { ok: false, error: 'Edit this in the settings file' } },
    ];
    for (const row of cases) expect(parseEntry(row.control, row.text), `${row.control.kind} ${row.text}`).toEqual(row.expected);
  });

  it('writes parsed values, shows parse and write errors, and resets by removing the line', async () => {
    const { rows, files } = await model();
    const font = rows.row('font.size')!;
    expect(await rows.write(font, '12.5')).toBe('A whole number');
    expect(rows.errors().get('font.size')).toBe('A whole number');
    expect(files.files.get(TEST_CONFIG_PATH)).toBe('');

    expect(await rows.write(font, '16')).toBeUndefined();
    expect(rows.errors().has('font.size')).toBe(false);
    expect(await rows.write(rows.row('autocomplete.allowed_return_codes')!, '0, 1')).toBeUndefined();
    expect(files.files.get(TEST_CONFIG_PATH)).toContain('font.size = 16');
    expect(files.files.get(TEST_CONFIG_PATH)).toContain('autocomplete.allowed_return_codes = [0,1]');
    await settle();
    expect(rows.row('font.size')).toMatchObject({ value: '16', modified: true });

    // The schema refuses what the control let through: the write's message is shown under the row.
    const error = await rows.write(rows.row('font.size')!, '0');
    expect(error).toMatch(/font\.size/);
    expect(rows.errors().get('font.size')).toBe(error);

    expect(await rows.write(rows.row('keybind')!, 'Ctrl+T=new_tab')).toBe('Edit this in the settings file');
    expect(files.files.get(TEST_CONFIG_PATH)).not.toContain('keybind');

    await rows.reset(rows.row('font.size')!);
    await settle();
    expect(files.files.get(TEST_CONFIG_PATH)).not.toContain('font.size');
    expect(rows.row('font.size')!.modified).toBe(false);
  });

  it('does not mark a key that the file sets to its default', async () => {
    const defaultSize = (await model()).rows.row('font.size')!.default;
    const { rows } = await model(`font.size = ${defaultSize}\nautocomplete.allowed_return_codes = [0]\n`);
    expect(rows.row('font.size')).toMatchObject({ modified: false });
    expect(rows.row('autocomplete.allowed_return_codes')!.modified).toBe(rows.row('autocomplete.allowed_return_codes')!.default !== '0');
  });

  it('searches by every term over key, description and section description', async () => {
    const { rows } = await model();
    const keys = (query: string) =>
      buildView(rows.rows(), undefined, query).items.flatMap((item) => (item.kind === 'block' ? item.rows.map((row) => row.key) : []));
    expect(keys('cursor blink')).toEqual(['cursor.blink']);
    const cursorKeys = rows
      .rows()
      .filter((row) => row.key.startsWith('cursor.'))
      .map((row) => row.key);
    expect(keys('cursor color')).toEqual(expect.arrayContaining(cursorKeys));
    expect(keys('no-such-setting-anywhere')).toEqual([]);
    const view = buildView(rows.rows(), undefined, 'cursor blink');
    expect(view.searching).toBe(true);
    expect(view.items[0]).toEqual({ kind: 'heading', title: 'Cursor', level: 0 });
    expect(view.sections).toEqual([{ title: 'Cursor', count: 1 }]);
  });

  it('shows one section without search, leaving the theme row to the picker', async () => {
    const { rows } = await model();
    const view = buildView(rows.rows(), 'Color', '');
    expect(view.activeSection).toBe('Color');
    const shown = view.items.flatMap((item) => (item.kind === 'block' ? item.rows.map((row) => row.key) : []));
    expect(shown.length).toBeGreaterThan(3);
    expect(shown).not.toContain('color.theme');
    expect(shown.every((key) => key.startsWith('color.'))).toBe(true);
    // An unknown section falls back to the first.
    expect(buildView(rows.rows(), 'Nothing', '').activeSection).toBe(view.sections[0].title);
  });

  it('opens on the section of a key or of a key prefix and clears the search', async () => {
    const { rows } = await model();
    rows.query.set('blink');
    rows.showKey('font');
    expect(rows.query()).toBe('');
    expect(rows.view().activeSection).toBe('Font');
    rows.showKey('cursor.blink');
    expect(rows.view().activeSection).toBe('Cursor');
  });

  it('frames rows of a shared group and places feature blocks after their rows', async () => {
    const { rows } = await model();
    const view = buildView(rows.rows(), 'Feature', '');
    const git = view.items.find((item) => item.kind === 'block' && item.title === 'Git');
    expect(git && git.kind === 'block' && git.rows.map((row) => row.key)).toEqual(expect.arrayContaining(['feature.git.mode', 'feature.git.order']));
    const placed = blocksAfter(view.items, [{ configPath: 'feature.git', component: class {} }]);
    expect([...placed.keys()]).toEqual([view.items.indexOf(git!)]);
  });

  it('marks every occurrence of a term, case-insensitively', () => {
    expect(markTerms('Cursor color', ['cur', 'olo'])).toEqual([
      { text: 'Cur', marked: true },
      { text: 'sor c', marked: false },
      { text: 'olo', marked: true },
      { text: 'r', marked: false },
    ]);
  });
});
