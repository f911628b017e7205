// `GitActions` turns the git panel's clicks into operations: it builds the context menus, asks before work is
// lost, collects names in prompt dialogs and runs the flows of several steps. Every flow takes the place of
// the moment when it starts and keeps it to the end.
//
// Page thread; one per window.

import { inject, Injectable } from '@angular/core';
import { ContextMenuItem, ContextMenuOverlayService, OpenMenu } from '../../shared/context-menu';
import { DesktopAccess } from '../../terminal/desktop-access';
import { GitDiffs } from '../diffs/git-diffs';
import { buildPartialPatch, Hunk, Patch } from '../diffs/unified-diff';
import { FileChange, LocalBranch, Refs, RemoteBranch, Stash, Tag, Worktree } from '../parsers/git-records';
import { GitPlace, GitRepository } from '../repository/git-repository';
import { GitOverview } from '../repository/git-overview';
import type { RefLabel } from '../repository/git-state';
import { NOTICE_SINK } from '../../core/notices';
import { TerminalNavigation } from '../../window/terminal-services';
import { commitMessage, GitCommitDraft } from './git-commit-draft';
import { branchAge, folderName, proposedWorktreeFolder, repositoryNameOf } from './git-dialog-forms';
import { GitDialogs } from './git-dialogs';
import { commitFileMenu, commitItems, item, SEPARATOR, stashMenu, tidyMenu, workingFileMenu } from './git-menus';
import { ConflictSide as ConflictTake, GitOperations, PullMode } from '../operations/git-operations';

export type FileGroup = 'conflicted' | 'staged' | 'unstaged' | 'untracked';

export function discardHunkMessage(lines: number): string {
  return `Discard the changes in ${lines === 0 ? 'this hunk' : `these ${lines} lines`}? They are not recoverable.`;
}

export function markersLeftMessage(paths: readonly string[]): string {
  return paths.length === 1
    ? `${paths[0]} still contains conflict markers. Mark it resolved anyway?`
    : `${paths.length} files still contain conflict markers. Mark them resolved anyway?`;
}

export function unmergedMessage(names: readonly string[], head: string | undefined, extra: string): string {
  const several = names.length > 1;
  return `${names.join(', ')}${several ? ' have' : ' has'} commits that are neither in ${head ?? 'HEAD'} nor in ${several ? 'their' : 'its'} upstream. ${extra} Commits no other branch has are lost.`;
}

export function isDefaultBranch(name: string, defaults: readonly string[]): boolean {
  return defaults.includes(name) || name === 'main' || name === 'master';
}

// Why a branch cannot be chosen for deletion.
export function keptReason(branch: LocalBranch, head: string | undefined, defaults: readonly string[]): string | undefined {
  if (branch.name === head) return 'checked out';
  if (branch.worktree) return `in worktree ${folderName(branch.worktree)}`;
  if (isDefaultBranch(branch.name, defaults)) return 'default branch';
  return undefined;
}

// The remote branches that go with the chosen local branches: every local branch that tracks one is chosen
// (at least one does), and it is no default branch.
export function remotesGoingWith(refs: Refs, chosen: readonly string[]): RemoteBranch[] {
  return refs.remoteBranches.filter((remote) => {
    const trackers = refs.branches.filter((branch) => branch.upstream === remote.name);
    return trackers.length > 0 && trackers.every((branch) => chosen.includes(branch.name)) && !isDefaultBranch(remote.shortName, refs.defaultBranches);
  });
}

export function groupByRemote(branches: readonly RemoteBranch[]): Map<string, RemoteBranch[]> {
  const groups = new Map<string, RemoteBranch[]>();
  for (const branch of branches) groups.set(branch.remote, [...(groups.get(branch.remote) ?? []), branch]);
  return groups;
}

@Injectable({ providedIn: 'root' })
export class GitActions {
  private readonly repository = inject(GitRepository);
  private readonly dialogs = inject(GitDialogs);
  private readonly diffs = inject(GitDiffs);
  private readonly menus = inject(ContextMenuOverlayService);
  private readonly desktop = inject(DesktopAccess);
  private readonly draft = inject(GitCommitDraft);
  private readonly overview = inject(GitOverview);
  private readonly navigation = inject(TerminalNavigation);
  private readonly notices = inject(NOTICE_SINK);

