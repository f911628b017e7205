import { TestBed } from '@angular/core/testing';
import { describe, expect, it } from 'vitest';
import { CommandRow, HeaderProgress, TerminalHeader, commandRowOf } from './terminal-header';

describe('the command row of the pane header', () => {
  it('names the command with its duration and exit code, as far as known', () => {
    const cases: [string, Parameters<typeof commandRowOf>[0], CommandRow | undefined][] = [
      ['no command out of view', undefined, undefined],
      ['a blank command', { command: '  ', duration: 5 }, undefined],
      ['still running', { command: 'make' }, { command: 'make', details: [] }],
      ['ended', { command: 'make -j5 ', duration: 83_000, returnCode: 2 }, { command: 'make -j5', details: ['1m 23s', 'exit 2'] }],
      ['ended well', { command: 'ls', duration: 12, returnCode: 0 }, { command: 'ls', details: ['12ms', 'exit 0'] }],
    ];
    for (const [name, entry, row] of cases) expect(commandRowOf(entry), name).toEqual(row);
  });
});

describe('app-terminal-header', () => {
  const render = (inputs: { progress?: HeaderProgress; progressEnabled?: boolean; command?: CommandRow; unread?: boolean }) => {
    const fixture = TestBed.createComponent(TerminalHeader);
    for (const [key, value] of Object.entries(inputs)) fixture.componentRef.setInput(key, value);
    fixture.detectChanges();
    return fixture;
  };

  it('shows the progress bar only while a program reports progress and the setting allows it', () => {
    const busy: HeaderProgress = { state: 'default', value: 40 };
    expect(render({ progress: busy }).nativeElement.querySelector('app-progress-bar')).not.toBeNull();
    expect(render({ progress: busy, progressEnabled: false }).nativeElement.querySelector('app-progress-bar')).toBeNull();
    expect(render({ progress: { state: 'hidden', value: 0 } }).nativeElement.querySelector('app-progress-bar')).toBeNull();
  });

  it('writes the command in bold joined by bullets, and its button opens the menu beside itself', () => {
    const fixture = render({ command: { command: 'make', details: ['2s', 'exit 1'] } });
    const element: HTMLElement = fixture.nativeElement;
    expect(element.querySelector('b.command')?.textContent).toBe('make');
    expect(element.querySelector('.command-row')?.textContent?.replace(/\s+/g, ' ').trim()).toBe('make • 2s • exit 1');
    const anchors: HTMLElement[] = [];
    fixture.componentInstance.openMenu.subscribe((anchor) => anchors.push(anchor));
    const button = element.querySelector<HTMLButtonElement>('button[aria-label="Open command menu"]')!;
    button.click();
    expect(anchors).toEqual([button]);
    expect(render({}).nativeElement.querySelector('.command-row')?.textContent.replace(/[ \n]/g, '')).toBe('\u00a0');
  });

  it('rings the bell only while a notification is unread', () => {
    expect(render({}).nativeElement.querySelector('button[aria-label="Open notifications"]')).toBeNull();
    const fixture = render({ unread: true });
    let opened = 0;
    fixture.componentInstance.openNotifications.subscribe(() => opened++);
    fixture.nativeElement.querySelector('button[aria-label="Open notifications"]').click();
    expect(opened).toBe(1);
  });
});
