// Where a context menu stands once it has been measured: inside the viewport with an 8-pixel margin, shifted
// left by its width when it opens to the left of its point, and narrowed (scrolling sideways) when it is wider
// than the viewport allows.

export const MENU_MARGIN = 8;

export interface MenuPlacementInput {
  // The point the menu opens at (its top-left corner, or top-right when right-aligned).
  readonly x: number;
  readonly y: number;
  readonly width: number;
  readonly height: number;
  readonly viewportWidth: number;
  readonly viewportHeight: number;
  readonly alignRight?: boolean;
}

export interface MenuPlacement {
  readonly left: number;
  readonly top: number;
  // Set when the menu had to be narrowed to fit.
  readonly maxWidth?: number;
}

export function placeMenu(input: MenuPlacementInput): MenuPlacement {
  const room = Math.max(0, input.viewportWidth - 2 * MENU_MARGIN);
  const width = Math.min(input.width, room);
  const maxWidth = input.width > room ? room : undefined;
  let left = input.alignRight ? input.x - width : input.x;
  left = Math.min(left, input.viewportWidth - MENU_MARGIN - width);
  left = Math.max(MENU_MARGIN, left);
  let top = Math.min(input.y, input.viewportHeight - MENU_MARGIN - input.height);
  top = Math.max(MENU_MARGIN, top);
  return maxWidth === undefined ? { left, top } : { left, top, maxWidth };
}