  private readonly ops = inject(GitOperations);

  private place(): GitPlace | null {
    return this.repository.here();
  }

  openMenu(event: MouseEvent, items: readonly ContextMenuItem[]): void {
    event.preventDefault();
    event.stopPropagation();
    const tidy = tidyMenu(items);
    if (tidy.length) this.openedMenu = this.menus.open(event, { items: tidy });
  }

  closeMenus(): void {
    this.openedMenu?.close();
    this.openedMenu = undefined;
  }

  private openedMenu?: OpenMenu;

  async copy(text: string): Promise<void> {
    await navigator.clipboard?.writeText(text).catch(() => undefined);
  }

  // Only on this machine: the root, a slash and the path, with the desktop's opener.
  openFile(place: GitPlace | null, path: string): void {
    if (!place?.root || place.isRemote) return;
    void this.desktop.openPath(`${place.root}/${path}`).catch(() => undefined);
  }

  // Files of the working tree.

  async stageFiles(paths: readonly string[]): Promise<void> {
    const place = this.place();
    if (place && paths.length) await this.ops.at(place).stage(paths);
  }

  async unstageFiles(paths: readonly string[]): Promise<void> {
    const place = this.place();
    if (place && paths.length) await this.ops.at(place).unstage(paths);
  }

  async stageAll(): Promise<void> {
    const place = this.place();
    if (place) await this.ops.at(place).stageAll();
  }

  async unstageAll(): Promise<void> {
    const place = this.place();
    if (place) await this.ops.at(place).unstageAll();
  }

  async discardFile(file: FileChange, untracked: boolean): Promise<void> {
    const place = this.place();
    if (!place) return;
    const question = untracked ? [`Delete the untracked file ${file.path}?`, 'Delete'] : [`Discard the changes to ${file.path}?`, 'Discard'];
    if (!(await this.dialogs.confirm(question[0], question[1]))) return;
    await this.ops.at(place).discard(untracked ? [] : [file.path], untracked ? [file.path] : []);
  }

  async discardAllUnstaged(): Promise<void> {
    const place = this.place();
    if (!place) return;
    if (!(await this.dialogs.confirm('Discard all unstaged changes and delete all untracked files?', 'Discard all'))) return;
    const status = this.repository.status();
    await this.ops.at(place).discard(
      status.unstaged.length ? ['.'] : [],
      status.untracked.map((file) => file.path),
    );
  }

  // Stage, unstage or discard a hunk or its chosen lines (all lines when none is chosen).
  async applyHunk(command: 'stage' | 'unstage' | 'discard', patch: Patch, hunk: Hunk, lines: ReadonlySet<number>): Promise<void> {
    const place = this.place();
    if (!place) return;
    const reverse = command !== 'stage';
    const text = buildPartialPatch(patch, hunk, lines, { reverse });
    if (!text) return;
    if (command === 'discard' && !(await this.dialogs.confirm(discardHunkMessage(lines.size), 'Discard'))) return;
    await this.ops.at(place).applyPatch(text, { toIndex: command !== 'discard', reverse });
  }

  // Conflicts.

  async takeSide(path: string, side: 'ours' | 'theirs' | 'base'): Promise<void> {
    const place = this.place();
    if (!place) return;
    const stages = await this.diffs.readStages(place, path);
    const stage = side === 'base' ? 1 : side === 'ours' ? 2 : 3;
    if (Object.keys(stages).length && !stages[stage]) {
      const name = side === 'ours' ? 'current' : 'incoming';
      if (!(await this.dialogs.confirm(`The ${name} side deleted ${path}. Delete the file and drop the other side's changes?`, 'Delete File'))) return;
    }
    await this.ops.at(place).takeConflictSide(path, side as ConflictTake, stages);
  }

  async resolveWithText(path: string, text: string): Promise<void> {
    const place = this.place();
    if (place) await this.ops.at(place).resolveWithText(path, text);
  }

  async markResolved(paths: readonly string[]): Promise<void> {
    const place = this.place();
    if (!place || !paths.length) return;
    const left = await this.diffs.filesWithMarkers(place, paths);
    if (!place.isShown()) return;
    if (left.length && !(await this.dialogs.confirm(markersLeftMessage(left), 'Mark Resolved', 'plain'))) return;
    await this.ops.at(place).markResolved(paths);
  }

