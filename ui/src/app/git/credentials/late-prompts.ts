// The window's answers to the questions git asks, with the dialogs that ask them in a chunk of their own: that
// chunk loads once the window is past its first prompt, or with the first question of a run that comes before.
//
// Page thread; one per window.

import type { LateLoad } from '../../core/first-prompt-loads';
import type { AnswerHandlers } from '../../questions/command-runs';
import type { GitPrompts, GitRunAnswers } from '../operations/git-prompts';
import type { GitPlace } from '../repository/git-repository';

export class LateGitPrompts implements GitPrompts {
  constructor(private readonly prompts: Pick<LateLoad<GitPrompts>, 'now' | 'current'>) {}

  answersFor(place: GitPlace, rejectedOrigin: string | null): GitRunAnswers {
    const loaded = this.prompts.current;
    if (loaded) return loaded.answersFor(place, rejectedOrigin);
    // The run's answers are made once, by the first question; until then the run has refused and been asked
    // nothing.
    let answers: GitRunAnswers | undefined;
    const ready = async () => (answers ??= (await this.prompts.now()).answersFor(place, rejectedOrigin));
    const handlers: AnswerHandlers = {
      prompt: async (question) => (await ready()).handlers.prompt?.(question) ?? null,
      credential: async (question) => (await ready()).handlers.credential?.(question) ?? null,
      credentialRejected: async (origin) => (await ready()).handlers.credentialRejected?.(origin),
    };
    return {
      handlers,
      get refused() {
        return answers?.refused ?? false;
      },
      get asked() {
        return answers?.asked ?? false;
      },
      get rejectedOrigin() {
        return answers?.rejectedOrigin ?? null;
      },
    };
  }

  openRejectedAccess(place: GitPlace, origin: string): void {
    void this.prompts.now().then(
      (prompts) => prompts.openRejectedAccess?.(place, origin),
      () => undefined,
    );
  }
}
