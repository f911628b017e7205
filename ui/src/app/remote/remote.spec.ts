import { describe, expect, it } from 'vitest';
import type { SessionEntry } from '../core/host-records';
import { openedHereSections, rowFacts, sectionsOf } from './remote-groups';
import { displayName, hostRows, layoutShells, openTimeText, profileOffer, relayHost, ShellRow, sortedShells } from './remote-model';
import { READ_RETRY_MS, ReaderTimers, ThrottledReader } from './remote-state';

type Split = ShellRow['splits'][number];
const v = (second: boolean, ratio = 0.5): Split => ({ direction: 'vertical', ratio, second });
const h = (second: boolean, ratio = 0.5): Split => ({ direction: 'horizontal', ratio, second });

function entry(terminalId: string, extra: Partial<SessionEntry> = {}, placement: SessionEntry['placement'] = {}): SessionEntry {
  return {
    terminalId,
    placement,
    profile: { shell_type: 'Bash' },
    size: { cols: 80, rows: 24 },
    attached: { to: 'nowhere' },
    version: 1,
    shownInThisWindow: false,
    ...extra,
  };
}

describe('laying out another machine’s shells', () => {
  const cases: { name: string; shells: { terminalId: string; splits: Split[] }[]; expected: unknown }[] = [
    { name: 'one shell is one pane', shells: [{ terminalId: 'a', splits: [] }], expected: { terminalId: 'a', host: 'M' } },
    {
      name: 'two halves of one split keep its direction and ratio',
      shells: [
        { terminalId: 'a', splits: [h(false, 0.3)] },
        { terminalId: 'b', splits: [h(true, 0.3)] },
      ],
      expected: { splitDirection: 'horizontal', ratio: 0.3, leftChild: { terminalId: 'a', host: 'M' }, rightChild: { terminalId: 'b', host: 'M' } },
    },
    {
      name: 'nested splits are laid out level by level, ratios clamped',
      shells: [
        { terminalId: 'a', splits: [v(false, 0.99)] },
        { terminalId: 'b', splits: [v(true, 0.99), h(false, 0.01)] },
        { terminalId: 'c', splits: [v(true, 0.99), h(true, 0.01)] },
      ],
      expected: {
        splitDirection: 'vertical',
        ratio: 0.95,
        leftChild: { terminalId: 'a', host: 'M' },
        rightChild: { splitDirection: 'horizontal', ratio: 0.05, leftChild: { terminalId: 'b', host: 'M' }, rightChild: { terminalId: 'c', host: 'M' } },
      },
    },
    {
      name: 'paths that disagree on the direction become a chain of equal vertical splits',
      shells: [
        { terminalId: 'a', splits: [v(false)] },
        { terminalId: 'b', splits: [h(true)] },
        { terminalId: 'c', splits: [] },
      ],
      expected: {
        splitDirection: 'vertical',
        ratio: 1 / 3,
        leftChild: { terminalId: 'a', host: 'M' },
        rightChild: { splitDirection: 'vertical', ratio: 1 / 2, leftChild: { terminalId: 'b', host: 'M' }, rightChild: { terminalId: 'c', host: 'M' } },
      },
    },
    {
      name: 'one side of a split alone (the other side not brought) is a chain',
      shells: [
        { terminalId: 'a', splits: [v(true), h(false)] },
        { terminalId: 'b', splits: [v(true), h(false)] },
      ],
      expected: { splitDirection: 'vertical', ratio: 0.5, leftChild: { terminalId: 'a', host: 'M' }, rightChild: { terminalId: 'b', host: 'M' } },
    },
  ];
  it.each(cases)('$name', ({ shells, expected }) => {
    expect(layoutShells(shells, 'M')).toEqual(expected);
  });
});

