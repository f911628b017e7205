// The handlers that read one terminal beyond its plain output, registered with its widget in a fixed order:
// titles, attention and progress, full-screen programs, search, links, the clipboard, typed input, and with
// shell integration the reports and prompt markers, the input line and its editor. They all end with the
// terminal's host.
//
// Page thread; made by the SessionHost when its terminal starts.

import { IDisposable, Terminal } from '@xterm/xterm';
import { FaultReporter } from '../core/fault-reporter';
import { settingAt, SettingsTree } from '../core/settings';
import { LineEditorSupport } from '../shell-integration/shell-support';
import { ClipboardAccess, ClipboardHandler } from './clipboard-handler';
import { commandMenuItems, findMarkerLineByCommandId, showCommandMenu } from './command-blocks';
import { CommandLineBuffer, CommandLineObserver } from './command-line-buffer';
import { CommandLineEditor, InputWriter } from './command-line-editor';
import { ComposerService } from './composer';
import { fullScreenReporter, registerFullScreenDetector, registerNotificationSequences, registerTitles } from './escape-sequences';
import { LinkHandler } from './link-handler';
import { PromptMarkerDecorations } from './prompt-decorations';
import { PromptMarkerRegistry } from './prompt-markers';
import { SearchHandler, SearchResult } from './search-handler';
import type { SearchAddonSource } from './late-search-addon';
import { TerminalMachine } from './terminal-machine';
import { CommandEntry, TerminalModel } from './terminal-model';

export const INTEGRATION_REPORT_OSC = 733;
const COPY_ON_SELECT_DELAY_MS = 150;

export interface DesktopLinks {
  readonly localHostName: string;
  readonly home: string | undefined;
  openUrl(url: string): Promise<void>;
  openPath(path: string): Promise<void>;
}

export interface SemanticsEnvironment {
  terminal: Terminal;
  search: SearchAddonSource;
  machine: TerminalMachine;
  model: TerminalModel;
  markers: PromptMarkerRegistry;
  settings: () => SettingsTree;
  reporter: FaultReporter;
  clipboard: ClipboardAccess;
  desktop?: DesktopLinks;
  isRemote: boolean;
  isMac: boolean;
  terminalId: () => string | undefined;
  integration: boolean;
  lineEditor?: LineEditorSupport;
  // Writes to the shell as typed input.
  write(text: string): void;
  executeLineEditorAction(name: string, payload?: unknown): void;
  scrollToBottom(): void;
  restoreCursorColor(): void;
  // The pane's element while the widget is attached, and a refit after its padding changed.
  paneElement(): HTMLElement | undefined;
  refit(): void;
  openCommandMenu?: (entry: CommandEntry, anchor: HTMLElement) => void;
}

export class TerminalSemantics {
  readonly clipboard: ClipboardHandler;
  readonly searchHandler: SearchHandler;
  readonly links: LinkHandler;
  readonly writer: InputWriter;
  readonly buffer: CommandLineBuffer;
  readonly composer: ComposerService;
  editor?: CommandLineEditor;
  private observer?: CommandLineObserver;
  private decorations?: PromptMarkerDecorations;
  private readonly disposables: IDisposable[] = [];

