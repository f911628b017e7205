import { ApplicationRef, ChangeDetectionStrategy, Component, inject } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { afterEach, describe, expect, it } from 'vitest';
import { cssColorOf, formatShortDuration, getHexOpacity } from './colors';
import { ContextMenuOverlayService } from './context-menu';
import { FOCUS_FALLBACK } from './focus-return';
import { placeMenu } from './context-menu-placement';
import { DIALOG_DATA, DialogConfig, DialogRef, DialogService } from './dialog';
import { FittedLabel, StartEllipsis, fitStartEllipsis, fitTogether, visibleRanges } from './start-ellipsis';
import { placeTooltip } from './tooltip';
import { Tree, TreeRow } from './tree';
import { pickedColor } from './panel-parts';

describe('context menu placement', () => {
  const viewport = { viewportWidth: 800, viewportHeight: 600 };
  it('keeps the menu 8 pixels inside the viewport', () => {
    const cases: [string, Parameters<typeof placeMenu>[0], ReturnType<typeof placeMenu>][] = [
      ['room everywhere', { x: 100, y: 100, width: 200, height: 150, ...viewport }, { left: 100, top: 100 }],
      ['near the right edge', { x: 700, y: 100, width: 200, height: 150, ...viewport }, { left: 592, top: 100 }],
      ['near the bottom edge', { x: 100, y: 550, width: 200, height: 150, ...viewport }, { left: 100, top: 442 }],
      ['in the lower right corner', { x: 799, y: 599, width: 200, height: 150, ...viewport }, { left: 592, top: 442 }],
      ['right-aligned', { x: 300, y: 100, width: 200, height: 150, alignRight: true, ...viewport }, { left: 100, top: 100 }],
      ['right-aligned at the left edge', { x: 50, y: 100, width: 200, height: 150, alignRight: true, ...viewport }, { left: 8, top: 100 }],
      ['at the top-left corner', { x: 0, y: 0, width: 200, height: 150, ...viewport }, { left: 8, top: 8 }],
      ['wider than the viewport', { x: 100, y: 100, width: 900, height: 150, ...viewport }, { left: 8, top: 100, maxWidth: 784 }],
      ['taller than the viewport', { x: 100, y: 300, width: 200, height: 700, ...viewport }, { left: 100, top: 8 }],
    ];
    for (const [name, input, expected] of cases) expect(placeMenu(input), name).toEqual(expected);
  });
});

describe('tooltip placement', () => {
  const viewport = { width: 800, height: 600 };
  const tip = { width: 100, height: 20 };
  it('stands below its host, above it near the bottom, and inside the viewport sideways', () => {
    const cases: [string, { left: number; top: number; width: number; height: number }, { left: number; top: number }][] = [
      ['below, centred', { left: 100, top: 100, width: 40, height: 20 }, { left: 70, top: 126 }],
      ['above near the bottom edge', { left: 100, top: 570, width: 40, height: 20 }, { left: 70, top: 544 }],
      ['kept inside on the left', { left: 0, top: 100, width: 20, height: 20 }, { left: 6, top: 126 }],
      ['kept inside on the right', { left: 790, top: 100, width: 10, height: 20 }, { left: 694, top: 126 }],
    ];
    for (const [name, host, expected] of cases) expect(placeTooltip(host, tip, viewport), name).toEqual(expected);
  });
});

