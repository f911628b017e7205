import { BehaviorSubject } from 'rxjs';
import { defaultKeybindLines } from '../actions/action-catalogue';
import { ActionEvent } from '../actions/action-event';
import { ActionHandlers } from '../actions/action-handlers';
import { AppBus } from '../core/app-bus';
import { normalizeCombo, parseKeybindLine } from './keybind-line';
import { keybindingLabel } from './keybinding-label';
import { isEditingKey, KeybindContext, KeybindService, KeyEventLike } from './keybind-service';
import { chooseLayout, KEYBOARD_LAYOUTS } from './keyboard-layouts';

interface Press {
  code: string;
  key?: string;
  mods?: string;
  target?: EventTarget | null;
  altGraph?: boolean;
}

interface SentKey extends KeyEventLike {
  consumed: boolean;
}

function keyEvent({ code, key, mods = '', target = null, altGraph = false }: Press): SentKey {
  const event: SentKey = {
    type: 'keydown',
    code,
    key: key ?? code.replace(/^Key/, '').toLowerCase(),
    altKey: mods.includes('Alt'),
    ctrlKey: mods.includes('Ctrl'),
    metaKey: mods.includes('Meta'),
    shiftKey: mods.includes('Shift'),
    getModifierState: (name) => name === 'AltGraph' && altGraph,
    target,
    consumed: false,
    preventDefault: () => (event.consumed = true),
    stopPropagation: () => undefined,
  };
  return event;
}

const CTRL: Press = { code: 'ControlLeft', key: 'Control', mods: 'Ctrl' };

class Window {
  readonly bus = new AppBus();
  readonly handlers = new ActionHandlers(this.bus);
  readonly fired: string[] = [];
  readonly context = { dialog: false, fullScreen: false, reads: 0 };
  readonly lines: BehaviorSubject<readonly string[]>;
  readonly service: KeybindService;

  constructor(lines: string[], layout: string | null | Error = 'us', results: Record<string, boolean> = {}) {
    this.lines = new BehaviorSubject<readonly string[]>(lines);
    this.bus.listen<ActionEvent>('ActionFired', (event) => {
      this.fired.push([event.payload, ...(event.args ?? [])].join(':'));
    });
    for (const name of ['copy', 'new_tab', 'close_window', 'clear_buffer', 'send_text', 'undo', 'open_command_palette', 'clear_line_to_end']) {
      this.handlers.handle(name, () => results[name] ?? true);
    }
    const context: KeybindContext = {
      isDialogOpen: () => {
        this.context.reads++;
        return this.context.dialog;
      },
      isMenuOpen: () => false,
      isFullScreenAppFocused: () => this.context.fullScreen,
    };
    this.service = new KeybindService({
      keybindLines$: this.lines,
      bus: this.bus,
      context,
      layoutName: () => (layout instanceof Error ? Promise.reject(layout) : Promise.resolve(layout)),
      platform: 'linux',
    });
  }

  press(press: Press): SentKey {
    const event = keyEvent(press);
    this.service.handleKeyDown(event);
    return event;
  }
}

describe('keybind lines', () => {
  const cases: { line: string; steps?: string[]; action?: string; args?: string[]; always?: boolean }[] = [
    { line: 'Ctrl+Shift+Alt+W=close_window', steps: ['Alt+Ctrl+Shift+W'], action: 'close_window' },
    { line: 'cmd+opt+control+shift+k=x', steps: ['Alt+Ctrl+Meta+Shift+k'], action: 'x' },
    { line: 'always:performable:Ctrl+C=copy', steps: ['Ctrl+C'], action: 'copy', always: true },
    { line: 'Ctrl+K>Ctrl+C=copy', steps: ['Ctrl+K', 'Ctrl+C'], action: 'copy' },
    { line: 'always:Ctrl+Shift+1=send_text:ls -la\\r', steps: ['Ctrl+Shift+1'], action: 'send_text', args: ['ls -la\\r'], always: true },
    { line: 'Ctrl+J=send_text:a:b', steps: ['Ctrl+J'], action: 'send_text', args: ['a', 'b'] },
    { line: 'nonsense' },
    { line: '=new_tab' },
    { line: 'Ctrl+T=' },
  ];
  for (const c of cases) {
    it(c.line, () => {
      const parsed = parseKeybindLine(c.line);
      if (!c.action) {
        expect(parsed).toBeUndefined();
        return;
      }
      expect(parsed).toMatchObject({ steps: c.steps, actionName: c.action, args: c.args ?? [] });
      expect(parsed?.trigger?.always ?? false).toBe(c.always ?? false);
    });
  }

  it('keeps the key name as written', () => expect(normalizeCombo(' shift + ctrl + t ')).toBe('Ctrl+Shift+t'));
});