  constructor(private readonly env: SemanticsEnvironment) {
    const { terminal, model } = env;
    this.buffer = new CommandLineBuffer(terminal, env.markers);
    this.writer = new InputWriter({
      model,
      lineEditor: env.lineEditor,
      write: (text) => env.write(text),
      executeLineEditorAction: (name, payload) => env.executeLineEditorAction(name, payload),
      scrollToBottom: () => this.scrollOnInput(),
    });
    this.clipboard = new ClipboardHandler({
      terminal,
      model,
      clipboard: env.clipboard,
      settings: env.settings,
      writeToPty: (text) => env.write(text),
      replaceInput: (text, cursorIndex) => this.replaceInput(text, cursorIndex, false),
      selectedInputRange: () => (env.integration ? this.buffer.selectedInputRange(model.state.input.maxCursorIndex) : undefined),
    });
    this.searchHandler = new SearchHandler(terminal, env.search, {
      terminalId: env.terminalId,
      settings: env.settings,
      publish: (result: SearchResult) => model.report({ kind: 'searchResult', result }),
    });
    this.links = new LinkHandler({
      terminal,
      model,
      isMac: env.isMac,
      isRemote: env.isRemote,
      localHostName: () => env.desktop?.localHostName ?? 'localhost',
      home: () => {
        const home = env.desktop?.home;
        if (!home) return undefined;
        try {
          return model.pathAdapter?.normalize(home);
        } catch {
          return undefined;
        }
      },
      copy: (text) => env.clipboard.writeText(text),
      openUrl: (url) => env.desktop?.openUrl(url) ?? Promise.resolve(),
      openPath: (path) => env.desktop?.openPath(path) ?? Promise.resolve(),
      writeToPty: (text) => env.write(text),
    });
    this.composer = new ComposerService({
      isCommandRunning: () => model.state.isCommandRunning,
      replaceInput: (text, cursorIndex, execute) => this.replaceInput(text, cursorIndex, execute),
      focusTerminal: () => terminal.focus(),
      geometry: () => this.composerGeometry(),
    });
  }

  start(): void {
    const { terminal, model, machine } = this.env;
    this.disposables.push(
      ...registerTitles(terminal, model),
      ...registerNotificationSequences(terminal, model, machine),
      ...registerFullScreenDetector(terminal, (active) => {
        fullScreenReporter(model, machine)(active);
        this.applyPadding(active);
      }),
    );
    this.links.start();
    this.clipboard.start();
    // Every key typed into the widget clears the unread-notification mark; Escape there also hides the composer.
    // The widget tells of the key before it sends it to the shell: the mark, which the whole window hears of, is
    // cleared in a later task (one at a time), so that the key press ends, and the shell's echo is drawn, without
    // waiting for it. Without a mark no task is asked for: most keys find none.
    let clearing: ReturnType<typeof setTimeout> | undefined;
    this.disposables.push(
      terminal.onKey(({ domEvent }) => {
        if (model.state.hasUnreadNotification)
          clearing ??= setTimeout(() => {
            clearing = undefined;
            model.clearUnreadNotification();
          }, 0);
        if (domEvent.key === 'Escape') this.composer.hide();
      }),
      { dispose: () => clearing !== undefined && clearTimeout(clearing) },
    );
    // A selection becomes the primary selection at once (one made with the pointer when the button is let go:
    // a later selection in another program must not be taken back by a timer); one made with the pointer is
    // also copied once it stops changing, when the settings ask for it.
    let copyTimer: ReturnType<typeof setTimeout> | undefined;
    this.disposables.push(
      terminal.onSelectionChange(() => {
        if (copyTimer !== undefined) clearTimeout(copyTimer);
        if (!machine.selectionByPointer()) {
          void this.clipboard.selectionToPrimary();
          return;
        }
        copyTimer = setTimeout(() => void this.clipboard.copyOnSelect(), COPY_ON_SELECT_DELAY_MS);
      }),
      { dispose: () => copyTimer !== undefined && clearTimeout(copyTimer) },
    );
    if (this.env.integration) this.startIntegration();
    const facts = model.facts$.subscribe((fact) => {
      if (fact.kind === 'composerRequested') this.composer.open(fact.text, fact.cursorIndex);
    });
    this.disposables.push({ dispose: () => facts.unsubscribe() });
  }

  // Drops the expected cursor, writes the text and scrolls to the bottom.
  writeRaw(text: string): void {
    this.writer.writeRaw(text);
    this.scrollOnInput();
  }

  replaceInput(text: string, cursorIndex: number, execute: boolean): boolean {
    if (this.editor) return this.editor.replaceInput(text, cursorIndex, execute);
    return this.writer.replaceInput(text, cursorIndex, execute);
  }

