import { describe, expect, it, vi } from 'vitest';
import { AppBus } from '../core/app-bus';
import { settle } from '../testing/fake-core';
import { GlobalErrorHandler } from './global-error-handler';
import { definitionFor, MenuItem, windowMenuEntries } from './menu-button';
import { chooserItems } from './selected-workspace-header';
import { AppButtons, AppButtonsService, WindowButtons } from './window-buttons';
import { sharedConfirmDialogs } from './confirm-dialog';
import { PLATFORM } from '../settings/environment-service';
import { NotificationToast } from '../notifications/notification-toast';
import { ToastChannel } from '../notifications/toast-channel';
import { RootStartup } from './window-root';
import { WorkspaceEntry } from './window-ports';
import { workspaceBadge } from './workspace-badge';
import { TestBed } from '@angular/core/testing';
import { ReplaySubject } from 'rxjs';
import { ErrorReporter } from '../core/error-reporter';

describe('root start-up', () => {
  // The settings' stream replays the configuration, as the settings service's does.
  function start(openDatabase: () => Promise<void>, config = new ReplaySubject<unknown>(1)) {
    const bus = new AppBus();
    const announced: string[] = [];
    bus.listen('DBInitialized', () => announced.push('DBInitialized'));
    const reporter = { reportException: vi.fn() };
    const target = new EventTarget();
    const startup = new RootStartup({ bus, configLoaded: config, openDatabase, reporter, target });
    return { bus, config, announced, reporter, target, startup };
  }

  it.each([
    { name: 'a store that opens', open: async () => undefined, reported: 0 },
    { name: 'a store that cannot be opened', open: () => Promise.reject(new Error('locked')), reported: 1 },
  ])('opens the store at once and announces it once after the settings loaded, with $name', async ({ open, reported }) => {
    const opened = vi.fn(open);
    const { config, announced, reporter, startup } = start(opened);
    await settle();
    expect(opened).toHaveBeenCalledTimes(1);
    expect(announced).toEqual([]);
    config.next({});
    config.next({});
    await startup.done;
    await settle();
    expect(opened).toHaveBeenCalledTimes(1);
    expect(announced).toEqual(['DBInitialized']);
    expect(reporter.reportException).toHaveBeenCalledTimes(reported);
  });

  // The settings start loading before the root exists, and may be there before it; the store may take longer.
  it('announces the store only once it is open, when the settings were loaded before the root started', async () => {
    const config = new ReplaySubject<unknown>(1);
    config.next({});
    let finish: () => void = () => undefined;
    const opened = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    const { announced, startup } = start(opened, config);
    await settle();
    expect(announced).toEqual([]);
    finish();
    await startup.done;
    expect(opened).toHaveBeenCalledTimes(1);
    expect(announced).toEqual(['DBInitialized']);
  });

  it('keeps the web view from showing its own context menu', () => {
    const { target, startup } = start(async () => undefined);
    const menu = new Event('contextmenu', { cancelable: true });
    target.dispatchEvent(menu);
    expect(menu.defaultPrevented).toBe(true);
    startup.stop();
    const later = new Event('contextmenu', { cancelable: true });
    target.dispatchEvent(later);
    expect(later.defaultPrevented).toBe(false);
  });

  it('reports uncaught errors as not handled', () => {
    const reportException = vi.fn();
    TestBed.configureTestingModule({ providers: [GlobalErrorHandler, { provide: ErrorReporter, useValue: { reportException } }] });
    const error = new Error('boom');
    TestBed.inject(GlobalErrorHandler).handleError(error);
    expect(reportException).toHaveBeenCalledWith({ error, handled: false, source: 'GlobalErrorHandler' });
  });
});

