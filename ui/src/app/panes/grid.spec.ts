import { Component, input, provideZonelessChangeDetection, signal } from '@angular/core';
import { TestBed } from '@angular/core/testing';
import { describe, expect, it } from 'vitest';
import { GridList, Pane, PaneHeader } from './grid';
import { KeybindService } from '../keybindings/keybind-service';
import { GridListService } from './grid-list.service';
import { PaneSessionManager } from './pane-session-manager';
import { LeafData } from './split-tree';

// Stands in for the pane's header, which takes its height from the dock.
@Component({ selector: 'app-pane-header', template: '' })
class HeaderStub {
  readonly terminalId = input<string>();
  readonly host = input<string>();
}

describe('a pane', () => {
  it('mounts its terminal once, after its header is drawn, so that the shell starts at the size it keeps', async () => {
    const mounts: { terminalId?: string; headerDrawn: boolean }[] = [];
    const sessions = {
      mount: (leaf: LeafData, dock: HTMLElement) =>
        mounts.push({ terminalId: leaf.terminalId, headerDrawn: dock.previousElementSibling?.tagName === 'APP-PANE-HEADER' }),
    };
    TestBed.configureTestingModule({
      providers: [
        provideZonelessChangeDetection(),
        { provide: GridListService, useValue: { maximizedTerminalId: signal(undefined) } },
        { provide: PaneSessionManager, useValue: sessions },
      ],
    });
    TestBed.overrideComponent(Pane, { remove: { imports: [PaneHeader] }, add: { imports: [HeaderStub] } });
    const fixture = TestBed.createComponent(Pane);
    fixture.componentRef.setInput('leaf', { terminalId: 'TE1' });
    await fixture.whenStable();
    expect(mounts).toEqual([{ terminalId: 'TE1', headerDrawn: true }]);
    fixture.componentRef.setInput('leaf', { terminalId: 'TE1', isFocused: true });
    await fixture.whenStable();
    expect(mounts).toHaveLength(1);
  });
});

describe('a window without tabs', () => {
  it('shows its empty state only once its workspaces are restored, not while its tabs are still to come', async () => {
    const restored = signal(false);
    TestBed.configureTestingModule({
      providers: [
        provideZonelessChangeDetection(),
        { provide: GridListService, useValue: { grids: signal([]), activeTabId: signal(undefined), restored } },
        // The key labels beside the entries are not what this is about.
        { provide: KeybindService, useValue: null },
      ],
    });
    const fixture = TestBed.createComponent(GridList);
    await fixture.whenStable();
    const element = fixture.nativeElement as HTMLElement;
    expect(element.querySelector('app-empty')).toBeNull();
    restored.set(true);
    await fixture.whenStable();
    expect(element.querySelector('app-empty')?.textContent).toContain('New Tab');
  });
});
