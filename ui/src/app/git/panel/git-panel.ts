// The git panel's side-menu hooks: opening starts the repository state, closing stops it, and while the panel
// has the focus Escape goes back and the arrows step. Apart from the panel's component, so that the window
// binds the hooks at its start without loading the panel, its diff editor and their dependencies.

import { inject, Injectable } from '@angular/core';
import { SideMenuLifecycle, SideMenuRuntime } from '../../features/feature-definition';
import { DiffSource } from '../diffs/git-diffs';
import { FileChange } from '../parsers/git-records';
import { GitOverview } from '../repository/git-overview';
import { GitRepository } from '../repository/git-repository';
import { ARROW_KEYS, handleArrow, takesArrow } from './git-arrow-keys';
import { GitView } from './git-view';

@Injectable({ providedIn: 'root' })
export class GitPanel {
  private readonly repository = inject(GitRepository);
  private readonly overview = inject(GitOverview);
  private readonly view = inject(GitView);
  // The files the detail shows, set by the panel while it is shown.
  detailFiles: () => FileChange[] = () => [];
  private runtime?: SideMenuRuntime;

  // Whether the side menu can show a component beside the panel.
  canShowBeside(): boolean {
    return this.runtime !== undefined;
  }

  showBeside(element: HTMLElement | undefined): void {
    this.runtime?.showBeside(element);
  }

  lifecycle(runtime: SideMenuRuntime): SideMenuLifecycle {
    this.runtime = runtime;
    return {
      onOpen: () => {
        this.repository.start();
        this.overview.start();
      },
      onClose: () => {
        this.repository.stop();
        this.overview.stop();
      },
      onFocus: () => {
        runtime.registerKeybindListener(['Escape'], () => {
          if (!this.view.back()) runtime.dismiss();
        });
        runtime.registerKeybindListener(
          ARROW_KEYS,
          (event) => this.arrow(event.key),
          (event) => takesArrow(event),
        );
      },
      onBlur: () => {
        if (this.view.compact()) this.view.closeDiff();
      },
    };
  }

  arrow(key: string): boolean {
    const selection = this.view.selection();
    return handleArrow<FileChange, DiffSource>(key, {
      view: this.view,
      files: () => this.detailFiles(),
      same: (source, file) => source.file.path === file.path,
      sourceOf: (file) => {
        if (selection.kind !== 'wip') {
          const diff = this.view.diff();
          return { kind: 'commit', file, sha: selection.sha, parent: diff?.kind === 'commit' ? diff.parent : undefined };
        }
        const status = this.repository.status();
        if (status.conflicted.includes(file)) return { kind: 'conflicted', file };
        if (status.staged.includes(file)) return { kind: 'staged', file };
        return { kind: 'unstaged', file };
      },
    });
  }
}