  workingFileMenu(event: MouseEvent, file: FileChange, group: FileGroup): void {
    const place = this.place();
    this.openMenu(
      event,
      workingFileMenu(
        { group, deleted: file.status === 'D', remote: place?.isRemote ?? true },
        {
          takeOurs: () => void this.takeSide(file.path, 'ours'),
          takeTheirs: () => void this.takeSide(file.path, 'theirs'),
          markResolved: () => void this.markResolved([file.path]),
          stage: () => void this.stageFiles([file.path]),
          unstage: () => void this.unstageFiles([file.path]),
          discard: () => void this.discardFile(file, group === 'untracked'),
          open: () => this.openFile(place, file.path),
          copyPath: () => void this.copy(file.path),
        },
      ),
    );
  }

  commitFileMenu(event: MouseEvent, file: FileChange, sha: string): void {
    const place = this.place();
    this.openMenu(
      event,
      commitFileMenu(
        { deleted: file.status === 'D', remote: place?.isRemote ?? true },
        {
          restore: () => void this.restoreFile(sha, file.path),
          open: () => this.openFile(place, file.path),
          copyPath: () => void this.copy(file.path),
        },
      ),
    );
  }

  async restoreFile(sha: string, path: string): Promise<void> {
    const place = this.place();
    if (!place) return;
    if (!(await this.dialogs.confirm(`Replace ${path} in the working tree with its version from ${sha.slice(0, 7)}?`, 'Restore'))) return;
    await this.ops.at(place).restoreFile(sha, path);
  }

  // Commit, stash, pull and push.

  async commit(): Promise<boolean> {
    const place = this.place();
    const ops = this.ops;
    if (!place) return false;
    const draft = this.draft.text();
    const outcome = this.draft.amending()
      ? await ops.at(place).amend(draft.summary.trim(), draft.description.trim())
      : await ops.at(place).commit(draft.summary.trim(), draft.description.trim());
    if (outcome !== 'ok') return false;
    this.draft.useUp(place.key);
    return place.isShown();
  }

  commitMessageText(): string {
    return commitMessage(this.draft.text());
  }

  stashName(): string {
    return this.draft.amending() ? '' : this.draft.summary().trim();
  }

  async stash(): Promise<void> {
    const place = this.place();
    if (!place) return;
    const name = this.stashName();
    const outcome = await this.ops.at(place).stash(name);
    if (outcome === 'ok' && name) this.draft.useUp(place.key);
  }

  async popLatestStash(): Promise<void> {
    const place = this.place();
    const latest = this.repository.stashes()[0];
    if (place && latest) await this.ops.at(place).popStash(latest.ref);
  }

  async pull(mode: PullMode): Promise<void> {
    const place = this.place();
    if (place) await this.ops.at(place).pull(mode);
  }

  async pushCurrent(): Promise<void> {
    const branch = this.repository.currentBranch();
    if (branch) await this.pushBranch(branch);
  }

  async pushBranch(branch: LocalBranch): Promise<void> {
    const place = this.place();
    const ops = this.ops;
    if (!place) return;
    let remote: string;
    let remoteBranch: string;
    let setUpstream = false;
    const upstream = place.refs.remoteBranches.find((candidate) => candidate.name === branch.upstream);
    if (upstream && !branch.upstreamGone) {
      remote = upstream.remote;
      remoteBranch = upstream.shortName;
    } else {
      if (!place.remotes.length) {
        // Push asked for it: once the remote is there, the branch goes to it under its own name.
        const added = await this.addRemote();
        if (!added) return;
        remote = added;
        remoteBranch = branch.name;
        setUpstream = true;
      } else {
        const values = await this.dialogs.prompt({
          title: `Publish ${branch.name}`,
          message: 'The branch has no upstream yet. Push it to:',
          fields: [
            { key: 'remote', label: 'Remote', value: place.remotes.some((r) => r.name === 'origin') ? 'origin' : place.remotes[0].name, required: true },
            { key: 'branch', label: 'Remote branch', value: branch.name, required: true },
          ],
          confirmLabel: 'Push',
        });
        if (!values) return;
        remote = values['remote'];
        remoteBranch = values['branch'];
        setUpstream = true;
      }
    }
    const outcome = await ops.at(place).pushBranch({ local: branch.name, remote, remoteBranch, force: false, setUpstream });
    if (outcome !== 'rejected') return;
    const message = `The remote has commits that ${branch.name} does not have. Force push and overwrite ${remote}/${remoteBranch}? It is only overwritten if nobody pushed since your last fetch.`;
    if (await this.dialogs.confirm(message, 'Force push'))
      await ops.at(place).pushBranch({ local: branch.name, remote, remoteBranch, force: true, setUpstream });
  }