describe('start ellipsis', () => {
  // One pixel per character: a text fits in `width` characters.
  const within = (width: number) => (shown: string) => shown.length <= width;

  it('keeps the end of the text visible', () => {
    const cases: [string, number, string][] = [
      ['/home/user/project', 40, '/home/user/project'],
      ['/home/user/project', 8, '…project'],
      ['/home/user/project', 1, '…'],
      ['abc', 3, 'abc'],
    ];
    for (const [text, width, expected] of cases) {
      const { cut, truncated } = fitStartEllipsis(text, within(width));
      expect((truncated ? '…' : '') + text.slice(cut), `${text} in ${width}`).toBe(expected);
    }
  });

  it("keeps the dot of a hidden folder's name when that still fits", () => {
    // The dot is narrow: it fits where a letter would not.
    const pixels = (shown: string) => [...shown].reduce((sum, char) => sum + (char === '.' ? 0.2 : 1), 0);
    const text = '/home/user/.config';
    const { cut } = fitStartEllipsis(text, (shown) => pixels(shown) <= 7.5);
    expect('…' + text.slice(cut)).toBe('….config');
    const tight = fitStartEllipsis(text, (shown) => (shown === text ? false : within(7)(shown)));
    expect('…' + text.slice(tight.cut)).toBe('…config');
  });

  it('clamps, merges and shifts match ranges to the shown part', () => {
    expect(
      visibleRanges(
        [
          { start: 12, end: 14 },
          { start: 2, end: 5 },
          { start: 5, end: 7 },
          { start: 13, end: 30 },
          { start: -4, end: 0 },
        ],
        18,
        4,
      ),
    ).toEqual([
      { start: 0, end: 3 },
      { start: 8, end: 14 },
    ]);
  });
});

describe('start ellipsis in a list', () => {
  it('measures every label before any of them shows its result', () => {
    const log: string[] = [];
    const label = (name: string): FittedLabel => ({
      showWhole: () => log.push(`${name} whole`),
      fitsWhole: () => (log.push(`${name} measured`), name !== 'b'),
      finish: (fits) => log.push(`${name} shown ${fits}`),
    });
    fitTogether([label('a'), label('b'), label('c')]);
    expect(log).toEqual(['a whole', 'b whole', 'c whole', 'a measured', 'b measured', 'c measured', 'a shown true', 'b shown false', 'c shown true']);
  });

  @Component({
    selector: 'app-test-labels',
    changeDetection: ChangeDetectionStrategy.OnPush,
    imports: [StartEllipsis],
    template: `@for (text of texts; track $index) {
      <span class="label" [appStartEllipsis]="text"></span>
    }`,
  })
  class Labels {
    texts = ['/home/user/project', 'ls', '/srv/a/very/long/path'];
  }

  const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

  it('cuts the labels that do not fit in one frame and leaves a label that fits alone when it is fitted again', async () => {
    // Eight characters fit in every label; a label is as wide as its text.
    const width = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'clientWidth');
    const scroll = Object.getOwnPropertyDescriptor(Element.prototype, 'scrollWidth');
    Object.defineProperty(HTMLElement.prototype, 'clientWidth', { configurable: true, get: () => 8 });
    Object.defineProperty(Element.prototype, 'scrollWidth', {
      configurable: true,
      get(this: Element) {
        return this.textContent?.length ?? 0;
      },
    });
    try {
      const fixture = TestBed.createComponent(Labels);
      fixture.detectChanges();
      await frame();
      await frame();
      const labels = [...fixture.nativeElement.querySelectorAll('.label')] as HTMLElement[];
      expect(labels.map((label) => label.textContent)).toEqual(['…project', 'ls', '…ng/path']);
      const shown = labels[1].firstChild;
      window.dispatchEvent(new Event('resize'));
      await frame();
      expect(labels[1].firstChild).toBe(shown);
      fixture.destroy();
    } finally {
      if (width) Object.defineProperty(HTMLElement.prototype, 'clientWidth', width);
      if (scroll) Object.defineProperty(Element.prototype, 'scrollWidth', scroll);
    }
  });
});