describe('window buttons', () => {
  it('close fires close_window; the others act on the window, log and read the maximised state again', async () => {
    const commands: string[] = [];
    const fired: string[] = [];
    const debug: string[] = [];
    let maximized = false;
    const buttons = new AppButtons({
      windowCommand: async (command) => {
        commands.push(command);
        if (command === 'maximize') maximized = true;
        if (command === 'unmaximize') maximized = false;
        return command === 'is_maximized' ? maximized : null;
      },
      fire: (action) => fired.push(action),
      log: { debug: (message) => debug.push(message), warn: vi.fn() },
    });
    buttons.closeWindow();
    await buttons.maximizeWindow();
    expect(buttons.isMaximized()).toBe(true);
    await buttons.unmaximizeWindow();
    await buttons.minimizeWindow();
    expect(buttons.isMaximized()).toBe(false);
    expect(fired).toEqual(['close_window']);
    expect(commands.filter((c) => c !== 'is_maximized')).toEqual(['maximize', 'unmaximize', 'minimize']);
    expect(debug).toEqual(['maximize window', 'unmaximize window', 'minimize window']);
  });
});

describe('menu button', () => {
  const shortcut = (action: string) => `key of ${action}`;

  it.each([
    { profiles: [], expected: ['New Window'] },
    { profiles: ['bash', 'zsh'], expected: ['bash', 'zsh', '-', 'New Window'] },
    { profiles: Array.from({ length: 11 }, (_, i) => `p${i + 1}`), expected: [...Array.from({ length: 9 }, (_, i) => `p${i + 1}`), '-', 'New Window'] },
  ])('lists $profiles.length profiles', ({ profiles, expected }) => {
    const entries = windowMenuEntries(profiles, shortcut);
    expect(entries.map((e) => (e === 'separator' ? '-' : e.label))).toEqual(expected);
    const second = entries[1];
    if (profiles.length >= 2 && second !== 'separator') expect([second.action, second.shortcut]).toEqual(['open_shell_2', 'key of open_shell_2']);
  });

  it('fires New Window with its configured definition, and fails without one', () => {
    const item = windowMenuEntries([], shortcut)[0] as MenuItem;
    const defined = { actionName: 'new_window', args: ['x'] };
    expect(definitionFor(item, defined)).toBe(defined);
    expect(() => definitionFor(item, undefined)).toThrow('Action definition new_window not found.');
    expect(definitionFor({ ...item, action: 'open_shell_1', requiresDefinition: false }, undefined)).toEqual({ actionName: 'open_shell_1' });
  });
});

describe('workspace badges and the chooser', () => {
  const entry = (over: Partial<WorkspaceEntry>): WorkspaceEntry => ({
    id: 'WS1',
    name: 'Work',
    isDefault: false,
    isActive: false,
    isOpen: false,
    isDirty: false,
    autosaveFailed: false,
    ...over,
  });

  it.each([
    { name: 'plain', over: {}, restore: true, badge: { letter: 'W', color: 'var(--color-green)' } },
    {
      name: 'coloured and active',
      over: { color: 'blue', isActive: true },
      restore: true,
      badge: { letter: 'W', color: 'var(--color-blue)', marker: { icon: 'mdiCheck' } },
    },
    { name: 'an empty name', over: { name: '' }, restore: true, badge: { letter: '?', color: 'var(--color-green)' } },
    {
      name: 'a failed autosave',
      over: { autosaveFailed: true, isActive: true },
      restore: true,
      badge: { letter: 'W', color: 'var(--color-green)', marker: { icon: 'mdiAlert', color: 'var(--color-error)', tooltip: 'Work \u00b7 auto-save failed' } },
    },
    { name: 'a failed autosave without restore', over: { autosaveFailed: true }, restore: false, badge: { letter: 'W', color: 'var(--color-green)' } },
    {
      name: 'unsaved edits without restore',
      over: { isDirty: true, isActive: true },
      restore: false,
      badge: { letter: 'W', color: 'var(--color-green)', marker: { icon: 'mdiViewDashboardEdit' } },
    },
    { name: 'unsaved edits with restore', over: { isDirty: true }, restore: true, badge: { letter: 'W', color: 'var(--color-green)' } },
  ])('badge: $name', ({ over, restore, badge }) => {
    expect(workspaceBadge(entry(over), restore)).toEqual(badge);
  });

  it('lists the open and active workspaces first, then the others dimmed', () => {
    const items = chooserItems([entry({ id: 'D', isDefault: true }), entry({ id: 'A', isActive: true }), entry({ id: 'B' }), entry({ id: 'C', isOpen: true })]);
    expect(items.map((i) => (i === 'separator' ? '-' : `${i.entry.id}${i.dimmed ? '~' : ''}`))).toEqual(['A', 'C', '-', 'D~', 'B~']);
    expect(chooserItems([entry({ id: 'A', isActive: true })]).length).toBe(1);
  });
});