  async setUpstream(branch: LocalBranch): Promise<void> {
    const place = this.place();
    if (!place) return;
    const value = branch.upstream ?? `${place.remotes[0]?.name ?? 'origin'}/${branch.name}`;
    const values = await this.dialogs.prompt({
      title: `Set upstream of ${branch.name}`,
      fields: [{ key: 'upstream', label: 'Remote branch', value, required: true }],
      confirmLabel: 'Set upstream',
    });
    if (values) await this.ops.at(place).setUpstream(branch.name, values['upstream']);
  }

  // Branches, tags, remotes.

  async createBranchAt(start: string, name: string): Promise<void> {
    const place = this.place();
    if (place && name.trim()) await this.ops.at(place).createBranch(name.trim(), start);
  }

  async renameBranch(branch: LocalBranch): Promise<void> {
    const place = this.place();
    if (!place) return;
    const values = await this.dialogs.prompt({
      title: `Rename ${branch.name}`,
      fields: [{ key: 'name', label: 'New name', value: branch.name, required: true }],
      confirmLabel: 'Rename',
    });
    if (values && values['name'] !== branch.name) await this.ops.at(place).renameBranch(branch.name, values['name']);
  }

  async deleteBranch(branch: LocalBranch): Promise<void> {
    const place = this.place();
    const ops = this.ops;
    if (!place) return;
    const unmerged = await ops.at(place).unmergedBranches([branch], []);
    const message = unmerged.length ? unmergedMessage(unmerged, place.head.branch, 'Delete it anyway?') : `Delete the branch ${branch.name}?`;
    if (!(await this.dialogs.confirm(message, unmerged.length ? 'Delete anyway' : 'Delete'))) return;
    await ops.at(place).deleteBranches([branch.name]);
  }

  // Several marked local branches: choose in the dialog, confirm the unmerged ones, delete, then the remote
  // branches that went with them when asked to.
  async deleteLocalBranches(names: readonly string[]): Promise<void> {
    const place = this.place();
    if (!place) return;
    const set = this.ops.at(place);
    const refs = place.refs;
    const branches = refs.branches.filter((branch) => names.includes(branch.name));
    const newest = Math.max(0, ...refs.branches.map((b) => b.lastCommitAt), ...refs.remoteBranches.map((b) => b.lastCommitAt));
    const result = await this.dialogs.deleteBranches({
      message: 'Delete these local branches?',
      items: branches.map((branch) => ({
        name: branch.name,
        detail: [branch.upstreamGone ? 'gone' : '', branchAge(branch.lastCommitAt, newest)].filter(Boolean).join('  ·  '),
        keptReason: keptReason(branch, place.head.branch, refs.defaultBranches),
      })),
      remoteOption: { label: 'Also delete the remote branches they track', goWith: (chosen) => remotesGoingWith(refs, chosen).map((b) => b.name) },
    });
    if (!result) return;
    let chosen = result.names;
    const going = result.alsoRemote ? remotesGoingWith(refs, chosen) : [];
    const unmerged = await set.unmergedBranches(
      refs.branches.filter((branch) => chosen.includes(branch.name)),
      going.map((branch) => branch.name),
    );
    if (unmerged.length) {
      const message = unmergedMessage(unmerged, place.head.branch, 'Delete them anyway? Otherwise only the others go.');
      if (!(await this.dialogs.confirm(message, 'Delete anyway'))) chosen = chosen.filter((name) => !unmerged.includes(name));
    }
    if (!chosen.length) return;
    const left = await set.deleteBranches(chosen);
    if (!result.alsoRemote) return;
    const deleted = chosen.filter((name) => !left.includes(name));
    for (const [remote, group] of groupByRemote(remotesGoingWith(refs, deleted))) {
      await set.deleteRemoteBranches(
        remote,
        group.map((branch) => branch.shortName),
      );
    }
  }