describe('helpers', () => {
  it('writes opacity as two hexadecimal digits', () => {
    const cases: [number | undefined, string | undefined][] = [
      [100, 'FF'],
      [0, '00'],
      [50, '80'],
      [6, '0F'],
      [150, 'FF'],
      [-5, '00'],
      [undefined, undefined],
    ];
    for (const [percent, expected] of cases) expect(getHexOpacity(percent), String(percent)).toBe(expected);
  });

  it('formats short durations with at most two parts', () => {
    const cases: [number | undefined, string][] = [
      [undefined, ''],
      [0, ''],
      [250, '250ms'],
      [61_000, '1m 1s'],
      [3_600_000 + 120_000, '1h 2m'],
      [3_600_000 + 120_000 + 5000, '~1h 2m'],
      [1500, '1s 500ms'],
    ];
    for (const [ms, expected] of cases) expect(formatShortDuration(ms), String(ms)).toBe(expected);
  });

  it('keeps the alpha digits of the current colour when one is picked', () => {
    const cases: [string, string, string][] = [
      ['11223344', '#aabbcc', 'aabbcc44'],
      ['1234', '#aabbcc', 'aabbcc44'],
      ['112233', '#aabbcc', 'aabbcc'],
      ['nonsense', '#aabbcc', 'aabbcc'],
    ];
    for (const [current, picked, expected] of cases) expect(pickedColor(current, picked), current).toBe(expected);
  });

  it('reads colour fields of 3, 4, 6 and 8 digits', () => {
    expect(cssColorOf(' #abc ')).toBe('#aabbcc');
    expect(cssColorOf('abcd')).toBe('#aabbccdd');
    expect(cssColorOf('11223344')).toBe('#11223344');
    expect(cssColorOf('12345')).toBeUndefined();
    expect(cssColorOf('xyz')).toBeUndefined();
  });
});

@Component({
  selector: 'app-test-dialog-body',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `<input class="first" /><button type="button" class="second">b</button><button type="button" class="done" (click)="ref.close('done')">ok</button>`,
})
class TestDialogBody {
  readonly ref = inject(DialogRef);
  readonly data = inject(DIALOG_DATA);
}

@Component({
  selector: 'app-test-empty-dialog',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: `<p>nothing to focus</p>`,
})
class EmptyDialogBody {}

describe('dialogs', () => {
  afterEach(() => document.querySelectorAll('.app-dialog-container').forEach((element) => element.remove()));

  const open = (config: DialogConfig = {}, component: new (...args: never[]) => unknown = TestDialogBody) =>
    TestBed.inject(DialogService).open<string>(component, config);
  const key = (name: string, shiftKey = false) =>
    document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: name, shiftKey, bubbles: true, cancelable: true }));

  it('closes on Escape and on a backdrop click only where the config allows it', async () => {
    const cases: [string, DialogConfig, 'escape' | 'backdrop', boolean][] = [
      ['Escape by default', {}, 'escape', true],
      ['Escape forbidden', { closeOnEscape: false }, 'escape', false],
      ['backdrop by default', {}, 'backdrop', true],
      ['backdrop click forbidden', { closeOnBackdropClick: false }, 'backdrop', false],
    ];
    for (const [name, config, how, closes] of cases) {
      const ref = open(config);
      if (how === 'escape') key('Escape');
      else (document.querySelector('.app-dialog-backdrop') as HTMLElement).click();
      expect(ref.isClosed, name).toBe(closes);
      expect(document.querySelector('.app-dialog-container') !== null, name).toBe(!closes);
      ref.close();
    }
  });

  it('cycles Tab within the panel and gives the focus back on close', async () => {
    const outside = document.body.appendChild(document.createElement('button'));
    outside.focus();
    const ref = open({ data: 42 });
    const panel = document.querySelector('.app-dialog-panel')!;
    expect(document.activeElement?.className).toBe('first');
    key('Tab');
    expect(document.activeElement?.className).toBe('second');
    key('Tab');
    key('Tab');
    expect(document.activeElement?.className).toBe('first');
    key('Tab', true);
    expect(document.activeElement?.className).toBe('done');
    outside.focus();
    expect(panel.contains(document.activeElement)).toBe(true);
    (panel.querySelector('.done') as HTMLElement).click();
    expect(await ref.result).toBe('done');
    expect(document.activeElement).toBe(outside);
    ref.close('again');
    expect(await ref.result).toBe('done');
    outside.remove();
  });

  it('does nothing on Tab when the panel has nothing to focus', () => {
    const ref = open({}, EmptyDialogBody);
    const panel = document.querySelector('.app-dialog-panel');
    expect(document.activeElement).toBe(panel);
    key('Tab');
    expect(document.activeElement).toBe(panel);
    expect(TestBed.inject(DialogService).hasOpen()).toBe(true);
    ref.close();
    expect(TestBed.inject(DialogService).hasOpen()).toBe(false);
  });
});