describe('KeybindService', () => {
  it('fires whatever order the modifiers are written in', () => {
    const window = new Window(['Ctrl+Shift+Alt+W=close_window']);
    expect(window.press({ code: 'KeyW', mods: 'Ctrl+Shift+Alt' }).consumed).toBe(true);
    expect(window.fired).toEqual(['close_window']);
  });

  it('compares key names with case: "t" is not the layout\'s "T"', () => {
    const window = new Window(['ctrl+t=new_tab']);
    expect(window.press({ code: 'KeyT', mods: 'Ctrl' }).consumed).toBe(false);
    expect(window.fired).toEqual([]);
  });

  it('follows the printed label on a German keyboard', async () => {
    const window = new Window(['Ctrl+Z=undo'], 'de(nodeadkeys)');
    await window.service.layoutReady;
    window.press({ code: 'KeyZ', key: 'y', mods: 'Ctrl' });
    expect(window.fired).toEqual([]);
    window.press({ code: 'KeyY', key: 'z', mods: 'Ctrl' });
    expect(window.fired).toEqual(['undo']);
  });

  it('uses the default layout when detection fails', async () => {
    const window = new Window(['Ctrl+Z=undo'], new Error('no layout source'));
    await window.service.layoutReady;
    window.press({ code: 'KeyZ', mods: 'Ctrl' });
    expect(window.fired).toEqual(['undo']);
  });

  it('lets the later line of an action win and keeps lines with other arguments', () => {
    const window = new Window(['Ctrl+C=copy', 'Ctrl+Insert=copy', 'Ctrl+1=send_text:a', 'Ctrl+2=send_text:b']);
    window.press({ code: 'KeyC', mods: 'Ctrl' });
    window.press({ code: 'Insert', key: 'Insert', mods: 'Ctrl' });
    window.press({ code: 'Digit1', key: '1', mods: 'Ctrl' });
    window.press({ code: 'Digit2', key: '2', mods: 'Ctrl' });
    expect(window.fired).toEqual(['copy', 'send_text:a', 'send_text:b']);
    expect(window.service.getKeybinding('copy')).toBe('Ctrl+Insert');
  });

  it('fires a chord while Ctrl stays held, and a new press of Ctrl cancels it', () => {
    const window = new Window(['Ctrl+K>Ctrl+C=copy']);
    window.press(CTRL);
    window.press({ code: 'KeyK', mods: 'Ctrl' });
    window.press({ code: 'KeyC', mods: 'Ctrl' });
    expect(window.fired).toEqual(['copy']);
    window.press({ code: 'KeyK', mods: 'Ctrl' });
    window.press(CTRL);
    window.press({ code: 'KeyC', mods: 'Ctrl' });
    expect(window.fired).toEqual(['copy']);
  });

  it('fires a single key at once where it also starts a chord of another line', () => {
    const window = new Window(['Ctrl+K=clear_line_to_end', 'Ctrl+K>Ctrl+C=copy']);
    window.press({ code: 'KeyK', mods: 'Ctrl' });
    window.press({ code: 'KeyC', mods: 'Ctrl' });
    expect(window.fired).toEqual(['clear_line_to_end']);
  });

  it('lets a full-screen program have the keys unless the binding is always', () => {
    const window = new Window(['always:performable:Ctrl+C=copy', 'Ctrl+Alt+C=clear_buffer'], 'us', { copy: false });
    window.context.fullScreen = true;
    expect(window.press({ code: 'KeyC', mods: 'Ctrl' }).consumed).toBe(false);
    expect(window.fired).toEqual(['copy']);
    expect(window.press({ code: 'KeyC', mods: 'Ctrl+Alt' }).consumed).toBe(false);
    expect(window.fired).toEqual(['copy']);
  });

  const consumption: { name: string; line: string; performed: boolean; consumed: boolean }[] = [
    { name: 'a plain binding', line: 'Ctrl+J=clear_buffer', performed: false, consumed: true },
    { name: 'performable, performed', line: 'performable:Ctrl+J=clear_buffer', performed: true, consumed: true },
    { name: 'performable, not performed', line: 'performable:Ctrl+J=clear_buffer', performed: false, consumed: false },
    { name: 'unconsumed', line: 'unconsumed:Ctrl+J=clear_buffer', performed: true, consumed: false },
    { name: 'broadcast, which never performs', line: 'broadcast:Ctrl+J=clear_buffer', performed: true, consumed: true },
  ];
  for (const c of consumption) {
    it(`consumes the key: ${c.name}`, () => {
      const window = new Window([c.line], 'us', { clear_buffer: c.performed });
      expect(window.press({ code: 'KeyJ', mods: 'Ctrl' }).consumed).toBe(c.consumed);
    });
  }

  it('leaves editing keys to a text field but not the others', () => {
    const window = new Window(defaultKeybindLines());
    const field = document.createElement('input');
    expect(window.press({ code: 'KeyA', mods: 'Ctrl', target: field }).consumed).toBe(false);
    expect(window.press({ code: 'KeyP', mods: 'Ctrl', target: field }).consumed).toBe(true);
    expect(window.fired).toEqual(['open_command_palette']);
    const terminalInput = document.createElement('textarea');
    terminalInput.className = 'xterm-helper-textarea';
    window.press({ code: 'KeyC', mods: 'Ctrl', target: terminalInput });
    expect(window.fired).toEqual(['open_command_palette', 'copy']);
  });

  // Finding an open dialog searches the whole page; a key typed into the terminal must not wait for that.
  it('looks for an open dialog only when a binding or a panel could take the key', () => {
    const window = new Window(defaultKeybindLines());
    window.service.registerListener(
      'feature.git',
      ['Enter'],
      () => undefined,
      () => false,
    );
    const terminalInput = document.createElement('textarea');
    terminalInput.className = 'xterm-helper-textarea';
    for (const press of [{ code: 'KeyX' }, { code: 'KeyX', mods: 'Shift', key: 'X' }, { code: 'Backspace', key: 'Backspace' }]) {
      expect(window.press({ ...press, target: terminalInput }).consumed).toBe(false);
    }
    expect(window.context.reads).toBe(0);
    window.context.dialog = true;
    expect(window.press({ code: 'Enter', key: 'Enter', target: terminalInput }).consumed).toBe(false);
    expect(window.press({ code: 'KeyP', mods: 'Ctrl', target: terminalInput }).consumed).toBe(false);
    expect(window.context.reads).toBe(2);
    expect(window.fired).toEqual([]);
  });

  it('does not fire Ctrl+Alt bindings for AltGr characters', () => {
    const window = new Window(['Ctrl+Alt+Q=clear_buffer']);
    window.press({ code: 'KeyQ', key: '@', mods: 'Ctrl+Alt', altGraph: true });
    expect(window.fired).toEqual([]);
  });

  it('gives a focused panel first chance at its keys', () => {
    const window = new Window(['Enter=clear_buffer']);
    const got: string[] = [];
    window.service.registerListener('feature.git', ['Enter'], () => got.push('git'));
    window.service.registerListener(
      'feature.search',
      ['Enter'],
      () => got.push('search'),
      () => false,
    );
    expect(window.press({ code: 'Enter', key: 'Enter' }).consumed).toBe(true);
    expect(got).toEqual([]);
    window.service.unregisterListener('feature.search');
    window.press({ code: 'Enter', key: 'Enter' });
    expect(got).toEqual(['git']);
    window.context.dialog = true;
    window.press({ code: 'Enter', key: 'Enter' });
    expect(got).toEqual(['git']);
  });
});

