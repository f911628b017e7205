// A command's block in the buffer: the lines after its prompt-marker line up to the next marker line, its output
// text and its line range, and the command menu that the marker decoration opens.

import { IBuffer, Terminal } from '@xterm/xterm';
import { lineText, markerIdAt } from './prompt-markers';
import { BlockRange } from './terminal-model';

// The marker line of a prompt id, searching the buffer from its end.
export function findMarkerLineByCommandId(buffer: IBuffer, id: string): number {
  for (let line = buffer.length - 1; line >= 0; line--) {
    if (markerIdAt(buffer, line) === id) return line;
  }
  return -1;
}

function nextMarkerLine(buffer: IBuffer, after: number): number {
  for (let line = after + 1; line < buffer.length; line++) {
    if (markerIdAt(buffer, line) !== undefined) return line;
  }
  return -1;
}

// The output of the block after a marker line: its lines joined, trimmed at the end.
export function commandOutput(buffer: IBuffer, markerLine: number): string {
  if (markerLine < 0) return '';
  const end = nextMarkerLine(buffer, markerLine);
  const last = end < 0 ? buffer.length : end;
  const lines: string[] = [];
  for (let line = markerLine + 1; line < last; line++) lines.push(lineText(buffer, line));
  return lines.join('\n').replace(/\s+$/, '');
}

// 1-based: from the line after the input line to the next marker line; {1, 0} when the marker is unknown.
export function blockRange(buffer: IBuffer, markerLine: number): BlockRange {
  if (markerLine < 0) return { beginBufferLine: 1, endBufferLine: 0 };
  const end = nextMarkerLine(buffer, markerLine);
  return { beginBufferLine: markerLine + 2, endBufferLine: end < 0 ? buffer.length : end };
}

export interface CommandMenuItem {
  label?: string;
  separator?: boolean;
  disabled?: boolean;
  run?: () => void;
}

export interface CommandMenuEnvironment {
  terminal: Terminal;
  copy(text: string): void;
  filterBlock(range: BlockRange): void;
}

// The command menu of a prompt: copying, scrolling to the block's ends and searching within it.
export function commandMenuItems(env: CommandMenuEnvironment, command: string | undefined, markerLine: () => number): CommandMenuItem[] {
  const buffer = () => env.terminal.buffer.active;
  const output = () => commandOutput(buffer(), markerLine());
  const blank = !command?.trim();
  return [
    { label: 'Copy Command', disabled: blank, run: () => env.copy(command ?? '') },
    { label: 'Copy Output', disabled: blank || !output(), run: () => env.copy(output()) },
    { separator: true },
    { label: 'Scroll to Top', run: () => env.terminal.scrollToLine(Math.max(0, markerLine())) },
    {
      label: 'Scroll to Bottom',
      run: () => {
        const end = nextMarkerLine(buffer(), markerLine());
        const line = (end < 0 ? buffer().length : end) - 1;
        env.terminal.scrollToLine(Math.max(0, line - env.terminal.rows + 1));
      },
    },
    { separator: true },
    { label: 'Filter Block', run: () => env.filterBlock(blockRange(buffer(), markerLine())) },
  ];
}

// A small menu beside its anchor; it closes when an item is chosen, on a press elsewhere and on Escape.
export function showCommandMenu(anchor: HTMLElement, items: readonly CommandMenuItem[]): () => void {
  const document = anchor.ownerDocument;
  const menu = document.createElement('div');
  menu.className = 'velto-command-menu';
  menu.setAttribute('role', 'menu');
  const box = anchor.getBoundingClientRect();
  menu.style.cssText = `position:fixed;z-index:60;left:${box.left}px;top:${box.bottom + 2}px;display:flex;flex-direction:column;min-width:160px;padding:4px 0;background:var(--background-color,#1b1d22);border:1px solid var(--border-color,#444);border-radius:6px`;
  const close = () => {
    menu.remove();
    document.removeEventListener('pointerdown', outside, true);
    document.removeEventListener('keydown', escape, true);
  };
  const outside = (event: Event) => {
    if (!(event.target instanceof Node) || !menu.contains(event.target)) close();
  };
  const escape = (event: KeyboardEvent) => {
    if (event.key === 'Escape') close();
  };
  for (const item of items) {
    if (item.separator) {
      const rule = document.createElement('hr');
      rule.style.cssText = 'width:100%;margin:4px 0;border:0;border-top:1px solid var(--border-color,#444)';
      menu.append(rule);
      continue;
    }
    const button = document.createElement('button');
    button.type = 'button';
    button.setAttribute('role', 'menuitem');
    button.textContent = item.label ?? '';
    button.disabled = item.disabled === true;
    button.style.cssText = 'text-align:left;padding:4px 12px;background:none;border:0;color:inherit;font:inherit';
    button.addEventListener('click', () => {
      close();
      item.run?.();
    });
    menu.append(button);
  }
  document.body.append(menu);
  document.addEventListener('pointerdown', outside, true);
  document.addEventListener('keydown', escape, true);
  return close;
}
