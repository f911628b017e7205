// Pointer tracking shared by every drag of the window: a press becomes a drag once the pointer moved 4 pixels
// on either axis; while the drag's move handler does not show the dragged thing itself, a preview rectangle
// of the grabbed element's size follows the pointer. Releasing the primary button ends the drag, any other
// button cancels it. The window's own pointer logic: it knows the rules of panes, tabs and panels.

export const DRAG_THRESHOLD_PX = 4;
export const PREVIEW_MIN_WIDTH = 24;
export const PREVIEW_MIN_HEIGHT = 18;

export interface DragPreview {
  startDragPreview(rect: { width: number; height: number }, x: number, y: number): void;
  updateDragPreviewPosition(x: number, y: number): void;
  stopDragPreview(): void;
}

export interface PointerDragHandlers {
  onDragStart?(event: MouseEvent): void;
  // True when the handler shows the dragged thing itself, so the preview hides.
  onMove?(event: MouseEvent): boolean;
  onRelease(event: MouseEvent, dragged: boolean): void;
  onCancel?(): void;
}

export interface PointerTarget {
  addEventListener(type: string, listener: (event: MouseEvent) => void, options?: boolean): void;
  removeEventListener(type: string, listener: (event: MouseEvent) => void, options?: boolean): void;
}

// A rectangle that follows the pointer over the page.
export class ElementDragPreview implements DragPreview {
  private element?: HTMLElement;
  private size = { width: 0, height: 0 };

  constructor(private readonly doc: Document = document) {}

  startDragPreview(rect: { width: number; height: number }, x: number, y: number): void {
    this.stopDragPreview();
    this.size = { width: Math.max(PREVIEW_MIN_WIDTH, rect.width), height: Math.max(PREVIEW_MIN_HEIGHT, rect.height) };
    const element = this.doc.createElement('div');
    element.className = 'drag-preview';
    Object.assign(element.style, {
      position: 'fixed',
      zIndex: '2000',
      pointerEvents: 'none',
      boxSizing: 'border-box',
      width: `${this.size.width}px`,
      height: `${this.size.height}px`,
      border: '1px solid var(--highlight, #3d8fd6)',
      borderRadius: '6px',
      background: 'color-mix(in srgb, var(--highlight, #3d8fd6) 18%, transparent)',
    });
    this.doc.body.appendChild(element);
    this.element = element;
    this.updateDragPreviewPosition(x, y);
  }

  updateDragPreviewPosition(x: number, y: number): void {
    if (!this.element) return;
    this.element.style.left = `${x - this.size.width / 2}px`;
    this.element.style.top = `${y - this.size.height / 2}px`;
  }

  setHidden(hidden: boolean): void {
    if (this.element) this.element.style.visibility = hidden ? 'hidden' : 'visible';
  }

  stopDragPreview(): void {
    this.element?.remove();
    this.element = undefined;
  }
}

// Tracks the press of `event` on `target` (the window); returns the stop of the tracking.
export function startPointerDrag(
  event: MouseEvent,
  preview: DragPreview & { setHidden?(hidden: boolean): void },
  handlers: PointerDragHandlers,
  target: PointerTarget = window as unknown as PointerTarget,
  grabbedElement?: Element,
): () => void {
  const startX = event.clientX;
  const startY = event.clientY;
  const grabbed = grabbedElement ?? ((event.currentTarget ?? event.target) as Element | null);
  let dragging = false;
  let stopped = false;

  const move = (moved: MouseEvent) => {
    if (!dragging) {
      if (Math.abs(moved.clientX - startX) < DRAG_THRESHOLD_PX && Math.abs(moved.clientY - startY) < DRAG_THRESHOLD_PX) return;
      dragging = true;
      const rect = grabbed?.getBoundingClientRect?.() ?? { width: 0, height: 0 };
      preview.startDragPreview(rect, moved.clientX, moved.clientY);
      handlers.onDragStart?.(moved);
    }
    moved.preventDefault();
    const shownByHandler = handlers.onMove?.(moved) === true;
    preview.setHidden?.(shownByHandler);
    preview.updateDragPreviewPosition(moved.clientX, moved.clientY);
  };
  const up = (released: MouseEvent) => {
    const wasDragging = dragging;
    stop();
    if (released.button === 0) handlers.onRelease(released, wasDragging);
    else handlers.onCancel?.();
  };
  const stop = () => {
    if (stopped) return;
    stopped = true;
    target.removeEventListener('mousemove', move, true);
    target.removeEventListener('mouseup', up, true);
    preview.stopDragPreview();
  };
  target.addEventListener('mousemove', move, true);
  target.addEventListener('mouseup', up, true);
  return stop;
}
