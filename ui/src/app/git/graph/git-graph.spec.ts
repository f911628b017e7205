import { TestBed } from '@angular/core/testing';
import { NEVER, Subject } from 'rxjs';
import { GitAvailability } from '../repository/git-availability';
import { GitRepository, GitRepositoryModel } from '../repository/git-repository';
import { FakeSessions } from '../runs/testing/fake-git';
import { GitGraphComponent } from './git-graph';

function model(): GitRepositoryModel {
  return new GitRepositoryModel({
    sessions: new FakeSessions(),
    files: { readTextFile: () => Promise.reject(new Error('none')), watchChanges$: () => NEVER },
    cwdReports$: new Subject(),
    activity$: new Subject(),
    focus$: new Subject(),
    availability: new GitAvailability(),
  });
}

function commit(sha: string, parents: string[], subject: string) {
  return { sha, parents, author: 'Ada Lovelace', email: 'ada@example.com', timestamp: 1_700_000_000, subject };
}

describe('GitGraphComponent', () => {
  function render(setup: (repository: GitRepositoryModel) => void) {
    const repository = model();
    setup(repository);
    TestBed.configureTestingModule({ providers: [{ provide: GitRepository, useValue: repository }] });
    const fixture = TestBed.createComponent(GitGraphComponent);
    return { fixture, repository, element: fixture.nativeElement as HTMLElement };
  }

  it('lists the own row, worktree rows and commits with their labels', async () => {
    const { fixture } = render((repository) => {
      repository.head.set({ sha: 'b', branch: 'main' });
      repository.commits.set([commit('m', ['b', 'x'], 'Merge x'), commit('b', ['a'], 'second'), commit('a', [], 'first')]);
      repository.status.set({ staged: [], unstaged: [{ path: 'f', status: 'M', isDirectory: false }], untracked: [], conflicted: [] });
      repository.refs.set({
        branches: [{ name: 'main', sha: 'b', ahead: 0, behind: 0, upstreamGone: false, lastCommitAt: 0, tipIsMerge: false }],
        remoteBranches: [],
        tags: [{ name: 'v1', sha: 'a' }],
        defaultBranches: [],
      });
      repository.worktrees.set([
        { path: '/r', branch: 'main', head: 'b', isMain: true, isCurrent: true, locked: false, prunable: false },
        { path: '/w/feature', head: 'a', isMain: false, isCurrent: false, locked: false, prunable: false },
      ]);
      repository.worktreeChanges.set(new Map([['/w/feature', 2]]));
    });
    const component = fixture.componentInstance;
    expect(component.items().map((item) => item.key)).toEqual(['wip', 'm', 'b', 'wip:/w/feature', 'a']);
    const head = component.items().find((item) => item.key === 'b');
    expect(head?.kind === 'commit' && head.labels).toEqual([{ kind: 'branch', name: 'main', isHead: true, remotes: [] }]);
    expect(component.graphWidth()).toBe(3 * 22 + 11);
  });

  it('shows the columns that are not hidden, the log error, and the chosen widths', async () => {
    const { fixture, element } = render((repository) => repository.logError.set('fatal: bad revision'));
    fixture.componentRef.setInput('hiddenColumns', ['author', 'sha', 'message']);
    fixture.componentRef.setInput('columnWidths', { refs: 200 });
    fixture.detectChanges();
    await fixture.whenStable();
    const titles = Array.from(element.querySelectorAll('.head-cell .title')).map((cell) => cell.textContent?.trim());
    expect(titles).toEqual(['Branch / Tag', 'Graph', 'Commit Message', 'Date / Time']);
    expect(element.querySelector('.log-error')?.textContent).toContain('Commit graph could not be read: fatal: bad revision');
    expect(fixture.componentInstance.gridColumns()).toBe('200px 77px minmax(6rem, 1fr) 152px');
  });

  it('emits a trimmed new branch name, and nothing for a blank one', () => {
    const { fixture } = render(() => undefined);
    const created: unknown[] = [];
    fixture.componentInstance.createBranch.subscribe((event) => created.push(event));
    (fixture.componentInstance as unknown as { createAt(sha: string, name: string): void }).createAt('abc', '  topic  ');
    (fixture.componentInstance as unknown as { createAt(sha: string, name: string): void }).createAt('abc', '   ');
    expect(created).toEqual([{ sha: 'abc', name: 'topic' }]);
  });
});