  async deleteRemoteBranchesOf(names: readonly string[]): Promise<void> {
    const place = this.place();
    if (!place) return;
    const refs = place.refs;
    const newest = Math.max(0, ...refs.branches.map((b) => b.lastCommitAt), ...refs.remoteBranches.map((b) => b.lastCommitAt));
    const branches = refs.remoteBranches.filter((branch) => names.includes(branch.name));
    const result = await this.dialogs.deleteBranches({
      message: 'Delete these branches on the remote? They are gone for everyone who works with it.',
      items: branches.map((branch) => ({
        name: branch.name,
        detail: branchAge(branch.lastCommitAt, newest),
        keptReason: isDefaultBranch(branch.shortName, refs.defaultBranches) ? 'default branch' : undefined,
      })),
    });
    if (!result) return;
    const chosen = branches.filter((branch) => result.names.includes(branch.name));
    const set = this.ops.at(place);
    for (const [remote, group] of groupByRemote(chosen))
      await set.deleteRemoteBranches(
        remote,
        group.map((branch) => branch.shortName),
      );
  }

  async deleteRemoteBranch(branch: RemoteBranch): Promise<void> {
    const place = this.place();
    if (!place) return;
    if (!(await this.dialogs.confirm(`Delete ${branch.shortName} on ${branch.remote}?`, 'Delete'))) return;
    await this.ops.at(place).deleteRemoteBranch(branch);
  }

  async createTag(target: string, label: string): Promise<void> {
    const place = this.place();
    if (!place) return;
    const values = await this.dialogs.prompt({
      title: `Create tag at ${label}`,
      fields: [
        { key: 'name', label: 'Tag name', required: true },
        { key: 'message', label: 'Message (makes an annotated tag)' },
      ],
      confirmLabel: 'Create tag',
    });
    if (values) await this.ops.at(place).createTag(values['name'], target, values['message']);
  }

  // The name of the remote added, or nothing.
  async addRemote(): Promise<string | undefined> {
    const place = this.place();
    if (!place) return undefined;
    const values = await this.dialogs.prompt({
      title: 'Add a remote',
      fields: [
        { key: 'name', label: 'Name', value: place.remotes.length ? '' : 'origin', required: true },
        { key: 'url', label: 'URL', required: true },
      ],
      confirmLabel: 'Add remote',
    });
    if (!values) return undefined;
    return (await this.ops.at(place).addRemote(values['name'], values['url'])) === 'ok' ? values['name'] : undefined;
  }

  async clone(): Promise<void> {
    const place = this.place();
    const ops = this.ops;
    if (!place) return;
    const terminal = this.repository.currentSession();
    await this.dialogs.prompt({
      title: 'Clone a repository',
      fields: [
        { key: 'url', label: 'URL', placeholder: 'https://example.com/team/project.git', required: true },
        { key: 'parent', label: 'Where to clone to', value: terminal?.cwd ?? '' },
        { key: 'folder', label: 'Folder name' },
      ],
      confirmLabel: 'Clone',
      derive: (changed, values) => (changed === 'url' ? { folder: repositoryNameOf(values['url']) } : {}),
      submit: {
        label: ops.busy()?.label ?? 'Cloning',
        run: async (values) => (await ops.at(place).clone(values['url'], values['parent'], values['folder'])) === 'ok',
      },
    });
  }

  async init(): Promise<void> {
    const place = this.place();
    if (place) await this.ops.at(place).init();
  }

  async createWorktree(start: string, label: string, isCommit: boolean): Promise<void> {
    const place = this.place();
    const ops = this.ops;
    if (!place?.root) return;
    const values = await this.dialogs.prompt({
      title: `Create worktree for ${label}`,
      message: 'A relative folder is taken from the repository root.',
      fields: [
        { key: 'folder', label: 'Folder', value: proposedWorktreeFolder(place.root, label), required: true },
        ...(isCommit ? [{ key: 'branch', label: 'New branch (empty for a detached HEAD)' }] : []),
      ],
      confirmLabel: 'Create worktree',
    });
    if (!values) return;
    if ((await ops.at(place).addWorktree(values['folder'], start, values['branch'] || undefined)) === 'ok') await this.openNewWorktree(place, values['folder']);
  }

