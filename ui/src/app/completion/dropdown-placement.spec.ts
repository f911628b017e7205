import { DropdownCoordinator } from './dropdown-coordinator';
import { estimatedHeight, placeDropdown } from './dropdown-placement';

const geometry = (cursorLeft: number, cursorRowTop: number, usableRight = 1000) => ({
  window: { width: 1000, height: 600 },
  usableRight,
  cursorLeft,
  cursorRowTop,
  cellWidth: 9,
  cellHeight: 18,
});

describe('dropdown at the cursor', () => {
  it.each([
    { name: 'below a row near the top', left: 40, top: 100, widest: 100, place: { x: 40, y: 122, width: 280, placement: 'below' } },
    { name: 'above a row near the bottom', left: 40, top: 500, widest: 100, place: { x: 40, y: 262, width: 280, placement: 'above' } },
    {
      name: 'moved left to stay short of the side panels',
      left: 700,
      top: 100,
      widest: 500,
      usable: 800,
      place: { x: 286, y: 122, width: 510, placement: 'below' },
    },
    { name: 'as wide as the usable width at most', left: 0, top: 100, widest: 5000, place: { x: 4, y: 122, width: 920, placement: 'below' } },
  ])('$name', ({ left, top, widest, usable, place }) => {
    const g = geometry(left, top, usable);
    expect(placeDropdown(g, widest, estimatedHeight(g, 6))).toEqual(place);
  });

  it('counts at most six rows of at least 25 px and the footer', () => {
    expect(estimatedHeight(geometry(0, 0), 0)).toBe(10 + 31 + 38);
    expect(estimatedHeight(geometry(0, 0), 40)).toBe(10 + 6 * 31 + 38);
  });

  it('hides the previous owner on a claim and hands keys only to the current one', () => {
    const coordinator = new DropdownCoordinator();
    const first = { hide: vi.fn(), dispatchKeydown: vi.fn(() => true) };
    const second = { hide: vi.fn(), dispatchKeydown: vi.fn(() => false) };
    coordinator.claim(first);
    const taken = new KeyboardEvent('keydown', { key: 'ArrowDown', cancelable: true });
    coordinator.handleKeydown(taken);
    expect(taken.defaultPrevented).toBe(true);
    coordinator.claim(second);
    expect(first.hide).toHaveBeenCalledTimes(1);
    const passed = new KeyboardEvent('keydown', { key: 'a', cancelable: true });
    coordinator.handleKeydown(passed);
    expect(passed.defaultPrevented).toBe(false);
    coordinator.release(second);
    coordinator.handleKeydown(new KeyboardEvent('keydown', { key: 'Enter' }));
    expect(second.dispatchKeydown).toHaveBeenCalledTimes(1);
  });
});
