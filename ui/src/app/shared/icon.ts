// `app-icon`: one icon of the platform's icon set drawn by name. The set holds the icons the interface uses,
// so the bundle carries only those; a name the set lacks draws the placeholder icon.

import { ChangeDetectionStrategy, Component, computed, input } from '@angular/core';
import {
  mdiAbTesting,
  mdiAlertCircleOutline,
  mdiArrowDown,
  mdiArrowTopRight,
  mdiBellOutline,
  mdiCheck,
  mdiChevronDown,
  mdiChevronRight,
  mdiClose,
  mdiCog,
  mdiConsole,
  mdiContentCopy,
  mdiDelete,
  mdiDotsHorizontal,
  mdiEye,
  mdiKeyboard,
  mdiLoading,
  mdiMagnify,
  mdiPencil,
  mdiPlus,
  mdiRefresh,
  mdiWindowMaximize,
  mdiWindowRestore,
} from '@mdi/js';

export const ICONS: Readonly<Record<string, string>> = {
  mdiAbTesting,
  mdiAlertCircleOutline,
  mdiArrowDown,
  mdiArrowTopRight,
  mdiBellOutline,
  mdiCheck,
  mdiChevronDown,
  mdiChevronRight,
  mdiClose,
  mdiCog,
  mdiConsole,
  mdiContentCopy,
  mdiDelete,
  mdiDotsHorizontal,
  mdiEye,
  mdiKeyboard,
  mdiLoading,
  mdiMagnify,
  mdiPencil,
  mdiPlus,
  mdiRefresh,
  mdiWindowMaximize,
  mdiWindowRestore,
};

export function iconPath(name: string): string {
  return Object.hasOwn(ICONS, name) ? ICONS[name] : mdiAbTesting;
}

@Component({
  selector: 'app-icon',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `<svg viewBox="0 0 24 24" aria-hidden="true"><path [attr.d]="path()" /></svg>`,
  styles: `
    :host { display: inline-flex; height: 1em; aspect-ratio: 1; line-height: 0; }
    svg { height: 100%; width: 100%; fill: currentColor; }
  `,
})
export class Icon {
  readonly name = input.required<string>();
  protected readonly path = computed(() => iconPath(this.name()));
}