  // Menus of the history and the references.

  commitMenu(event: MouseEvent, sha: string, isMerge: boolean): void {
    const place = this.place();
    if (!place) return;
    const head = place.head;
    const branches = place.refs.branches.filter((branch) => branch.sha === sha && branch.name !== head.branch);
    const items: ContextMenuItem[] = [
      ...branches.map((branch) =>
        branch.worktree
          ? item(`Go to worktree ${folderName(branch.worktree)}`, () => void this.goToWorktree(branch.worktree!))
          : item(`Checkout ${branch.name}`, () => void this.ops.at(place).checkout(branch.name)),
      ),
      item('Checkout this commit', () => void this.ops.at(place).checkoutCommit(sha)),
      SEPARATOR,
      item('Create branch here', () => this.onCreateBranchHere?.(sha)),
      item('Create worktree here…', () => void this.createWorktree(sha, sha.slice(0, 7), true)),
      item('Create tag here', () => void this.createTag(sha, sha.slice(0, 7))),
      SEPARATOR,
      ...this.commitItemsFor(place, sha, isMerge),
      SEPARATOR,
      item('Copy commit sha', () => void this.copy(sha)),
      item(
        'Copy commit message',
        () => void this.repository.loadCommitMessage(sha).then((message) => (message === undefined ? undefined : this.copy(message))),
      ),
    ];
    this.openMenu(event, items);
  }

  localBranchMenu(event: MouseEvent, branch: LocalBranch): void {
    const place = this.place();
    if (!place) return;
    const head = place.head.branch;
    const isHead = branch.name === head;
    const upstream = place.refs.remoteBranches.find((remote) => remote.name === branch.upstream);
    const twins = place.refs.remoteBranches.filter((remote) => remote.shortName === branch.name && remote.sha === branch.sha);
    const items: ContextMenuItem[] = [
      isHead
        ? item('Pull', () => void this.ops.at(place).pull('merge'), !branch.upstream)
        : item(
            'Pull (fast-forward only)',
            () => void this.ops.at(place).pullBranch(upstream!.remote, upstream!.shortName, branch.name),
            !upstream || !!branch.worktree,
          ),
      item(branch.upstream ? `Push ${branch.name} to ${branch.upstream}` : 'Push', () => void this.pushBranch(branch)),
      item('Set Upstream', () => void this.setUpstream(branch)),
      ...(isHead
        ? []
        : [
            SEPARATOR,
            item(`Merge ${branch.name} into ${head ?? 'HEAD'}`, () => void this.ops.at(place).merge(branch.name)),
            item(`Rebase ${head ?? 'HEAD'} onto ${branch.name}`, () => void this.ops.at(place).rebase(branch.name)),
            SEPARATOR,
            ...(branch.worktree
              ? [item(`Go to worktree ${folderName(branch.worktree)}`, () => void this.goToWorktree(branch.worktree!))]
              : [
                  item(`Checkout ${branch.name}`, () => void this.ops.at(place).checkout(branch.name)),
                  item(`Create worktree for ${branch.name}…`, () => void this.createWorktree(branch.name, branch.name, false)),
                ]),
          ]),
      SEPARATOR,
      item('Create branch here', () => this.onCreateBranchHere?.(branch.sha)),
      ...this.commitItemsFor(place, branch.sha, branch.tipIsMerge),
      SEPARATOR,
      item('Create tag here', () => void this.createTag(branch.sha, branch.name)),
      SEPARATOR,
      item(`Rename ${branch.name}`, () => void this.renameBranch(branch)),
      item(`Delete ${branch.name}`, () => void this.deleteBranch(branch), isHead || !!branch.worktree),
      ...twins.map((remote) => item(`Delete ${remote.name}`, () => void this.deleteRemoteBranch(remote))),
      SEPARATOR,
      item('Copy branch name', () => void this.copy(branch.name)),
      item('Copy commit sha', () => void this.copy(branch.sha)),
    ];
    this.openMenu(event, items);
  }

