// Command runs with prompts: the interface runs a program for itself in a terminal's context (git for the git
// panel, tools for side panels) through the core's command runner. Each run opens a prompt session of its
// own; the questions that the program's helpers ask while it runs (a password prompt, a git credential, the
// news that a stored credential was rejected) come back to this window as run questions and are relayed to
// the answer handlers that the caller gave for that run.
//
// One relay per window, started with the first run; a question of a session without handlers, a handler
// that has no answer or fails, is answered null. A question that the core closes is not answered at all.

import { Injectable, OnDestroy, inject } from '@angular/core';
import { Subscription } from 'rxjs';
import { HostError } from '../bridge/host-error';
import { CommandRunnerService, RunQuestion, RunQuestionService, RunResult } from '../core/services/session-services';
import { createPathAdapter } from '../shell-integration/path-adapter';
import { ShellContext } from '../shell-integration/shell-context';
import { ProcessPromptDialogService } from './process-prompt-dialog';

type Maybe<T> = T | null | undefined;

export interface AnswerHandlers {
  prompt?: (question: { text: string; closed: AbortSignal }) => Maybe<string> | Promise<Maybe<string>>;
  credential?: (question: Record<string, unknown> & { closed: AbortSignal }) => unknown;
  credentialRejected?: (origin: string) => unknown;
}

export interface PromptedRunRequest {
  terminalId: string;
  shellContext: ShellContext;
  cwd: string;
  program: string;
  args?: string[];
  answers?: AnswerHandlers;
  timeoutMs?: number;
  stdin?: string;
  maxOutputBytes?: number;
}

type QuestionKind = RunQuestion['kind'];

// The kinds of question that the handlers answer, in the order the core is told them.
export function answeredKinds(handlers: AnswerHandlers): QuestionKind[] {
  const kinds: QuestionKind[] = [];
  if (handlers.prompt) kinds.push('prompt');
  if (handlers.credential) kinds.push('credential');
  if (handlers.credentialRejected) kinds.push('credential_rejected');
  return kinds;
}

// A random version-4 UUID; crypto.randomUUID is there only in secure contexts.
function randomUuid(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

function failedRun(message: string): RunResult {
  return { stdout: '', stderr: message, exitCode: 1, truncated: false };
}

@Injectable({ providedIn: 'root' })
export class PromptedCommandRunner implements OnDestroy {
  private readonly runner = inject(CommandRunnerService);
  private readonly questions = inject(RunQuestionService);
  private readonly sessions = new Map<string, AnswerHandlers>();
  private readonly open = new Map<string, AbortController>();
  private relay?: Subscription;

  async run(request: PromptedRunRequest): Promise<RunResult> {
    this.startRelay();
    const session = randomUuid();
    const handlers = request.answers ?? {};
    this.sessions.set(session, handlers);
    try {
      let cwd: string | undefined;
      try {
        const adapter = createPathAdapter(request.shellContext);
        cwd = adapter.render(adapter.normalize(request.cwd), { purpose: 'backend_fs' });
      } catch {
        cwd = undefined;
      }
      if (!cwd) return { stdout: '', stderr: '', exitCode: 1, truncated: false };
      return await this.runner.execute({
        terminalId: request.terminalId,
        program: request.program,
        args: request.args ?? [],
        cwd,
        promptSession: session,
        answers: answeredKinds(handlers),
        timeoutMs: request.timeoutMs,
        stdin: request.stdin,
        maxOutputBytes: request.maxOutputBytes,
      });
    } catch (error: unknown) {
      if (error instanceof HostError && error.code !== 'io') throw error;
      return failedRun(error instanceof Error ? error.message : String(error));
    } finally {
      this.sessions.delete(session);
    }
  }

  ngOnDestroy(): void {
    this.relay?.unsubscribe();
    for (const controller of this.open.values()) controller.abort();
    this.open.clear();
  }

  private startRelay(): void {
    if (this.relay) return;
    this.relay = new Subscription();
    this.relay.add(this.questions.question$.subscribe((question) => void this.relayQuestion(question)));
    this.relay.add(
      this.questions.closed$.subscribe(({ requestId }) => {
        const controller = this.open.get(requestId);
        this.open.delete(requestId);
        controller?.abort();
      }),
    );
  }

  private async relayQuestion(question: RunQuestion): Promise<void> {
    const handlers = this.sessions.get(question.sessionId);
    const controller = new AbortController();
    this.open.set(question.requestId, controller);
    let answer: unknown = null;
    try {
      answer = (await this.answer(question, handlers, controller.signal)) ?? null;
    } catch {
      answer = null;
    }
    if (controller.signal.aborted) return;
    this.open.delete(question.requestId);
    await this.questions.answer(question.requestId, answer).catch(() => false);
  }

  private async answer(question: RunQuestion, handlers: AnswerHandlers | undefined, closed: AbortSignal): Promise<unknown> {
    const payload = (typeof question.payload === 'object' && question.payload !== null ? question.payload : {}) as Record<string, unknown>;
    switch (question.kind) {
      case 'prompt':
        return handlers?.prompt ? handlers.prompt({ text: String(payload['text'] ?? ''), closed }) : null;
      case 'credential':
        return handlers?.credential ? handlers.credential({ ...payload, closed }) : null;
      case 'credential_rejected':
        if (!handlers?.credentialRejected) return null;
        await handlers.credentialRejected(String(payload['origin'] ?? ''));
        return true;
      default:
        return null;
    }
  }
}

// The handlers of a run started for a side panel or the git panel: the caller's, with the process prompt
// dialog answering text prompts unless the caller answers them itself.
export function withPromptDialog(dialog: ProcessPromptDialogService, handlers: AnswerHandlers = {}): AnswerHandlers {
  if (handlers.prompt) return handlers;
  return { ...handlers, prompt: (question) => dialog.ask(question) };
}