describe('shell rows', () => {
  it('sorts by workspace (none last), tab (none first), split side and id', () => {
    const ws = (position: number) => ({ id: `W${position}`, name: `w${position}`, position });
    const tab = (position: number) => ({ id: `T${position}`, title: `t${position}`, position });
    const rows = sortedShells(
      [
        entry('z', {}, {}),
        entry('b2', {}, { workspace: ws(1), tab: tab(0), splits: [v(true)] }),
        entry('b1', {}, { workspace: ws(1), tab: tab(0), splits: [v(false)] }),
        entry('c', {}, { workspace: ws(1) }),
        entry('a', {}, { workspace: ws(0), tab: tab(5) }),
      ],
      () => undefined,
    );
    expect(rows.map((row) => row.terminalId)).toEqual(['a', 'c', 'b1', 'b2', 'z']);
  });

  it.each([
    { attached: { to: 'nowhere' }, here: false, shown: 'nowhere', by: undefined },
    { attached: { to: 'thisClient' }, here: true, shown: 'thisWindow', by: undefined },
    { attached: { to: 'thisClient' }, here: false, shown: 'otherWindow', by: undefined },
    { attached: { to: 'otherClient', by: { name: 'laptop', machine: null }, owner: true }, here: false, shown: 'itsVelto', by: 'laptop' },
    { attached: { to: 'otherClient', by: { name: 'x', machine: 'P1' } }, here: false, shown: 'otherVelto', by: 'Office' },
  ] as const)('who shows it: $shown', ({ attached, here, shown, by }) => {
    const [row] = sortedShells([entry('t', { attached: attached as SessionEntry['attached'], shownInThisWindow: here })], (id) =>
      id === 'P1' ? 'Office' : undefined,
    );
    expect([row.shown, row.shownBy]).toEqual([shown, by]);
  });

  it.each([
    [{ terminalId: 'T', title: 'vim', directory: '/d', tab: { id: 'x', title: 'tab', position: 0 } }, 'vim'],
    [{ terminalId: 'T', title: '', directory: '/d' }, '/d'],
    [{ terminalId: 'T', tab: { id: 'x', title: 'tab', position: 0 } }, 'tab'],
    [{ terminalId: 'T' }, 'T'],
  ])('display name %#', (row, name) => expect(displayName(row)).toBe(name));

  it('groups by workspace and tab, then the shells opened from a machine', () => {
    const rows = sortedShells(
      [
        entry('a', {}, { workspace: { id: 'W', name: 'Work', position: 0 }, tab: { id: 'T', title: '', position: 0 }, splits: [v(false)], title: 'one' }),
        entry('b', {}, { workspace: { id: 'W', name: 'Work', position: 0 }, tab: { id: 'T', title: '', position: 0 }, splits: [v(true)], title: 'two' }),
        entry('c', {}, { title: 'loose' }),
        entry('d', { openedBy: { machine: 'ME', byYou: true } }, { title: 'mine' }),
      ],
      () => undefined,
    );
    const sections = sectionsOf(rows);
    expect(sections.map((section) => [section.heading, section.rows.map((row) => [row.name, row.shells.length])])).toEqual([
      ['Work', [['one, two', 2]]],
      ['No workspace', [['loose', 1]]],
      ['Opened from here', [['mine', 1]]],
    ]);
  });

  it('says where a row is shown and what it offers', () => {
    const [nobody, elsewhere, mine] = sortedShells(
      [
        entry('a', {}, { directory: '/a' }),
        entry('b', { attached: { to: 'otherClient', by: { name: 'laptop' }, owner: true } }, { directory: '/b' }),
        entry('c', { attached: { to: 'thisClient' }, shownInThisWindow: true }),
      ],
      () => undefined,
    );
    const facts = (row: ShellRow) => rowFacts({ key: row.terminalId, name: displayName(row), shells: [row] });
    expect(facts(nobody)).toMatchObject({ canEnd: true, canBringHere: true, bringTooltip: 'Show it here', where: undefined });
    expect(facts(elsewhere)).toMatchObject({
      canEnd: false,
      where: 'on laptop',
      bringTooltip: 'Take it over from laptop',
      tooltip: '/b\nA click takes it over from laptop',
    });
    expect(facts(mine)).toMatchObject({ canEnd: false, canBringHere: false });
  });

  it('lists the shells opened here by machine', () => {
    const rows = sortedShells([entry('a', { openedBy: { machine: 'P', byYou: false } }, { title: 'x' })], () => undefined);
    expect(openedHereSections(rows, (id) => (id === 'P' ? 'Office' : 'the other machine')).map((s) => s.heading)).toEqual(['Opened by Office']);
  });
});

