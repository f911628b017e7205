// What a prompt-marker decoration shows: the segments of the active prompt profile, each a text or a field of the
// prompt's record (directory, user, machine, and for a finished command its return code and duration), with the
// styles the settings give it.

import { settingAt, SettingsTree } from '../core/settings';
import { drawColorReference } from '../themes/style-variables';

export interface PromptSegment {
  field?: string;
  text?: string;
  foreground?: string;
  background?: string;
  bold?: boolean;
  italic?: boolean;
  underline?: boolean;
  size?: number;
  when?: string;
  padding_left?: number;
  padding_right?: number;
  margin_left?: number;
  margin_right?: number;
  radius_left?: number;
  radius_right?: number;
  title?: string;
  format?: string;
  fallback?: string;
}

export type PromptRecord = Record<string, string | number | boolean | undefined>;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// The segments named by the active prompt profile's order, and its separator.
export function promptSegmentsOf(settings: SettingsTree): { segments: PromptSegment[]; separator?: string } {
  const profiles = settingAt(settings, 'prompt.profile');
  const active = String(settingAt(settings, 'prompt.active') ?? 'default');
  const defined = settingAt(settings, 'prompt.segment');
  const profile = isRecord(profiles) ? profiles[active] : undefined;
  if (!isRecord(profile) || !Array.isArray(profile['order'])) return { segments: [] };
  const segments = profile['order'].flatMap((name: unknown) => {
    const segment = isRecord(defined) ? defined[String(name)] : undefined;
    return isRecord(segment) ? [segment as PromptSegment] : [];
  });
  const separator = typeof profile['default_separator'] === 'string' ? profile['default_separator'] : undefined;
  return { segments, separator };
}

// Non-zero hours, minutes, seconds and milliseconds; more than two parts keep the first two after "~".
export function formatTimespan(ms: number): string {
  const total = Math.max(0, Math.round(ms));
  const units: [number, string][] = [
    [Math.floor(total / 3_600_000), 'h'],
    [Math.floor((total % 3_600_000) / 60_000), 'm'],
    [Math.floor((total % 60_000) / 1000), 's'],
    [total % 1000, 'ms'],
  ];
  const parts = units.filter(([value]) => value > 0).map(([value, unit]) => `${value}${unit}`);
  if (parts.length > 2) return `~ ${parts.slice(0, 2).join(' ')}`;
  return parts.join(' ');
}

function readValue(text: string): string | number | boolean {
  const value = text.trim();
  if (value === 'true') return true;
  if (value === 'false') return false;
  if (value !== '' && Number.isFinite(Number(value))) return Number(value);
  return value;
}

// "field==value" or "field!=value"; a missing field never matches.
export function conditionHolds(condition: string, record: PromptRecord): boolean {
  const match = /^\s*([^=!\s]+)\s*(==|!=)(.*)$/.exec(condition);
  if (!match) return false;
  const [, field, operator, raw] = match;
  const actual = record[field];
  if (actual === undefined) return false;
  const wanted = readValue(raw);
  const have = typeof actual === 'string' ? readValue(actual) : actual;
  const equal = have === wanted;
  return operator === '==' ? equal : !equal;
}

function formatted(value: string | number | boolean, format: string | undefined): string {
  switch (format) {
    case 'upper':
      return String(value).toUpperCase();
    case 'lower':
      return String(value).toLowerCase();
    case 'json':
      return JSON.stringify(value);
    case 'number': {
      const number = Number(value);
      return Number.isFinite(number) ? String(number) : String(value);
    }
    case 'timespan': {
      const number = Number(value);
      return Number.isFinite(number) ? formatTimespan(number) : '';
    }
    default:
      return String(value);
  }
}

// The text a segment shows for a record; empty when it shows nothing.
export function segmentText(segment: PromptSegment, record: PromptRecord): string {
  if (segment.when !== undefined && !conditionHolds(segment.when, record)) return '';
  if (segment.text !== undefined) return segment.text === '' ? ' ' : segment.text;
  if (segment.field === undefined) return '';
  const value = record[segment.field];
  if (value === undefined || value === '') return segment.fallback ?? '';
  return formatted(value, segment.format);
}

function px(value: number | undefined): string {
  return `${value ?? 0}px`;
}

// The elements of a prompt's segments with the separator between the shown ones; the label "VELTO" without any
// segment configured.
export function renderSegments(document: Document, segments: readonly PromptSegment[], separator: string | undefined, record: PromptRecord): HTMLElement[] {
  if (segments.length === 0) {
    const label = document.createElement('span');
    label.className = 'velto-marker-label';
    label.textContent = 'VELTO';
    return [label];
  }
  const elements: HTMLElement[] = [];
  segments.forEach((segment, index) => {
    const text = segmentText(segment, record);
    if (!text) return;
    if (elements.length > 0 && separator) {
      const gap = document.createElement('span');
      gap.className = 'velto-marker-separator';
      gap.textContent = separator;
      elements.push(gap);
    }
    const element = document.createElement('span');
    element.className = 'velto-marker-segment';
    element.textContent = text;
    const style = element.style;
    style.position = 'relative';
    style.zIndex = String(99 - index);
    if (segment.foreground) style.color = drawColorReference(segment.foreground);
    if (segment.background) style.background = drawColorReference(segment.background);
    if (segment.bold) style.fontWeight = '600';
    if (segment.italic) style.fontStyle = 'italic';
    if (segment.underline) style.textDecoration = 'underline';
    if (segment.size !== undefined) style.fontSize = px(segment.size);
    style.padding = `0 ${px(segment.padding_right)} 0 ${px(segment.padding_left)}`;
    style.margin = `0 ${px(segment.margin_right)} 0 ${px(segment.margin_left)}`;
    const left = px(segment.radius_left);
    const right = px(segment.radius_right);
    style.borderRadius = `${left} ${right} ${right} ${left}`;
    if (segment.title) element.title = segment.title;
    elements.push(element);
  });
  return elements;
}
