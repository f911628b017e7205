// The rules of the git panel's small dialogs, apart from their views: when a prompt can be confirmed, the
// values it gives, the choices of the delete-branches dialog, and the texts of branches (kept reasons, ages).
//
// Pure functions; page thread.

export interface PromptField {
  key: string;
  label: string;
  placeholder?: string;
  value?: string;
  required?: boolean;
  browse?: () => Promise<string | undefined>;
}

export type PromptValues = Record<string, string>;

export function initialValues(fields: readonly PromptField[]): PromptValues {
  return Object.fromEntries(fields.map((field) => [field.key, field.value ?? '']));
}

export function trimmedValues(values: PromptValues): PromptValues {
  return Object.fromEntries(Object.entries(values).map(([key, value]) => [key, value.trim()]));
}

// Every required field has non-blank text and nothing runs.
export function canConfirm(fields: readonly PromptField[], values: PromptValues, running: boolean): boolean {
  return !running && fields.every((field) => !field.required || (values[field.key] ?? '').trim() !== '');
}

export interface DeleteItem {
  name: string;
  detail?: string;
  keptReason?: string;
}

export interface DeleteChoice {
  chosen: ReadonlySet<string>;
}

export function initialChoice(items: readonly DeleteItem[]): Set<string> {
  return new Set(items.filter((item) => !item.keptReason).map((item) => item.name));
}

export function choosable(items: readonly DeleteItem[]): DeleteItem[] {
  return items.filter((item) => !item.keptReason);
}

// The "All" box: on when every choosable item is chosen, indeterminate when some are.
export function allState(items: readonly DeleteItem[], chosen: ReadonlySet<string>): { checked: boolean; indeterminate: boolean; label: string } {
  const open = choosable(items);
  const count = open.filter((item) => chosen.has(item.name)).length;
  return { checked: open.length > 0 && count === open.length, indeterminate: count > 0 && count < open.length, label: `${count} / ${open.length}` };
}

export function deleteLabel(count: number): string {
  return `Delete ${count} ${count === 1 ? 'branch' : 'branches'}`;
}

export const REMOTE_DELETE_WARNING =
  'The remote branches are deleted for everyone. This may also delete the work of others who pushed to the same remote branches.';
export const REMOTE_DELETE_NONE = 'None to delete: no upstream, still tracked by another branch, or a default branch';

// A branch's age against the newest commit among all branches.
export function branchAge(lastCommitAt: number, newest: number): string {
  const days = Math.max(0, Math.floor((newest - lastCommitAt) / 86_400));
  if (days < 30) return `${days} d`;
  if (days < 365) return `${Math.floor(days / 30)} mo`;
  return `${Math.floor(days / 365)} y`;
}

export function folderName(path: string): string {
  const parts = path.replace(/[\\/]+$/, '').split(/[\\/]/);
  return parts[parts.length - 1] || path;
}

// The folder proposed for a new worktree: beside the repository, named after it and the label.
export function proposedWorktreeFolder(root: string, label: string): string {
  return `../${folderName(root)}-${label.replace(/[\\/\s]+/g, '-')}`;
}

// The repository name in a remote address: after the last slash, backslash or colon, without ".git".
export function repositoryNameOf(remote: string): string {
  const trimmed = remote.trim().replace(/[\\/]+$/, '');
  const last = trimmed.split(/[\\/:]/).pop() ?? '';
  return last.replace(/\.git$/, '');
}