  remoteBranchMenu(event: MouseEvent, branch: RemoteBranch): void {
    const place = this.place();
    if (!place) return;
    const head = place.head.branch ?? 'HEAD';
    const local = place.refs.branches.find((candidate) => candidate.name === branch.shortName);
    this.openMenu(event, [
      local?.worktree
        ? item(`Go to worktree ${folderName(local.worktree)}`, () => void this.goToWorktree(local.worktree!))
        : item(`Checkout ${branch.name}`, () => void this.ops.at(place).checkoutRemote(branch)),
      SEPARATOR,
      item(`Merge ${branch.name} into ${head}`, () => void this.ops.at(place).merge(branch.name)),
      item(`Rebase ${head} onto ${branch.name}`, () => void this.ops.at(place).rebase(branch.name)),
      SEPARATOR,
      item('Create branch here', () => this.onCreateBranchHere?.(branch.sha)),
      item(`Delete ${branch.name}`, () => void this.deleteRemoteBranch(branch)),
      SEPARATOR,
      item('Copy branch name', () => void this.copy(branch.name)),
    ]);
  }

  tagMenu(event: MouseEvent, tag: Tag): void {
    const place = this.place();
    if (!place) return;
    this.openMenu(event, [
      item(`Checkout the commit at ${tag.name}`, () => void this.ops.at(place).checkoutCommit(tag.sha)),
      item('Create branch here', () => this.onCreateBranchHere?.(tag.sha)),
      SEPARATOR,
      ...place.remotes.map((remote) => item(`Push ${tag.name} to ${remote.name}`, () => void this.ops.at(place).pushTag(remote.name, tag.name))),
      item(`Delete ${tag.name} locally`, async () => {
        if (await this.dialogs.confirm(`Delete tag ${tag.name}?`, 'Delete')) await this.ops.at(place).deleteTag(tag.name);
      }),
      ...place.remotes.map((remote) =>
        item(`Delete ${tag.name} from ${remote.name}`, async () => {
          if (await this.dialogs.confirm(`Delete tag ${tag.name} from ${remote.name}?`, 'Delete'))
            await this.ops.at(place).deleteRemoteTag(remote.name, tag.name);
        }),
      ),
      SEPARATOR,
      item('Copy tag name', () => void this.copy(tag.name)),
    ]);
  }

  remoteMenu(event: MouseEvent, remote: { name: string; url: string }, setUpAccess: () => void): void {
    const place = this.place();
    if (!place) return;
    this.openMenu(event, [
      item(`Fetch ${remote.name}`, () => void this.ops.at(place).fetch(remote.name)),
      item('Copy remote URL', () => void this.copy(remote.url)),
      item('Set up access…', () => setUpAccess()),
      SEPARATOR,
      item(`Remove ${remote.name}`, async () => {
        if (await this.dialogs.confirm(`Remove the remote ${remote.name}?`, 'Remove')) await this.ops.at(place).removeRemote(remote.name);
      }),
    ]);
  }

  stashMenu(event: MouseEvent, stash: Stash): void {
    const place = this.place();
    if (!place) return;
    this.openMenu(
      event,
      stashMenu({
        apply: () => void this.ops.at(place).applyStash(stash.ref),
        pop: () => void this.ops.at(place).popStash(stash.ref),
        drop: async () => {
          if (await this.dialogs.confirm(`Delete ${stash.ref} (${stash.message})?`, 'Delete')) await this.ops.at(place).dropStash(stash.ref);
        },
      }),
    );
  }

  worktreeMenu(event: MouseEvent, worktree: Worktree, goTo: (() => void) | undefined): void {
    const place = this.place();
    if (!place) return;
    const folder = folderName(worktree.path);
    this.openMenu(event, [
      item('Go to worktree', () => goTo?.(), worktree.isCurrent || worktree.prunable || !goTo),
      item('Copy worktree path', () => void this.copy(worktree.path)),
      ...(worktree.isMain
        ? []
        : [
            SEPARATOR,
            worktree.locked
              ? item(`Unlock ${folder}`, () => void this.ops.at(place).unlockWorktree(worktree.path))
              : item(`Lock ${folder}`, () => void this.ops.at(place).lockWorktree(worktree.path)),
            worktree.prunable
              ? item(`Forget ${folder}…`, () => void this.removeWorktree(worktree))
              : item(`Remove ${folder}…`, () => void this.removeWorktree(worktree), worktree.isCurrent || worktree.locked),
          ]),
    ]);
  }

