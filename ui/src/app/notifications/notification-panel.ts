// The content of the "Notification" side panel: the centre's entries, newest first, with their age, count,
// a close button each and "Clear" for all. A click on an entry with a target opens it.

import { ChangeDetectionStrategy, Component, inject, OnDestroy, signal } from '@angular/core';
import { ageText } from './notification';
import { CentreEntry, NotificationCentre } from './notification-centre';
import { TYPE_GLYPHS } from './notification-toast';

@Component({
  selector: 'app-notification-side',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `
    <div class="bar">
      <span class="title">Notifications</span>
      <button type="button" [disabled]="centre.notifications().length === 0" (click)="centre.clear()">Clear</button>
    </div>
    <ul>
      @for (entry of centre.notifications(); track entry.id) {
        <li [class.link]="!!entry.target" [class]="'type-' + entry.type" (click)="open(entry)">
          <span class="icon" aria-hidden="true">{{ glyphs[entry.type] }}</span>
          <div class="text">
            <div class="header">{{ entry.header }}</div>
            @if (entry.body) {
              <div class="body">{{ entry.body }}</div>
            }
            <div class="age">{{ age(entry.timestamp) }}</div>
          </div>
          @if (entry.count > 1) {
            <span class="count" title="Occurrences">{{ entry.count }}</span>
          }
          <button type="button" class="close" aria-label="Remove notification" (click)="remove($event, entry)">✕</button>
        </li>
      }
    </ul>
  `,
  styles: `
    :host { display: flex; flex-direction: column; height: 100%; overflow: auto; }
    .bar { display: flex; justify-content: space-between; align-items: center; padding: 6px 8px; }
    ul { list-style: none; margin: 0; padding: 0; }
    li { display: flex; gap: 8px; padding: 6px 8px; border-top: 1px solid color-mix(in srgb, var(--tint) 8%, transparent); }
    li.link { cursor: pointer; }
    .text { flex: 1; min-width: 0; }
    .header { font-weight: 600; }
    .body { white-space: pre-wrap; overflow-wrap: anywhere; opacity: 0.85; }
    .age { font-size: 0.8em; opacity: 0.6; }
    .count { font-size: 0.8em; padding: 0 6px; border-radius: 8px; background: color-mix(in srgb, var(--tint) 12%, transparent); height: fit-content; }
    button { background: none; border: 0; color: inherit; cursor: pointer; }
  `,
})
export class NotificationPanel implements OnDestroy {
  protected readonly centre = inject(NotificationCentre);
  protected readonly glyphs = TYPE_GLYPHS;
  private readonly now = signal(Date.now());
  private readonly clock = setInterval(() => this.now.set(Date.now()), 30_000);

  constructor() {
    this.centre.markRead();
  }

  ngOnDestroy(): void {
    clearInterval(this.clock);
  }

  protected age(timestamp: number): string {
    return ageText(timestamp, this.now());
  }

  protected open(entry: CentreEntry): void {
    if (entry.target) this.centre.openTarget(entry.target);
  }

  protected remove(event: Event, entry: CentreEntry): void {
    event.stopPropagation();
    this.centre.remove(entry.id);
  }
}
