import { TestBed } from '@angular/core/testing';
import { BehaviorSubject, Subject } from 'rxjs';
import { afterEach, describe, expect, it } from 'vitest';
import { defaultKeybindLines } from '../actions/action-catalogue';
import { ActionEvent } from '../actions/action-event';
import { ActionHandlers } from '../actions/action-handlers';
import { AppBus } from '../core/app-bus';
import { KeybindService } from '../keybindings/keybind-service';
import { ConfirmDialog, DialogService } from '../shared/dialog';
import { ClipboardReadPrompt } from '../terminal/clipboard-read-prompt';
import { showCommandMenu } from '../terminal/command-blocks';
import { keybindContextOf } from './window-keybind-context';

// The default bindings against what the window shows: its dialogs and menus are the real ones, drawn into the
// page; the terminals are described by which one has the keyboard and which shows its alternate screen.
class KeyedWindow {
  readonly bus = new AppBus();
  readonly fired: string[] = [];
  readonly terminals = { focused: undefined as string | undefined, selected: undefined as string | undefined, alternate: new Set<string>() };
  readonly service: KeybindService;

  constructor() {
    const handlers = new ActionHandlers(this.bus);
    this.bus.listen<ActionEvent>('ActionFired', (event) => this.fired.push(event.payload));
    // Nothing is selected: copy does not perform, as in a terminal without a selection.
    handlers.handle('copy', () => false);
    for (const name of ['close_terminal', 'new_tab', 'clear_buffer', 'go_to_start_of_line', 'select_all', 'clear_line_to_end', 'clear_line_to_start']) {
      handlers.handle(name, () => true);
    }
    const terminals = this.terminals;
    this.service = new KeybindService({
      keybindLines$: new BehaviorSubject<readonly string[]>(defaultKeybindLines()),
      bus: this.bus,
      context: keybindContextOf(document, {
        focused: () => terminals.focused,
        selected: () => terminals.selected,
        isInAlternateScreen: (id) => terminals.alternate.has(id),
      }),
      layoutName: () => Promise.resolve('us'),
      platform: 'linux',
    });
  }

  // The action it fired, if any, and whether the key was kept from the terminal.
  press(code: string, mods = '', key = code.replace(/^Key/, '').toLowerCase()): { fired?: string; consumed: boolean } {
    const before = this.fired.length;
    let consumed = false;
    this.service.handleKeyDown({
      type: 'keydown',
      code,
      key,
      altKey: mods.includes('Alt'),
      ctrlKey: mods.includes('Ctrl'),
      metaKey: false,
      shiftKey: mods.includes('Shift'),
      getModifierState: () => false,
      target: document.body,
      preventDefault: () => (consumed = true),
      stopPropagation: () => undefined,
    });
    return { fired: this.fired[before], consumed };
  }
}

function openDialogService(): () => void {
  TestBed.configureTestingModule({});
  const ref = TestBed.inject(DialogService).open(ConfirmDialog, { data: { message: 'Discard?' } });
  return () => ref.close();
}

function openOwnPrompt(): () => void {
  const facts = new Subject<{ kind: string }>();
  const prompt = new ClipboardReadPrompt({ facts$: facts, answer: () => undefined });
  facts.next({ kind: 'clipboardReadRequested' });
  return () => prompt.dispose();
}

function openMenu(): () => void {
  const anchor = document.createElement('button');
  document.body.append(anchor);
  return showCommandMenu(anchor, [{ label: 'Copy', run: () => undefined }]);
}

describe('the keys while the window shows something over the terminals', () => {
  afterEach(() => {
    document.body.replaceChildren();
    TestBed.resetTestingModule();
  });

  const overlays: { name: string; open: () => () => void; ctrlW?: string; ctrlT?: string; ctrlAltC?: string }[] = [
    { name: 'nothing', open: () => () => undefined, ctrlW: 'close_terminal', ctrlT: 'new_tab', ctrlAltC: 'clear_buffer' },
    { name: 'a dialog of the dialog service', open: openDialogService },
    { name: 'a prompt that draws its own dialog', open: openOwnPrompt },
    // A menu holds back all but the `always` bindings.
    { name: 'a menu', open: openMenu, ctrlW: 'close_terminal', ctrlT: 'new_tab' },
  ];
  for (const c of overlays) {
    it(`with ${c.name} open`, async () => {
      const window = new KeyedWindow();
      await window.service.layoutReady;
      const close = c.open();
      expect(window.press('KeyW', 'Ctrl')).toEqual({ fired: c.ctrlW, consumed: c.ctrlW !== undefined });
      expect(window.press('KeyT', 'Ctrl')).toEqual({ fired: c.ctrlT, consumed: c.ctrlT !== undefined });
      expect(window.press('KeyC', 'Ctrl+Alt')).toEqual({ fired: c.ctrlAltC, consumed: c.ctrlAltC !== undefined });
      close();
      expect(window.press('KeyW', 'Ctrl')).toEqual({ fired: 'close_terminal', consumed: true });
    });
  }
});

describe('the keys of a full-screen program', () => {
  const states: { name: string; focused?: string; selected?: string; alternate: string[]; toProgram: boolean }[] = [
    { name: 'the focused, selected terminal in its alternate screen', focused: 'a', selected: 'a', alternate: ['a'], toProgram: true },
    { name: 'a terminal at its prompt', focused: 'a', selected: 'a', alternate: [], toProgram: false },
    { name: 'another terminal in its alternate screen', focused: 'a', selected: 'a', alternate: ['b'], toProgram: false },
    { name: 'a focused terminal that is not the selected one', focused: 'a', selected: 'b', alternate: ['a'], toProgram: false },
    { name: 'no terminal with the keyboard', selected: 'a', alternate: ['a'], toProgram: false },
  ];
  const keys: { name: string; code: string; mods: string; key?: string; bound: string }[] = [
    { name: 'Home', code: 'Home', mods: '', key: 'Home', bound: 'go_to_start_of_line' },
    { name: 'Ctrl+A', code: 'KeyA', mods: 'Ctrl', bound: 'select_all' },
    { name: 'Ctrl+K', code: 'KeyK', mods: 'Ctrl', bound: 'clear_line_to_end' },
    { name: 'Ctrl+L', code: 'KeyL', mods: 'Ctrl', bound: 'clear_line_to_start' },
  ];
  for (const state of states) {
    it(state.name, async () => {
      const window = new KeyedWindow();
      await window.service.layoutReady;
      Object.assign(window.terminals, { focused: state.focused, selected: state.selected, alternate: new Set(state.alternate) });
      for (const key of keys) {
        const outcome = window.press(key.code, key.mods, key.key);
        expect(outcome, key.name).toEqual(state.toProgram ? { fired: undefined, consumed: false } : { fired: key.bound, consumed: true });
      }
      // Copy is bound `always:performable`: it fires everywhere and, with nothing selected, leaves Ctrl+C to the
      // program; Ctrl+T is `always` and opens a tab even over a full-screen program.
      expect(window.press('KeyC', 'Ctrl')).toEqual({ fired: 'copy', consumed: false });
      expect(window.press('KeyT', 'Ctrl')).toEqual({ fired: 'new_tab', consumed: true });
    });
  }
});