describe('context menu overlay', () => {
  afterEach(() => TestBed.inject(ContextMenuOverlayService).closeAll());

  // The menus' view loads on its own; these cases start once it is there.
  async function loadedMenus(): Promise<ContextMenuOverlayService> {
    const menus = TestBed.inject(ContextMenuOverlayService);
    await menus.ready();
    return menus;
  }

  it('shows a menu opened before its view has loaded once it has, and none that closed meanwhile', async () => {
    const menus = TestBed.inject(ContextMenuOverlayService);
    const items = [{ label: 'Copy', action: () => undefined }];
    const early = menus.open({ x: 10, y: 10 }, { items });
    expect(early.isOpen()).toBe(true);
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(early.isOpen()).toBe(false);
    expect(document.querySelector('.menu-overlay-host')).toBeNull();
    const shown = menus.open({ x: 10, y: 10 }, { items });
    await menus.ready();
    expect(shown.isOpen()).toBe(true);
    // Only the menu that is still open was made.
    expect(TestBed.inject(ApplicationRef).viewCount).toBe(1);
    expect(Array.from(document.querySelectorAll('.menu-overlay-host button')).map((button) => button.textContent?.trim())).toEqual(['Copy']);
  });

  it('runs the chosen item, keeps one menu open at a time and closes on Escape and outside presses', async () => {
    const menus = await loadedMenus();
    const chosen: string[] = [];
    const items = [
      { label: 'Copy', action: () => chosen.push('copy') },
      { kind: 'separator' as const },
      { label: 'Stay', action: () => chosen.push('stay'), closeOnSelect: false },
      { label: 'Off', action: () => chosen.push('off'), disabled: true },
    ];
    const first = menus.open({ x: 10, y: 10 }, { items });
    const second = menus.open({ x: 20, y: 20 }, { items });
    expect(first.isOpen()).toBe(false);
    expect(document.querySelectorAll('.menu-overlay-host').length).toBe(1);
    const buttons = Array.from(document.querySelectorAll<HTMLButtonElement>('.menu-overlay-host button'));
    expect(buttons.map((button) => button.textContent?.trim())).toEqual(['Copy', 'Stay', 'Off']);
    buttons[1].click();
    buttons[2].click();
    expect(second.isOpen()).toBe(true);
    buttons[0].click();
    expect(chosen).toEqual(['stay', 'copy']);
    expect(second.isOpen()).toBe(false);

    const third = menus.open({ x: 20, y: 20 }, { items });
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(third.isOpen()).toBe(false);
    // Opened by a right click long ago, so the next press is not the opening one.
    const opening = { clientX: 20, clientY: 20, timeStamp: -1000 } as MouseEvent;
    const fourth = menus.open(opening, { items });
    document.querySelector('.menu-overlay-host button')!.dispatchEvent(new MouseEvent('pointerdown', { bubbles: true }));
    expect(fourth.isOpen()).toBe(true);
    document.body.dispatchEvent(new MouseEvent('pointerdown', { bubbles: true }));
    expect(fourth.isOpen()).toBe(false);
  });

  it('gives the keyboard back when it closes without taking it elsewhere, else to the window', async () => {
    const fallbacks: string[] = [];
    TestBed.configureTestingModule({ providers: [{ provide: FOCUS_FALLBACK, useValue: () => fallbacks.push('terminal') }] });
    const menus = await loadedMenus();
    const input = document.body.appendChild(document.createElement('textarea'));
    const items = [{ label: 'A', action: () => undefined }];
    const escape = () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    const cases: { name: string; before: () => void; after: Element | null; fallbacks: number }[] = [
      { name: 'opened from the terminal', before: () => input.focus(), after: input, fallbacks: 0 },
      { name: 'opened from nothing that takes keys', before: () => input.blur(), after: document.body, fallbacks: 1 },
    ];
    for (const c of cases) {
      c.before();
      menus.open({ x: 10, y: 10 }, { items });
      // The menu takes the keyboard once it is placed.
      await frame();
      expect(document.activeElement?.closest('.menu-overlay-host'), c.name).not.toBeNull();
      escape();
      expect(document.activeElement, c.name).toBe(c.after);
      expect(fallbacks.length, c.name).toBe(c.fallbacks);
    }
    // A menu item that gives the keyboard to something of its own keeps it there.
    const field = document.body.appendChild(document.createElement('input'));
    input.focus();
    menus.open({ x: 10, y: 10 }, { items: [{ label: 'Rename', action: () => field.focus() }] });
    await frame();
    (document.querySelector('.menu-overlay-host button') as HTMLButtonElement).click();
    expect(document.activeElement).toBe(field);
    input.remove();
    field.remove();
  });

  it('toggles a menu opened at the same element', async () => {
    const menus = await loadedMenus();
    const anchor = document.body.appendChild(document.createElement('button'));
    const opened = menus.openAtElement(anchor, { items: [{ label: 'A', action: () => undefined }] }, { toggle: true });
    expect(opened.isOpen()).toBe(true);
    menus.openAtElement(anchor, { items: [] }, { toggle: true });
    expect(opened.isOpen()).toBe(false);
    expect(menus.isOpen()).toBe(false);
    anchor.remove();
  });
});