  // The terminal's selection copied without prompt-marker lines.
  copy(): Promise<void> {
    return this.clipboard.copy();
  }

  async cut(): Promise<void> {
    if (this.editor) await this.editor.cut();
    else await this.clipboard.copy();
  }

  dispose(): void {
    this.composer.hide();
    this.composer.dispose();
    this.observer?.dispose();
    this.editor?.dispose();
    this.decorations?.dispose();
    this.links.dispose();
    this.clipboard.dispose();
    this.searchHandler.dispose();
    this.disposables.splice(0).forEach((disposable) => disposable.dispose());
  }

  private startIntegration(): void {
    const { terminal, model, markers } = this.env;
    markers.setTerminal(terminal);
    this.disposables.push(
      terminal.parser.registerOscHandler(INTEGRATION_REPORT_OSC, (payload) => {
        const outcome = model.handleOsc733(payload);
        if (outcome === 'prompt' || outcome === 'ignored') {
          markers.expectMarker();
          this.env.restoreCursorColor();
        }
        return true;
      }),
      terminal.onResize(() => markers.resync()),
    );
    this.observer = new CommandLineObserver(terminal, this.buffer, markers, model, this.env.reporter);
    this.observer.start();
    this.editor = new CommandLineEditor({
      terminal,
      buffer: this.buffer,
      model,
      writer: this.writer,
      lineEditor: this.env.lineEditor,
      copy: (text) => this.env.clipboard.writeText(text),
    });
    this.editor.start();
    this.decorations = new PromptMarkerDecorations(terminal, markers, model, {
      settings: this.env.settings,
      openCommandMenu: (entry, anchor) => this.openCommandMenu(entry, anchor),
    });
    this.decorations.start();
  }

  // The command menu of one prompt's command beside `anchor` (its decoration, or the pane header).
  openCommandMenu(entry: CommandEntry, anchor: HTMLElement): void {
    if (this.env.openCommandMenu) {
      this.env.openCommandMenu(entry, anchor);
      return;
    }
    const terminal = this.env.terminal;
    const items = commandMenuItems(
      {
        terminal,
        copy: (text) => void this.env.clipboard.writeText(text).catch(() => undefined),
        filterBlock: (range) => this.env.model.report({ kind: 'filterBlockRequested', range }),
      },
      entry.command,
      () => this.env.markers.lineOf(entry.id) ?? findMarkerLineByCommandId(terminal.buffer.active, entry.id),
    );
    showCommandMenu(anchor, items);
  }

  private scrollOnInput(): void {
    if (settingAt(this.env.settings(), 'scrollbar.scroll_on_user_input') !== false) this.env.scrollToBottom();
  }

  private applyPadding(fullScreen: boolean): void {
    if (settingAt(this.env.settings(), 'padding.remove_on_full_screen_app') !== true) return;
    const element = this.env.paneElement();
    if (!element) return;
    if (fullScreen) {
      element.style.setProperty('--padding-xterm', '0');
      element.style.setProperty('--padding', '0');
      element.style.background = this.env.terminal.options.theme?.background ?? '';
    } else {
      element.style.removeProperty('--padding-xterm');
      element.style.removeProperty('--padding');
      element.style.background = '';
    }
    this.env.model.report({ kind: 'paddingChanged', removed: fullScreen });
    this.env.refit();
  }

  private composerGeometry() {
    const element = this.env.paneElement();
    const terminal = this.env.terminal;
    if (!element || typeof window === 'undefined') return undefined;
    const box = element.getBoundingClientRect();
    const rows = Math.max(1, terminal.rows);
    const cellHeight = box.height / rows || undefined;
    const cursorRow = terminal.buffer.active.cursorY;
    return {
      window: { width: window.innerWidth, height: window.innerHeight },
      coveredRight: 0,
      pane: { left: box.left },
      cursorRowTop: box.top + cursorRow * (cellHeight ?? 18),
      cellHeight,
    };
  }
}
