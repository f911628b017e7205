// The one drag of the window: what is dragged, where it aims, and the zones (the tab bar, the panes, the
// side panels) that each look at the pointer while it moves. On release with a target the drop is carried
// out, then the caller's release callback runs.

import { Injectable, signal } from '@angular/core';
import { Dragged, DropTarget, sameTarget } from './drag-model';
import { ElementDragPreview, startPointerDrag } from './pointer-drag';

// A part of the window that aims drags while the pointer is over it; `move` answers whether it took the
// pointer. `leave` runs when the pointer left it or the drag ended.
export interface DropZone {
  move(event: MouseEvent, dragged: Dragged): boolean;
  leave?(): void;
  end?(): void;
}

// A dragged element that follows the pointer itself (tabs along their bar).
export interface DragFollower {
  follow(event: MouseEvent): boolean;
  settle(): void;
}

export type DropCarrier = (dragged: Dragged, target: DropTarget) => void;

@Injectable({ providedIn: 'root' })
export class DragDropService {
  readonly dragged = signal<Dragged | undefined>(undefined);
  readonly target = signal<DropTarget | undefined>(undefined);
  private readonly zones: DropZone[] = [];
  private readonly preview = new ElementDragPreview();
  private stopTracking?: () => void;
  private inZone?: DropZone;
  carrier?: DropCarrier;

  addZone(zone: DropZone): () => void {
    this.zones.push(zone);
    return () => {
      const at = this.zones.indexOf(zone);
      if (at >= 0) this.zones.splice(at, 1);
      if (this.inZone === zone) this.inZone = undefined;
    };
  }

  // Starts tracking a press; the drag begins once the pointer moved far enough.
  start(event: MouseEvent, dragged: Dragged, onRelease?: (dragged: boolean) => void, follower?: DragFollower, grabbed?: Element): void {
    this.end();
    this.stopTracking = startPointerDrag(
      event,
      this.preview,
      {
        onDragStart: () => this.dragged.set(dragged),
        onMove: (moved) => this.move(moved, dragged, follower),
        onRelease: (_released, wasDragging) => {
          const target = this.target();
          follower?.settle();
          this.finish();
          if (wasDragging && target) this.carrier?.(dragged, target);
          onRelease?.(wasDragging);
        },
        onCancel: () => {
          follower?.settle();
          this.finish();
        },
      },
      undefined,
      grabbed,
    );
  }

  // Returns whether the target changed; ignored without a drag.
  aim(target: DropTarget | undefined): boolean {
    if (this.dragged() === undefined || sameTarget(this.target(), target)) return false;
    this.target.set(target);
    return true;
  }

  end(): void {
    this.stopTracking?.();
    this.finish();
  }

  private move(event: MouseEvent, dragged: Dragged, follower?: DragFollower): boolean {
    const followed = follower?.follow(event) === true;
    const zone = this.zones.find((candidate) => candidate.move(event, dragged));
    if (this.inZone && this.inZone !== zone) this.inZone.leave?.();
    this.inZone = zone;
    if (!zone) this.aim(undefined);
    return followed;
  }

  private finish(): void {
    this.stopTracking = undefined;
    this.inZone?.leave?.();
    this.inZone = undefined;
    for (const zone of this.zones) zone.end?.();
    this.dragged.set(undefined);
    this.target.set(undefined);
  }
}
