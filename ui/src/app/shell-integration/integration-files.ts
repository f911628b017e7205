// The shell-integration files of this version of the interface, as the host installs them below its integration
// root. The scripts' texts are a chunk of their own (integration-scripts.ts): the window needs them only once its
// settings load, so its first script does not carry them.

export const SHELL_INTEGRATION_VERSION = '1.3.1';

export interface IntegrationFile {
  relativePath: string;
  content: string;
}

// The shells that have integration files.
export type IntegrationShell = 'bash' | 'zsh' | 'pwsh';

// The files of several shells in one list: in the given order, the first file of a relative path taken and later
// ones of the same path dropped.
export function integrationFilesOf(lists: readonly (readonly IntegrationFile[])[]): IntegrationFile[] {
  const seen = new Set<string>();
  const files: IntegrationFile[] = [];
  for (const list of lists) {
    for (const file of list) {
      if (seen.has(file.relativePath)) continue;
      seen.add(file.relativePath);
      files.push(file);
    }
  }
  return files;
}

// The scripts' texts, loaded once per page.
export function loadIntegrationScripts(): Promise<Record<IntegrationShell, readonly IntegrationFile[]>> {
  return import('./integration-scripts').then((m) => m.INTEGRATION_SCRIPTS);
}
