import { provideZonelessChangeDetection } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { Subject } from 'rxjs';
import { ConfigService } from '../settings/config-service';
import { ConfigSection } from '../settings/config-tree';
import { ColorSelect } from '../themes/color-select';
import { ThemePicker } from '../themes/theme-picker';
import { ACTION_FIRED, ActionEvent } from './action-event';
import { AppBus } from '../core/app-bus';
import { CommandPalettePanel, CommandPaletteService } from './command-palette';

describe('the command palette panel', () => {
  it('filters as typed and fires the chosen action after dismissing', async () => {
    const config$ = new Subject<ConfigSection>();
    TestBed.configureTestingModule({
      providers: [provideZonelessChangeDetection(), { provide: ConfigService, useValue: { config$ } }],
    });
    const fired: string[] = [];
    TestBed.inject(AppBus).listen<ActionEvent>(ACTION_FIRED, (event) => fired.push(event.payload));
    const controller = TestBed.inject(CommandPaletteService).controller;
    let dismissed = 0;
    controller.lifecycle({
      dismiss: () => dismissed++,
      registerKeybindListener: () => undefined,
      showBeside: () => undefined,
      updateBadgeColor: () => undefined,
    });
    config$.next({ keybind: ['always:Ctrl+T=new_tab'] });

    const fixture = TestBed.createComponent(CommandPalettePanel);
    await fixture.whenStable();
    const element: HTMLElement = fixture.nativeElement;
    const input = element.querySelector('input')!;
    expect(input.placeholder).toBe('Type a command...');
    input.value = 'new t';
    input.dispatchEvent(new Event('input'));
    await fixture.whenStable();
    expect(Array.from(element.querySelectorAll('.palette-row')).map((row) => Array.from(row.querySelectorAll('span')).map((span) => span.textContent))).toEqual(
      [['New Tab', 'Ctrl+T']],
    );
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
    expect(dismissed).toBe(1);
    expect(fired).toEqual([]);
    await Promise.resolve();
    expect(fired).toEqual(['new_tab']);

    input.value = 'zzz';
    input.dispatchEvent(new Event('input'));
    await fixture.whenStable();
    expect(element.querySelector('.palette-empty')?.textContent).toBe('No matches');
    fixture.destroy();
    expect(controller.model.query()).toBe('');
  });
});

describe('the colour pickers', () => {
  it('marks the selected theme and colour', async () => {
    TestBed.configureTestingModule({ providers: [provideZonelessChangeDetection()] });
    const themes = TestBed.createComponent(ThemePicker);
    const picked: string[] = [];
    themes.componentInstance.picked.subscribe((theme) => picked.push(theme.id));
    await themes.whenStable();
    const tiles = Array.from((themes.nativeElement as HTMLElement).querySelectorAll('button'));
    expect(tiles.map((tile) => tile.querySelector('.name')?.textContent)).toEqual(['Velto', 'Graphite', 'Moss', 'Ember', 'Paper', 'Fog']);
    expect(tiles[0].querySelector('.line')?.textContent).toBe('~/projects main');
    tiles[2].click();
    expect(picked).toEqual(['moss']);

    const colors = TestBed.createComponent(ColorSelect);
    colors.componentRef.setInput('selectedColorName', 'blue');
    await colors.whenStable();
    const buttons = Array.from((colors.nativeElement as HTMLElement).querySelectorAll('button'));
    expect(buttons.map((b) => b.title)).toEqual(['default', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan']);
    expect(buttons.filter((b) => b.classList.contains('selected')).map((b) => b.title)).toEqual(['blue']);
  });
});
