// Where the beside component of a focused panel stands: its right edge at the panel's left edge, or, when the
// panel itself stands within 400 pixels of the container's left edge (no room beside it), at the panel's
// right edge, over the panel. It takes the room left of that edge, up to a readable width.

export const BESIDE_NARROW_LEFT_PX = 400;
export const BESIDE_MAX_WIDTH_PX = 760;

export interface BesidePlace {
  // Pixels from the container's right edge to the component's right edge.
  right: number;
  width: number;
}

// `panelLeft` is the panel's left edge within the container.
export function besidePlace(containerWidth: number, panelLeft: number, panelWidth: number): BesidePlace {
  const edge = panelLeft + (panelLeft < BESIDE_NARROW_LEFT_PX ? panelWidth : 0);
  return { right: Math.max(0, containerWidth - edge), width: Math.max(0, Math.min(BESIDE_MAX_WIDTH_PX, edge)) };
}