  async removeWorktree(worktree: Worktree): Promise<void> {
    const place = this.place();
    const ops = this.ops;
    if (!place) return;
    const name = folderName(worktree.path);
    if (worktree.prunable) {
      if (await this.dialogs.confirm(`The folder of ${name} is gone. Forget the worktree?`, 'Forget')) await ops.at(place).removeWorktree(worktree.path, false);
      return;
    }
    const changed = await ops.at(place).worktreeHasChanges(worktree.path);
    const confirmed = changed
      ? await this.dialogs.confirm(`${name} has changes or untracked files. Remove it anyway? They are lost with its folder.`, 'Remove anyway')
      : await this.dialogs.confirm(`Remove the worktree ${name}? Its folder is deleted.`, 'Remove');
    if (confirmed) await ops.at(place).removeWorktree(worktree.path, changed);
  }

  // Shows a terminal that sits in the worktree, else opens a tab there on this machine.
  async goToWorktree(folder: string): Promise<void> {
    const place = this.place();
    if (!place) return;
    try {
      const terminal = await this.overview.terminalInFolder(folder, place.terminalId);
      if (terminal) await this.navigation.navigateToTerminal(terminal);
      else if (!place.isRemote) await this.navigation.openTabAt(folder, place.terminalId);
      else
        this.notices.publish({
          header: `No terminal is open in ${folderName(folder)}`,
          body: 'The worktree is on another machine. Open a terminal there first.',
          type: 'info',
          source: 'git',
          timestamp: Date.now(),
        });
    } catch (error: unknown) {
      console.error('[git] Failed to go to the worktree:', error);
    }
  }

  // A double click on a label of the history.
  checkoutLabel(label: RefLabel): void {
    const place = this.place();
    if (!place) return;
    if (label.kind === 'branch') {
      if (label.isHead) return;
      if (label.worktree) void this.goToWorktree(label.worktree);
      else void this.ops.at(place).checkout(label.name);
    } else if (label.kind === 'remote') {
      const remote = place.refs.remoteBranches.find((branch) => branch.name === label.name);
      const local = remote && place.refs.branches.find((branch) => branch.name === remote.shortName);
      if (local?.worktree) void this.goToWorktree(local.worktree);
      else if (remote) void this.ops.at(place).checkoutRemote(remote);
    }
  }

  labelMenu(event: MouseEvent, label: RefLabel): void {
    const place = this.place();
    if (!place) return;
    if (label.kind === 'branch') {
      const branch = place.refs.branches.find((candidate) => candidate.name === label.name);
      if (branch) this.localBranchMenu(event, branch);
    } else if (label.kind === 'remote') {
      const branch = place.refs.remoteBranches.find((candidate) => candidate.name === label.name);
      if (branch) this.remoteBranchMenu(event, branch);
    } else {
      const tag = place.refs.tags.find((candidate) => candidate.name === label.name);
      if (tag) this.tagMenu(event, tag);
    }
  }

  // After a new worktree: offer a tab in it when it can be reached.
  async openNewWorktree(place: GitPlace, folder: string): Promise<void> {
    if (!place.isShown()) return;
    const root = await this.ops.at(place).worktreeRoot(folder);
    if (!root || place.isRemote) return;
    if (await this.dialogs.confirm(`Open a tab in ${folderName(root)}?`, 'Open tab', 'plain')) await this.goToWorktree(root);
  }

  // The history asks for a new branch at a commit (a text field in the commit's row).
  onCreateBranchHere?: (sha: string) => void;

  private commitItemsFor(place: GitPlace, sha: string, isMerge: boolean): ContextMenuItem[] {
    return commitItems(
      { sha, isHead: place.head.sha === sha, isMerge, headSha: place.head.sha, headBranch: place.head.branch },
      {
        cherryPick: () => void this.ops.at(place).cherryPick(sha, isMerge),
        revert: () => void this.ops.at(place).revert(sha, isMerge),
        reset: async (mode) => {
          if (mode === 'hard') {
            const message = `Reset ${place.head.branch ?? 'HEAD'} to ${sha.slice(0, 7)} and discard all uncommitted changes?`;
            if (!(await this.dialogs.confirm(message, 'Reset'))) return;
          }
          await this.ops.at(place).reset(sha, mode);
        },
      },
    );
  }
}
