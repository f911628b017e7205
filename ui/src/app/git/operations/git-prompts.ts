// What an operation run needs from the window's git prompts: answer handlers for the questions git asks while
// it runs, with the three facts the operation reads afterwards (did the user refuse, was a credential asked
// for, which origin rejected its credential), and the access dialog for an origin whose login was rejected.
//
// GIT_PROMPTS is replaced by the git panel's prompts; the default answers text prompts with the process prompt
// dialog and only notes rejected credentials.

import { InjectionToken } from '@angular/core';
import { AnswerHandlers } from '../../questions/command-runs';
import { GitPlace } from '../repository/git-repository';

export interface GitRunAnswers {
  readonly handlers: AnswerHandlers;
  // The user cancelled a question of this run.
  readonly refused: boolean;
  // A credential was asked for during this run.
  readonly asked: boolean;
  // The origin of the last credential that git reported as rejected in this run.
  readonly rejectedOrigin: string | null;
}

export interface GitPrompts {
  // Fresh answers for one run at the place; the origin that the previous run rejected opens the credential
  // question in its rejected form.
  answersFor(place: GitPlace, rejectedOrigin: string | null): GitRunAnswers;
  // Opens the access dialog for the origin in its rejected form; without it, the failure is notified.
  openRejectedAccess?(place: GitPlace, origin: string): void;
}

// Tracks the facts of one run around whatever handlers answer it.
export class TrackedAnswers implements GitRunAnswers {
  refused = false;
  asked = false;
  rejectedOrigin: string | null = null;
  readonly handlers: AnswerHandlers;

  constructor(base: AnswerHandlers = {}) {
    const handlers: AnswerHandlers = {
      credentialRejected: async (origin) => {
        this.rejectedOrigin = origin;
        await base.credentialRejected?.(origin);
      },
    };
    if (base.prompt) {
      const prompt = base.prompt;
      handlers.prompt = async (question) => {
        const answer = await prompt(question);
        if (answer === null || answer === undefined) this.refused = true;
        return answer;
      };
    }
    if (base.credential) {
      const credential = base.credential;
      handlers.credential = async (question) => {
        this.asked = true;
        const answer = await credential(question);
        if (answer === null || answer === undefined) this.refused = true;
        return answer;
      };
    }
    this.handlers = handlers;
  }
}

export const GIT_PROMPTS = new InjectionToken<GitPrompts>('GitPrompts', {
  providedIn: 'root',
  factory: () => ({ answersFor: () => new TrackedAnswers() }),
});