describe('machines and texts', () => {
  it('gives each paired machine its connection', () => {
    const rows = hostRows(
      [
        { endpointId: 'a', name: 'A' },
        { endpointId: 'b', name: 'B' },
        { endpointId: 'c', name: 'C' },
      ],
      { a: { status: 'connected', statusShared: true, profiles: ['bash'], way: 'relay' }, b: { status: 'connecting' } },
    );
    expect(rows.map((row) => [row.connection, row.way, row.profiles])).toEqual([
      ['connected', 'relay', ['bash']],
      ['connecting', undefined, []],
      ['disconnected', undefined, []],
    ]);
  });

  it.each([
    [300000, '5:00'],
    [61001, '1:02'],
    [999, '0:01'],
    [0, '0:00'],
    [-5, '0:00'],
  ])('open time %d ms reads %s', (ms, text) => expect(openTimeText(ms)).toBe(text));

  it.each([
    ['https://eu-1.relay.example:7000/x', 'eu-1.relay.example'],
    ['not a url', 'not a url'],
  ])('relay host of %s', (value, host) => expect(relayHost(value)).toBe(host));

  it('offers the profiles in the settings’ order only while new shells are on', () => {
    const shell = { order: ['zsh', 'gone'], default: 'bash', profiles: { bash: { shell_type: 'Bash' }, zsh: { shell_type: 'ZSH' } } };
    expect(profileOffer(shell, false)).toEqual({ profiles: [] });
    const offer = profileOffer(shell, true);
    expect(offer.profiles.map((entry) => [entry.name, entry.integrationVersion])).toEqual([
      ['zsh', '1.3.1'],
      ['bash', '1.3.1'],
    ]);
    expect(offer.default).toBe('bash');
  });
});

describe('throttled session reads', () => {
  function fakeTimers() {
    let now = 0;
    const pending: { at: number; run: () => void; id: number }[] = [];
    let ids = 0;
    const timers: ReaderTimers = {
      now: () => now,
      set: (run, ms) => {
        const id = ++ids;
        pending.push({ at: now + ms, run, id });
        return id;
      },
      clear: (id) => {
        const index = pending.findIndex((entry) => entry.id === id);
        if (index >= 0) pending.splice(index, 1);
      },
    };
    const advance = async (ms: number) => {
      now += ms;
      for (;;) {
        pending.sort((a, b) => a.at - b.at);
        const next = pending[0];
        if (!next || next.at > now) break;
        pending.shift();
        next.run();
        await Promise.resolve();
        await Promise.resolve();
      }
    };
    return { timers, advance };
  }
  const flush = async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  };

  it('reads at most once per 500 ms and once more after a change during a read', async () => {
    const { timers, advance } = fakeTimers();
    let reads = 0;
    let release!: () => void;
    const reader = new ThrottledReader(
      () => {
        reads++;
        return new Promise<number>((resolve) => (release = () => resolve(reads)));
      },
      () => undefined,
      timers,
    );
    reader.trigger();
    expect(reads).toBe(1);
    reader.trigger();
    reader.trigger();
    release();
    await flush();
    expect(reads).toBe(1);
    await advance(499);
    expect(reads).toBe(1);
    await advance(1);
    expect(reads).toBe(2);
    release();
    await flush();
    await advance(5000);
    expect(reads).toBe(2);
  });

  it('tries a failed read again after 5 s, and not after stop', async () => {
    const { timers, advance } = fakeTimers();
    let reads = 0;
    const results: boolean[] = [];
    const reader = new ThrottledReader(
      async () => {
        reads++;
        if (reads === 1) throw new Error('down');
        return reads;
      },
      (result) => results.push(result.ok),
      timers,
    );
    reader.trigger();
    await flush();
    expect(results).toEqual([false]);
    await advance(READ_RETRY_MS);
    await flush();
    expect(results).toEqual([false, true]);
    reader.stop();
    reader.trigger();
    await advance(READ_RETRY_MS);
    expect(reads).toBe(2);
  });
});
