import { ChangeDetectionStrategy, Component, provideZonelessChangeDetection } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { AppBus } from '../core/app-bus';
import { SideMenuItems } from './feature-services';
import { OpenPanel } from './open-panel';

@Component({
  selector: 'velto-test-panel',
  changeDetection: ChangeDetectionStrategy.OnPush,
  template: '<input class="field" />',
})
class FieldPanel {}

describe('the open side panel', () => {
  it('draws the open panel, tells its feature, and lets a panel with the focus be dismissed by its action', async () => {
    TestBed.configureTestingModule({ providers: [provideZonelessChangeDetection()] });
    const menu = TestBed.inject(SideMenuItems);
    const views: string[] = [];
    TestBed.inject(AppBus).listen<{ type: string; payload: { label: string } }>(
      ['SideMenuViewOpened', 'SideMenuViewClosed', 'SideMenuViewFocused', 'SideMenuViewBlurred'],
      (message) => views.push(`${message.type.slice('SideMenuView'.length)} ${message.payload.label}`),
    );
    menu.addItem({ id: 'palette', label: 'Palette', icon: 'mdiPaletteSwatch', order: 60, component: FieldPanel, actionName: 'open_palette' });
    const fixture = TestBed.createComponent(OpenPanel);
    document.body.append(fixture.nativeElement);
    const element: HTMLElement = fixture.nativeElement;
    await fixture.whenStable();
    expect(element.querySelector('.open-panel')).toBeNull();

    menu.toggle('Palette');
    await fixture.whenStable();
    expect(element.querySelector<HTMLElement>('.open-panel')?.dataset['panel']).toBe('Palette');
    const field = element.querySelector<HTMLInputElement>('.field')!;
    field.focus();
    expect(menu.focusedPanel()).toBe('Palette');

    // The panel's action while the panel has the focus dismisses it.
    menu.toggle('Palette');
    await fixture.whenStable();
    expect(element.querySelector('.open-panel')).toBeNull();
    expect(menu.focusedPanel()).toBeUndefined();

    // Without the focus the action leaves the panel open.
    menu.toggle('Palette');
    await fixture.whenStable();
    menu.toggle('Palette');
    await fixture.whenStable();
    expect(element.querySelector('.open-panel')).not.toBeNull();
    expect(views.slice(0, 3)).toEqual(['Opened Palette', 'Focused Palette', 'Closed Palette']);
    expect(views.at(-1)).toBe('Opened Palette');
    fixture.destroy();
  });
});
