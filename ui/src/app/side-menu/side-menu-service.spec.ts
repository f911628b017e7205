import { PanelRow } from './side-menu-repository';
import { SideMenuService } from './side-menu-service';
import { besidePlace } from './beside-placement';

function setup() {
  const published: string[] = [];
  const saved: PanelRow[][] = [];
  const menu = new SideMenuService({
    bus: {
      publish: (message) => (
        published.push(`${message.type}${(message.payload as { label?: string })?.label ? ' ' + (message.payload as { label: string }).label : ''}`),
        { defaultPrevented: false, performed: false }
      ),
    },
    save: async (rows) => void saved.push(rows),
  });
  menu.addMenuItem({ label: 'Git', icon: 'mdiGit', order: 30, actionName: 'open_git' });
  menu.addMenuItem({ label: 'Search', icon: 'mdiFilter', order: 40, actionName: 'open_terminal_search' });
  return { menu, published, saved };
}

const row = (label: string, extra: Partial<PanelRow> = {}): PanelRow => ({
  label,
  isPinned: false,
  isExpanded: false,
  widthPixels: null,
  isOpen: false,
  position: null,
  ...extra,
});

describe('side menu', () => {
  it('a rail button pressed twice opens and focuses, then dismisses: floating closes, pinned gives the keyboard back', () => {
    const { menu, published } = setup();
    menu.toggle('Git');
    expect([menu.floatingLabel(), menu.focusedLabel()]).toEqual(['Git', 'Git']);
    menu.toggle('Git');
    expect([menu.floatingLabel(), menu.focusedLabel()]).toEqual([undefined, undefined]);
    menu.togglePin('Search');
    menu.toggle('Search');
    menu.toggle('Search');
    expect([menu.isOpen('Search'), menu.focusedLabel()]).toEqual([true, undefined]);
    expect(published.slice(-2)).toEqual(['SideMenuViewBlurred Search', 'FocusActiveTerminal']);
  });

  it('a press on a terminal closes the floating panel and leaves pinned panels open without the keyboard', () => {
    const { menu } = setup();
    menu.togglePin('Search');
    menu.open('Search');
    menu.open('Git');
    expect(menu.focusedLabel()).toBe('Git');
    menu.pointerDown(undefined);
    expect([menu.floatingLabel(), menu.isOpen('Search'), menu.focusedLabel()]).toEqual([undefined, true, undefined]);
  });

  it('an expanded pinned panel loses its expansion with the keyboard; a floating one keeps it', () => {
    const { menu } = setup();
    menu.togglePin('Search');
    menu.open('Search');
    menu.toggleExpanding('Search');
    expect(menu.isExpanded('Search')).toBe(true);
    menu.pointerDown(undefined);
    expect(menu.isExpanding('Search')).toBe(false);
    menu.open('Git');
    menu.toggleExpanding('Git');
    menu.close('Git');
    menu.open('Git');
    expect(menu.isExpanded('Git')).toBe(true);
  });

  it('restores from the rows: widths at least 280, late pinned panels reopen without the keyboard, and saves after changes settle', async () => {
    vi.useFakeTimers();
    try {
      const { menu, saved } = setup();
      menu.restore([
        row('Git', { widthPixels: 200, position: 1 }),
        row('Agents', { isPinned: true, isOpen: true, position: 0 }),
        row('Search', { isExpanded: true }),
      ]);
      expect(menu.panelWidthInPixels('Git')).toBe(280);
      expect(menu.panelWidthInPixels('Search')).toBe(360);
      expect(menu.isExpanding('Search')).toBe(true);
      expect(menu.panelOrder()).toEqual(['Agents', 'Git', 'Search']);
      expect(saved).toEqual([]);
      menu.addMenuItem({ label: 'Agents', icon: 'mdiRobot', order: 20, actionName: 'open_coding_agents' });
      expect([menu.isOpen('Agents'), menu.focusedLabel()]).toEqual([true, undefined]);
      menu.setPanelWidthInPixels('Search', 412.4);
      await vi.advanceTimersByTimeAsync(499);
      expect(saved).toEqual([]);
      await vi.advanceTimersByTimeAsync(1);
      expect(saved.at(-1)).toEqual([
        row('Agents', { isPinned: true, isOpen: true, position: 0 }),
        row('Search', { isExpanded: true, widthPixels: 412 }),
        row('Git', { widthPixels: 280, position: 1 }),
      ]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('placing a pinned panel onto its own place changes nothing; elsewhere it becomes the dragged order', () => {
    const { menu } = setup();
    menu.placePanel('Git', 'Git', 'after');
    expect(menu.draggedOrder()).toEqual([]);
    menu.placePanel('Git', 'Search', 'after');
    expect(menu.panelOrder()).toEqual(['Search', 'Git']);
  });

  it('an item swapped in one turn stays open; one removed for good closes its panel', async () => {
    const { menu } = setup();
    menu.addItem({ id: 'git', label: 'Git', icon: 'mdiGit', order: 30, actionName: 'open_git' });
    menu.open('Git');
    menu.removeItem('git');
    menu.addItem({ id: 'git', label: 'Git', icon: 'mdiGit', order: 31, actionName: 'open_git' });
    await Promise.resolve();
    expect(menu.isOpen('Git')).toBe(true);
    menu.removeItem('git');
    await Promise.resolve();
    expect([menu.isOpen('Git'), menu.isRegistered('Git')]).toEqual([false, false]);
  });
});

describe('beside placement', () => {
  it.each([
    // container, panel left, panel width → right, width
    [1280, 880, 360, 400, 760],
    [1280, 500, 360, 780, 500],
    [1280, 399, 360, 521, 759],
    [700, 120, 540, 40, 660],
    [300, 0, 280, 20, 280],
  ])('container %i, panel at %i wide %i: right %i, width %i', (container, left, width, right, besideWidth) => {
    expect(besidePlace(container, left, width)).toEqual({ right, width: besideWidth });
  });

  it('exists only while its panel has the keyboard, and a blur takes it away', () => {
    const { menu } = setup();
    const element = {} as HTMLElement;
    menu.showBeside('Git', element);
    expect(menu.beside()).toBeUndefined();
    menu.open('Git');
    menu.showBeside('Git', element);
    expect(menu.beside()).toEqual({ label: 'Git', element });
    menu.showBeside('Search', element);
    expect(menu.beside()).toBeUndefined();
    menu.showBeside('Git', element);
    menu.pointerDown(undefined);
    expect(menu.beside()).toBeUndefined();
  });
});
