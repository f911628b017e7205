// The window's end of the agent tools that the core hands to a window ("agent-question"): listened to from the
// window's start for its whole life, answered by `AgentQuestionAnswerer` (agent-questions.ts), which loads with
// the first question or after the first prompt, whichever comes first, so that the window's first script does
// not carry it and the settings rows it answers from. Questions asked while it loads wait for it in order.
//
// Page thread; one per window.

import { inject, Injectable, Injector, runInInjectionContext } from '@angular/core';
import { invoke, listenHere } from '../bridge/ipc';
import { ErrorReporter } from '../core/error-reporter';
import { FirstPromptLoads, LateLoad } from '../core/first-prompt-loads';
import type { AgentAnswer, AgentQuestion, AgentQuestionAnswerer, AgentQuestionPort } from './agent-questions';

export const AGENT_QUESTION_EVENT = 'agent-question';

// Answers every question that reaches the port; a failed answer call is dropped (the core stopped waiting).
export function answerQuestions(port: AgentQuestionPort, answerer: Pick<AgentQuestionAnswerer, 'answer'>): () => void {
  return port.register((question) => {
    void answerer.answer(question).then((answer) => port.answer(question.requestId, answer).catch(() => undefined));
  });
}

export function corePort(): AgentQuestionPort {
  return {
    register: (handler) => {
      let stopped = false;
      let stop: (() => void) | undefined;
      void listenHere<AgentQuestion>(AGENT_QUESTION_EVENT, handler).then((release) => {
        if (stopped) release();
        else stop = release;
      });
      return () => {
        stopped = true;
        stop?.();
      };
    },
    answer: (requestId, answer) => invoke('agent_question_answer', { requestId, answer }),
  };
}

@Injectable({ providedIn: 'root' })
export class AgentQuestionService {
  readonly stop: () => void;

  constructor() {
    const injector = inject(Injector);
    const answers = new LateLoad<AgentQuestionAnswerer>({
      name: 'AgentAnswers',
      load: () =>
        Promise.all([import('./agent-questions'), import('../settings-panel/settings-panel-state')]).then(([m, panel]) => {
          const settings = injector.get(panel.SettingsPanelState);
          return new m.AgentQuestionAnswerer({
            state: runInInjectionContext(injector, m.windowStateSources),
            settings: {
              rows: () => settings.rows(),
              update: (changes: Record<string, unknown>) => settings.update(changes),
              commandLineOverride: (key: string) => settings.commandLineOverride(key),
            },
          });
        }),
      loads: inject(FirstPromptLoads),
      reporter: inject(ErrorReporter),
    });
    // A question whose answers could not load is answered with why, as any other failure is.
    const answerer = {
      answer: (question: AgentQuestion): Promise<AgentAnswer> =>
        answers.now().then(
          (loaded) => loaded.answer(question),
          () => ({ error: 'This window could not load its answers to agent tools.' }),
        ),
    };
    this.stop = answerQuestions(corePort(), answerer);
  }
}
