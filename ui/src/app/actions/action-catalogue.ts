// The fixed catalogue of core actions and the features' panel actions, from ui/schema/actions.json.
//
// The same declarations give the core its action table and the default keybind lines, so the names, labels and
// default keys here are the ones the command line and the defaults text know.

import { actionsDocument, ActionDeclaration, settingsDocument } from '../settings/settings-document';

export interface CatalogueEntry {
  name: string;
  label: string;
  description: string;
  // The default keybind line without "keybind = ", or none.
  defaultLine?: string;
}

export interface FeatureActionEntry {
  name: string;
  // The settings id of the feature that owns the panel (the key under `feature.`).
  featureKey: string;
  description: string;
  defaultLine: string;
}

function expand(rows: readonly ActionDeclaration[]): ActionDeclaration[] {
  const out: ActionDeclaration[] = [];
  for (const row of rows) {
    if (!row.each) {
      out.push(row);
      continue;
    }
    const [first, last] = row.each;
    for (let n = first; n <= last; n++) {
      const fill = (text: string | undefined) => text?.replace(/\{n\}/g, String(n));
      out.push({ ...row, name: fill(row.name)!, label: fill(row.label)!, description: fill(row.description)!, key: fill(row.key) });
    }
  }
  return out;
}

function lineOf(row: { key?: string; name: string; always?: boolean; performable?: boolean }): string | undefined {
  if (!row.key) return undefined;
  return `${row.always ? 'always:' : ''}${row.performable ? 'performable:' : ''}${row.key}=${row.name}`;
}

export const CORE_ACTIONS: readonly CatalogueEntry[] = expand(actionsDocument.actions).map((row) => ({
  name: row.name,
  label: row.label,
  description: row.description,
  defaultLine: lineOf(row),
}));

const featureTitles = new Map(settingsDocument.features.map((feature) => [feature.id, feature.title]));

export const FEATURE_ACTIONS: readonly FeatureActionEntry[] = actionsDocument.featureActions.keys.map((row) => ({
  name: row.name,
  featureKey: row.feature,
  description: `Open the ${featureTitles.get(row.feature) ?? row.feature} panel`,
  defaultLine: lineOf(row)!,
}));

const coreByName = new Map(CORE_ACTIONS.map((entry) => [entry.name, entry]));

export function isCoreAction(name: string): boolean {
  return coreByName.has(name);
}

export function catalogueEntry(name: string): CatalogueEntry | undefined {
  return coreByName.get(name);
}

// The catalogue label, else the name with spaces for underscores.
export function actionLabel(name: string): string {
  return coreByName.get(name)?.label ?? name.replace(/_/g, ' ');
}

// The default keybind lines in the order of the defaults text: core actions, then the feature actions.
export function defaultKeybindLines(): string[] {
  return [...CORE_ACTIONS.flatMap((entry) => (entry.defaultLine ? [entry.defaultLine] : [])), ...FEATURE_ACTIONS.map((entry) => entry.defaultLine)];
}