describe('editing keys of a text field', () => {
  const cases: { mods: string; key: string; editing: boolean }[] = [
    { mods: '', key: 'a', editing: true },
    { mods: 'Shift', key: 'A', editing: true },
    { mods: 'Ctrl', key: 'ArrowLeft', editing: true },
    { mods: 'Ctrl', key: 'z', editing: true },
    { mods: 'Ctrl+Shift', key: 'z', editing: false },
    { mods: 'Ctrl', key: 't', editing: false },
    { mods: 'Alt', key: 'Backspace', editing: true },
    { mods: 'Ctrl+Alt', key: 'ArrowLeft', editing: false },
  ];
  for (const c of cases) {
    it(`${c.mods}+${c.key}`, () => expect(isEditingKey(keyEvent({ code: '', key: c.key, mods: c.mods }), 'linux')).toBe(c.editing));
  }
});

describe('keyboard layouts', () => {
  it('name all 136 keys in every entry', () => {
    for (const entries of Object.values(KEYBOARD_LAYOUTS)) {
      for (const entry of entries) expect(entry.mapping.size).toBe(136);
      expect(entries.filter((entry) => entry.isDefault)).toHaveLength(1);
    }
    expect(KEYBOARD_LAYOUTS.windows).toHaveLength(20);
    expect(KEYBOARD_LAYOUTS.macos).toHaveLength(15);
  });

  const cases: { name: string | null; code: string; key: string }[] = [
    { name: 'us', code: 'KeyY', key: 'Y' },
    { name: 'de', code: 'KeyY', key: 'Z' },
    { name: 'de(nodeadkeys)', code: 'Minus', key: '\u00df' },
    { name: 'fr', code: 'KeyQ', key: 'A' },
    { name: 'us(dvorak)', code: 'KeyS', key: 'O' },
    { name: 'xx', code: 'ArrowUp', key: 'Up' },
    { name: null, code: 'NumpadEnter', key: 'Enter' },
  ];
  for (const c of cases) {
    it(`${c.name}: ${c.code}`, () => expect(chooseLayout(KEYBOARD_LAYOUTS.linux, c.name).mapping.get(c.code)).toBe(c.key));
  }

  it('fails without a default entry', () => {
    expect(() => chooseLayout([], 'us')).toThrow('No default keyboard layout configured.');
  });
});

describe('key labels', () => {
  const cases: { shortcut: string; linux: string; macos: string; windows: string }[] = [
    { shortcut: 'Shift+Alt+Meta+Ctrl+T', linux: 'Ctrl+Alt+Shift+Super+T', macos: '\u2303 \u2325 \u21e7 \u2318 T', windows: 'Ctrl+Alt+Shift+Win+T' },
    { shortcut: 'cmd+,', linux: 'Super+,', macos: '\u2318 ,', windows: 'Win+,' },
  ];
  for (const c of cases) {
    it(c.shortcut, () => {
      expect(keybindingLabel(c.shortcut, 'linux')).toBe(c.linux);
      expect(keybindingLabel(c.shortcut, 'macos')).toBe(c.macos);
      expect(keybindingLabel(c.shortcut, 'windows')).toBe(c.windows);
    });
  }
  it('is empty without a binding', () => expect(keybindingLabel(undefined, 'linux')).toBe(''));
});
