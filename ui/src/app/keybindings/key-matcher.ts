// Matching key presses against the bound key sequences, chords included.
//
// The binding table is rebuilt from the `keybind` lines of each configuration: the last line for an action with
// the same arguments wins, and sequences are held later lines first, so where one press completes several
// sequences the later line's wins. A pending chord has no time limit; any press that continues nothing clears it.

import { ActionDefinition, actionEvent, ActionEvent } from '../actions/action-event';
import { definitionOf, joinKeyString, parseKeybindLine } from './keybind-line';

export interface BoundSequence {
  steps: string[];
  definition: ActionDefinition;
}

export interface BindingTable {
  sequences: BoundSequence[];
  // Per action name: its definition and shortcut from its last line.
  actions: Map<string, { definition: ActionDefinition; shortcut: string }>;
}

export function buildBindingTable(lines: readonly string[]): BindingTable {
  const sequences: BoundSequence[] = [];
  const actions = new Map<string, { definition: ActionDefinition; shortcut: string }>();
  const identities = new Set<string>();
  for (let at = lines.length - 1; at >= 0; at--) {
    const binding = parseKeybindLine(lines[at]);
    if (!binding) continue;
    const identity = [binding.actionName, ...binding.args].join(':');
    if (identities.has(identity)) continue;
    identities.add(identity);
    const definition = definitionOf(binding);
    if (!actions.has(binding.actionName)) actions.set(binding.actionName, { definition, shortcut: binding.shortcut });
    sequences.push({ steps: binding.steps, definition });
  }
  return { sequences, actions };
}

// What the matcher needs of a key press.
export interface KeyPress {
  code: string;
  key: string;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  getModifierState?(key: string): boolean;
}

// The held modifiers, sorted, and the layout's name of the physical key (else the reported key value).
// AltGr characters come with Ctrl and Alt held: they do not fire Ctrl+Alt bindings.
export function keyString(press: KeyPress, mapping: ReadonlyMap<string, string> | undefined): string {
  const altGraph = press.getModifierState?.('AltGraph') === true && press.ctrlKey && press.altKey;
  const modifiers: string[] = [];
  if (press.altKey && !altGraph) modifiers.push('Alt');
  if (press.ctrlKey && !altGraph) modifiers.push('Ctrl');
  if (press.metaKey) modifiers.push('Meta');
  if (press.shiftKey) modifiers.push('Shift');
  return joinKeyString(modifiers, mapping?.get(press.code) ?? press.key);
}

interface Partial {
  sequence: BoundSequence;
  matched: number;
}

export class KeyMatcher {
  private table: BindingTable = { sequences: [], actions: new Map() };
  // The sequences by their first step, in the table's order: every key typed into a terminal passes here
  // before it reaches the shell, and most start nothing.
  private byFirstStep = new Map<string, BoundSequence[]>();
  private partials: Partial[] = [];
  private mapping?: ReadonlyMap<string, string>;

  setBindings(table: BindingTable): void {
    this.table = table;
    this.byFirstStep = new Map();
    for (const sequence of table.sequences) {
      const first = sequence.steps[0];
      if (first === undefined) continue;
      const starting = this.byFirstStep.get(first);
      if (starting) starting.push(sequence);
      else this.byFirstStep.set(first, [sequence]);
    }
    this.partials = [];
  }

  setLayout(mapping: ReadonlyMap<string, string> | undefined): void {
    this.mapping = mapping;
  }

  get bindings(): BindingTable {
    return this.table;
  }

  get pending(): boolean {
    return this.partials.length > 0;
  }

  keyStringOf(press: KeyPress): string {
    return keyString(press, this.mapping);
  }

  // Advances the pending chords with a key-down; a completed sequence is returned as its action event.
  press(press: KeyPress): ActionEvent | undefined {
    const key = this.keyStringOf(press);
    const next: Partial[] = [];
    for (const partial of this.partials) {
      if (partial.sequence.steps[partial.matched] === key) next.push({ sequence: partial.sequence, matched: partial.matched + 1 });
    }
    for (const sequence of this.byFirstStep.get(key) ?? []) next.push({ sequence, matched: 1 });
    const done = next.find((partial) => partial.matched === partial.sequence.steps.length);
    if (done) {
      this.partials = [];
      return { ...actionEvent(done.sequence.definition), key: done.sequence.steps.join('>') };
    }
    this.partials = next;
    return undefined;
  }
}