describe('drawn window buttons', () => {
  it.each([
    { platform: 'linux', buttons: ['Minimize', 'Maximize', 'Close'] },
    { platform: 'windows', buttons: ['Minimize', 'Maximize', 'Close'] },
    { platform: 'macos', buttons: [] },
  ])('on $platform', async ({ platform, buttons }) => {
    TestBed.configureTestingModule({
      providers: [
        { provide: PLATFORM, useValue: platform },
        {
          provide: AppButtonsService,
          useValue: new AppButtons({ windowCommand: async () => false, fire: () => undefined, log: { debug: () => undefined, warn: () => undefined } }),
        },
      ],
    });
    const fixture = TestBed.createComponent(WindowButtons);
    await fixture.whenStable();
    const labels = Array.from(fixture.nativeElement.querySelectorAll('button') as NodeListOf<HTMLButtonElement>).map((b) => b.getAttribute('aria-label'));
    expect(labels).toEqual(buttons);
  });
});

describe('the toast', () => {
  it('opens its target, except in the first 500 ms after it replaced another', async () => {
    vi.useFakeTimers();
    try {
      const toasts = new ToastChannel();
      TestBed.configureTestingModule({ providers: [{ provide: ToastChannel, useValue: toasts }] });
      const bus = TestBed.inject(AppBus);
      const opened: unknown[] = [];
      bus.listen('OpenNotificationTarget', (m) => opened.push(m.payload));
      const fixture = TestBed.createComponent(NotificationToast);
      const target = { workspaceId: 'W', tabId: 'T', terminalId: 'TE1' };
      toasts.show({ header: 'first', type: 'info', timestamp: 0 }, 5000);
      vi.advanceTimersByTime(500);
      toasts.show({ header: 'second', type: 'info', timestamp: 0, target }, 5000);
      await fixture.whenStable();
      const open = () => (fixture.nativeElement as HTMLElement).querySelector<HTMLButtonElement>('button.open')!;
      open().click();
      expect(opened).toEqual([]);
      vi.advanceTimersByTime(500);
      open().click();
      expect(opened).toEqual([target]);
      expect(toasts.toast()?.phase).toBe('closing');
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('confirmation through the shared dialogs', () => {
  it.each([
    { result: true, answer: 'Yes' },
    { result: false, answer: 'No' },
    { result: undefined, answer: undefined },
  ])('a dialog closed with $result answers $answer', async ({ result, answer }) => {
    const open = vi.fn(() => ({ result: Promise.resolve(result) }));
    const view = class {};
    const dialogs = sharedConfirmDialogs(async () => ({ dialogs: { open } as never, view }));
    const request = { title: 'Running Processes', message: 'm', buttons: ['Yes', 'No'], closable: false, width: '32rem', maxWidth: 'calc(100vw - 2rem)' };
    expect(await dialogs.confirm(request)).toBe(answer);
    expect(open).toHaveBeenCalledWith(
      view,
      expect.objectContaining({
        title: 'Running Processes',
        hasBackdrop: true,
        showCloseButton: false,
        closeOnBackdropClick: false,
        closeOnEscape: false,
        width: '32rem',
        data: { message: 'm', confirmLabel: 'Yes', cancelLabel: 'No' },
      }),
    );
  });

  it('answers with no choice when the dialogs cannot load', async () => {
    const dialogs = sharedConfirmDialogs(() => Promise.reject(new Error('chunk gone')));
    expect(await dialogs.confirm({ title: 'Close', message: 'm', buttons: ['Close', 'Cancel'], closable: true })).toBeUndefined();
  });
});
