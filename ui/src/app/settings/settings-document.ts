// The declarations of every setting and action, read from ui/schema at build time.
//
// ui/schema/settings.json and ui/schema/actions.json are the one place where settings and actions are
// declared: the core's default configuration text is generated from the same two files, so the schema that the
// page validates against and the defaults that the core serves cannot drift apart. This module only gives the
// two documents their types; the schema is built from them in config-schema.ts.

import actionsJson from '../../../schema/actions.json';
import settingsJson from '../../../schema/settings.json';

// One declared setting (a leaf) or a group of them.
export interface FieldDeclaration {
  key: string;
  type?: string;
  description?: string;
  title?: string;
  default?: unknown;
  required?: boolean;
  fill?: unknown;
  min?: number;
  max?: number;
  minLength?: number;
  minItems?: number;
  values?: string[];
  messages?: Record<string, string>;
  of?: TypeDeclaration;
  ref?: string;
  fields?: FieldDeclaration[];
  generatedFrom?: string;
  quoted?: boolean;
}

export interface TypeDeclaration {
  type: string;
  of?: TypeDeclaration;
  ref?: string;
  values?: string[];
  additive?: boolean;
  description?: string;
  defaultFrom?: string;
}

export interface SectionDeclaration {
  key: string;
  description: string;
  fields?: FieldDeclaration[];
  leaf?: TypeDeclaration;
  generatedFrom?: string;
  requiredWhenPresent?: string[];
  messages?: Record<string, string>;
  maxProfiles?: number;
}

export interface RecordDeclaration {
  fields: FieldDeclaration[];
  exactlyOneOf?: [string, string];
  messages?: Record<string, string>;
}

export interface NotificationEventDeclaration {
  id: string;
  label?: string;
  description: string;
  settings?: FieldDeclaration[];
}

// A source of notifications; each of its events gets a `notification.source.<source>.<event>` group.
export interface NotificationSource {
  id: string;
  title: string;
  events: NotificationEventDeclaration[];
}

export interface FeatureSettingsDeclaration {
  id: string;
  title: string;
  order: number;
  modeDescriptionSuffix?: string;
  settings?: FieldDeclaration[];
}

export interface SettingsDocument {
  defaultsHeader: string;
  defaultsOrder: string[];
  keybindHeader: string;
  removedKeys: string[];
  kinds: Record<string, Record<string, unknown>>;
  records: Record<string, RecordDeclaration>;
  sections: SectionDeclaration[];
  notificationSources: NotificationSource[];
  featureSettings: Record<string, FieldDeclaration>;
  features: FeatureSettingsDeclaration[];
}

export interface ActionDeclaration {
  name: string;
  label: string;
  description: string;
  key?: string;
  always?: boolean;
  performable?: boolean;
  // What the action cannot run without, given after a colon ("send_text:TEXT").
  argument?: string;
  each?: [number, number];
}

export interface FeatureActionDeclaration {
  name: string;
  feature: string;
  key: string;
  always?: boolean;
  performable?: boolean;
}

export interface ActionsDocument {
  actions: ActionDeclaration[];
  featureActions: { keys: FeatureActionDeclaration[]; listOrder: string[] };
}

export const settingsDocument = settingsJson as unknown as SettingsDocument;
export const actionsDocument = actionsJson as unknown as ActionsDocument;
