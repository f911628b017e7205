// The file lists of the git panel as paths or as a tree: folders built from the paths and sorted by name, a
// folder with no files and a single subfolder merged into one row ("a/b"), files after the subfolders.

import { FileChange } from '../parsers/git-records';

export type FileRow =
  | { kind: 'folder'; path: string; name: string; depth: number; open: boolean; files: FileChange[] }
  | { kind: 'file'; file: FileChange; name: string; folder: string; depth: number };

interface Folder {
  name: string;
  path: string;
  folders: Map<string, Folder>;
  files: FileChange[];
}

function compareNames(a: string, b: string): number {
  return a.localeCompare(b, undefined, { numeric: true, sensitivity: 'base' });
}

export function splitPath(path: string): { folder: string; name: string } {
  const at = path.lastIndexOf('/');
  return at < 0 ? { folder: '', name: path } : { folder: path.slice(0, at), name: path.slice(at + 1) };
}

function allFiles(folder: Folder): FileChange[] {
  return [...folder.files, ...[...folder.folders.values()].flatMap(allFiles)];
}

export function pathRows(files: readonly FileChange[]): FileRow[] {
  return files.map((file) => ({ kind: 'file', file, ...splitPath(file.path), depth: 0 }));
}

export function treeRows(files: readonly FileChange[], closed: ReadonlySet<string>): FileRow[] {
  const root: Folder = { name: '', path: '', folders: new Map(), files: [] };
  for (const file of files) {
    const parts = file.path.split('/');
    let folder = root;
    for (const part of parts.slice(0, -1)) {
      const path = folder.path ? `${folder.path}/${part}` : part;
      let next = folder.folders.get(part);
      if (!next) folder.folders.set(part, (next = { name: part, path, folders: new Map(), files: [] }));
      folder = next;
    }
    folder.files.push(file);
  }
  const rows: FileRow[] = [];
  const walk = (folder: Folder, depth: number) => {
    for (const child of [...folder.folders.values()].sort((a, b) => compareNames(a.name, b.name))) {
      let shown = child;
      let name = child.name;
      while (shown.files.length === 0 && shown.folders.size === 1) {
        shown = [...shown.folders.values()][0];
        name = `${name}/${shown.name}`;
      }
      const open = !closed.has(shown.path);
      rows.push({ kind: 'folder', path: shown.path, name, depth, open, files: allFiles(shown) });
      if (open) walk(shown, depth + 1);
    }
    for (const file of [...folder.files].sort((a, b) => compareNames(a.path, b.path))) {
      rows.push({ kind: 'file', file, ...splitPath(file.path), depth });
    }
  };
  walk(root, 0);
  return rows;
}

export function statusIcon(file: FileChange): { icon: string; css: string } {
  if (file.isDirectory) return { icon: 'folder', css: 'folder' };
  switch (file.status) {
    case 'A':
    case '?':
      return { icon: '+', css: 'added' };
    case 'D':
      return { icon: '−', css: 'deleted' };
    case 'U':
      return { icon: '!', css: 'conflicted' };
    default:
      return { icon: '✎', css: 'modified' };
  }
}

export function fileTooltip(file: FileChange): string {
  return file.oldPath ? `${file.oldPath} → ${file.path}` : file.path;
}