interface Folder {
  name: string;
  children: Folder[];
  lazy?: boolean;
}

@Component({
  selector: 'app-test-tree',
  changeDetection: ChangeDetectionStrategy.OnPush,
  imports: [Tree, TreeRow],
  template: `
    <app-tree [nodes]="nodes" [childrenOf]="children" [keyOf]="key" [closedAtFirst]="closed" [unfetched]="lazy" (fetch)="fetched.push($event.name)">
      <ng-template appTreeRow let-node let-open="open"><span class="name">{{ node.name }}{{ open && (node.children.length || node.lazy) ? '/' : '' }}</span></ng-template>
    </app-tree>
  `,
})
class TreeHost {
  readonly nodes: Folder[] = [
    { name: 'a', children: [{ name: 'a1', children: [] }] },
    { name: 'b', children: [{ name: 'b1', children: [] }] },
    { name: 'lazy', children: [], lazy: true },
  ];
  readonly fetched: string[] = [];
  readonly children = (node: Folder) => node.children;
  readonly key = (node: Folder) => node.name;
  readonly closed = (node: Folder) => node.name === 'b';
  readonly lazy = (node: Folder) => node.lazy === true;
}

describe('tree', () => {
  it('opens nodes by default unless closed at first, and fetches an unfetched node when opened', async () => {
    const fixture = TestBed.createComponent(TreeHost);
    await fixture.whenStable();
    const names = () => Array.from(fixture.nativeElement.querySelectorAll('.name'), (element: Element) => element.textContent);
    expect(names()).toEqual(['a/', 'a1', 'b', 'lazy']);
    const arrows = () => Array.from(fixture.nativeElement.querySelectorAll('button.arrow')) as HTMLButtonElement[];
    expect(arrows().map((arrow) => arrow.getAttribute('aria-label'))).toEqual(['Collapse', 'Expand', 'Expand']);
    arrows()[1].click();
    arrows()[0].click();
    await fixture.whenStable();
    expect(names()).toEqual(['a', 'b/', 'b1', 'lazy']);
    arrows()[2].click();
    await fixture.whenStable();
    expect(fixture.componentInstance.fetched).toEqual(['lazy']);
    expect(names()).toEqual(['a', 'b/', 'b1', 'lazy/']);
  });
});
