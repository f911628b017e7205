import { TestBed } from '@angular/core/testing';
import { BehaviorSubject } from 'rxjs';
import { FAULT_REPORTER } from '../core/fault-reporter';
import { ProcessCommands } from '../core/services/process-commands';
import { PtyTransport, SpawnRequest } from '../core/services/pty-transport';
import { defaultSettings } from '../core/settings';
import { HistoryRecording } from '../history-recording/history-recording';
import { SettingsSource } from '../settings/settings-source';
import { OutputListener } from '../bridge/output-receiver';
import { TERMINAL_PLACE } from './clipboard-read-prompt';
import { DesktopAccess } from './desktop-access';
import { SessionHostOpener, SessionRegistry } from './session-registry';
import { FakePtyTransport, settle } from './testing/fake-pty-transport';
import { installWidgetDom } from './testing/dom';

const BASH = { shell_type: 'Bash' as const, path: '/bin/bash' };

// What the pane looked like when its shell was asked for.
interface AtSpawn {
  size: SpawnRequest['size'];
  widgetOpen: boolean;
  registered: boolean;
  historyStarted: boolean;
}

// A font that the canvas measures, as the web view's does: the size a widget will fit is then known before it opens.
class MeasuringCanvas {
  getContext() {
    return { font: '', measureText: () => ({ width: 8, fontBoundingBoxAscent: 12, fontBoundingBoxDescent: 4 }) };
  }
}

describe('SessionHostOpener', () => {
  beforeAll(installWidgetDom);

  let transport: FakePtyTransport;
  let atSpawn: AtSpawn[];
  let historyStarts: string[];
  let pane: HTMLElement;

  beforeEach(() => {
    atSpawn = [];
    historyStarts = [];
    pane = document.body.appendChild(document.createElement('div'));
    transport = new (class extends FakePtyTransport {
      override spawn(request: SpawnRequest, listener: OutputListener) {
        atSpawn.push({
          size: request.size,
          widgetOpen: pane.querySelector('.xterm') !== null,
          registered: TestBed.inject(SessionRegistry).get(request.terminalId) !== undefined,
          historyStarted: historyStarts.includes(request.terminalId),
        });
        return super.spawn(request, listener);
      }
    })();
    // As the window's own transport: the call goes out as the session asks for it.
    transport.registersAtOnce = true;
    TestBed.configureTestingModule({
      providers: [
        { provide: PtyTransport, useValue: transport },
        { provide: ProcessCommands, useValue: {} },
        { provide: SettingsSource, useValue: { current: defaultSettings(), changes$: new BehaviorSubject(defaultSettings()) } },
        { provide: FAULT_REPORTER, useValue: { report: () => undefined, warn: () => undefined } },
        { provide: DesktopAccess, useValue: { readText: async () => '', writeText: async () => undefined } },
        {
          provide: HistoryRecording,
          useValue: { recorderFor: () => undefined, start: (terminalId: string) => historyStarts.push(terminalId), forget: () => undefined },
        },
        { provide: TERMINAL_PLACE, useValue: () => undefined },
      ],
    });
  });

  afterEach(() => {
    vi.unstubAllGlobals();
    pane.remove();
  });

  it('asks for a new shell of a pane in view at the size its widget opens at, before the rest of the pane is made', async () => {
    vi.stubGlobal('OffscreenCanvas', MeasuringCanvas);
    const opener = TestBed.inject(SessionHostOpener);
    const host = opener.open('t1', { kind: 'spawn', profile: BASH }, pane, 'linux');
    expect(atSpawn).toEqual([{ size: expect.anything(), widgetOpen: false, registered: false, historyStarted: false }]);
    // All of it is there by the time the shell's output can come, in a later task.
    expect(pane.querySelector('.xterm')).not.toBeNull();
    expect(TestBed.inject(SessionRegistry).get('t1')?.host).toBe(host);
    expect(historyStarts).toEqual(['t1']);
    const terminal = host.renderer.terminal;
    expect(atSpawn[0].size).toEqual({ cols: terminal.cols, rows: terminal.rows });
    transport.lastStream.resolve({ shellProcessId: 9 });
    transport.lastStream.frame({ seq: 0, data: new TextEncoder().encode('$ ') });
    await settle();
    expect(terminal.buffer.active.getLine(0)!.translateToString(true)).toBe('$ ');
    expect(transport.commands()).not.toContain('pty_resize');
    opener.close('t1', true);
  });

  it('opens the widget first where the size it will fit cannot be known', () => {
    vi.stubGlobal('OffscreenCanvas', undefined);
    TestBed.inject(SessionHostOpener).open('t1', { kind: 'spawn', profile: BASH }, pane, 'linux');
    expect(atSpawn).toEqual([{ size: expect.anything(), widgetOpen: true, registered: false, historyStarted: false }]);
    TestBed.inject(SessionHostOpener).close('t1', true);
  });
});
