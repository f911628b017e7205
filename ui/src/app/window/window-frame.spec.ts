import { describe, expect, it, vi } from 'vitest';
import { AppBus } from '../actions/app-bus';
import { settle } from '../testing/fake-core';
import { GlobalErrorHandler } from './global-error-handler';
import { definitionFor, MenuItem, windowMenuEntries } from './menu-button';
import { chooserItems } from './selected-workspace-header';
import { AppButtons } from './window-buttons';
import { RootStartup } from './window-root';
import { WorkspaceEntry } from './window-ports';
import { workspaceBadge } from './workspace-badge';
import { TestBed } from '@angular/core/testing';
import { ErrorReporter } from '../features/error-reporter';

describe('root start-up', () => {
  function start(openDatabase: () => Promise<void>) {
    const bus = new AppBus();
    const announced: string[] = [];
    bus.listen('DBInitialized', () => announced.push('DBInitialized'));
    const reporter = { reportException: vi.fn() };
    const target = new EventTarget();
    const startup = new RootStartup({ bus, openDatabase, reporter, target });
    return { bus, announced, reporter, target, startup };
  }

  it.each([
    { name: 'a store that opens', open: async () => undefined, reported: 0 },
    { name: 'a store that cannot be opened', open: () => Promise.reject(new Error('locked')), reported: 1 },
  ])('announces the store once after the settings loaded, with $name', async ({ open, reported }) => {
    const opened = vi.fn(open);
    const { bus, announced, reporter, startup } = start(opened);
    await settle();
    expect(opened).not.toHaveBeenCalled();
    expect(announced).toEqual([]);
    bus.publish({ type: 'ConfigLoaded' });
    bus.publish({ type: 'ConfigLoaded' });
    await startup.done;
    await settle();
    expect(opened).toHaveBeenCalledTimes(1);
    expect(announced).toEqual(['DBInitialized']);
    expect(reporter.reportException).toHaveBeenCalledTimes(reported);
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
    id: 'WS1', name: 'Work', isDefault: false, isActive: false, isOpen: false, isDirty: false, autosaveFailed: false, ...over,
  });

  it.each([
    { name: 'plain', over: {}, restore: true, badge: { letter: 'W', color: 'var(--color-green)' } },
    { name: 'coloured and active', over: { color: 'blue', isActive: true }, restore: true, badge: { letter: 'W', color: 'var(--color-blue)', marker: { icon: 'mdiCheck' } } },
    { name: 'an empty name', over: { name: '' }, restore: true, badge: { letter: '?', color: 'var(--color-green)' } },
    {
      name: 'a failed autosave', over: { autosaveFailed: true, isActive: true }, restore: true,
      badge: { letter: 'W', color: 'var(--color-green)', marker: { icon: 'mdiAlert', color: 'var(--color-error)', tooltip: 'Work \u00b7 auto-save failed' } },
    },
    { name: 'a failed autosave without restore', over: { autosaveFailed: true }, restore: false, badge: { letter: 'W', color: 'var(--color-green)' } },
    { name: 'unsaved edits without restore', over: { isDirty: true, isActive: true }, restore: false, badge: { letter: 'W', color: 'var(--color-green)', marker: { icon: 'mdiViewDashboardEdit' } } },
    { name: 'unsaved edits with restore', over: { isDirty: true }, restore: true, badge: { letter: 'W', color: 'var(--color-green)' } },
  ])('badge: $name', ({ over, restore, badge }) => {
    expect(workspaceBadge(entry(over), restore)).toEqual(badge);
  });

  it('lists the open and active workspaces first, then the others dimmed', () => {
    const items = chooserItems([
      entry({ id: 'D', isDefault: true }),
      entry({ id: 'A', isActive: true }),
      entry({ id: 'B' }),
      entry({ id: 'C', isOpen: true }),
    ]);
    expect(items.map((i) => (i === 'separator' ? '-' : `${i.entry.id}${i.dimmed ? '~' : ''}`))).toEqual(['A', 'C', '-', 'D~', 'B~']);
    expect(chooserItems([entry({ id: 'A', isActive: true })]).length).toBe(1);
  });
});
