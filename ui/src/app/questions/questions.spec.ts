import { TestBed } from '@angular/core/testing';
import { Subject } from 'rxjs';
import { HostError } from '../bridge/host-error';
import { CommandRunnerService, RunQuestion, RunQuestionService, RunRequest, RunResult } from '../core/services/session-services';
import { ShellContext } from '../shell-integration/shell-context';
import { settle } from '../testing/fake-core';
import { AnswerHandlers, PromptedCommandRunner, withPromptDialog } from './command-runs';
import { ProcessPromptDialogService } from './process-prompt-dialog';

const LINUX_BASH: ShellContext = { shellType: 'Bash', backendOs: 'linux' };
const DONE: RunResult = { stdout: 'ok', stderr: '', exitCode: 0, truncated: false };

// The core: a run waits until the test lets it end; questions and closings come when the test sends them.
class FakeRunner {
  readonly requests: RunRequest[] = [];
  private finish?: (result: RunResult) => void;
  private fail?: (error: unknown) => void;
  execute(request: RunRequest): Promise<RunResult> {
    this.requests.push(request);
    return new Promise((resolve, reject) => {
      this.finish = resolve;
      this.fail = reject;
    });
  }
  end(result: RunResult = DONE): void {
    this.finish?.(result);
  }
  reject(error: unknown): void {
    this.fail?.(error);
  }
}

class FakeQuestions {
  readonly question$ = new Subject<RunQuestion>();
  readonly closed$ = new Subject<{ requestId: string }>();
  readonly answers: { requestId: string; answer: unknown }[] = [];
  answer(requestId: string, answer: unknown): Promise<boolean> {
    this.answers.push({ requestId, answer });
    return Promise.resolve(true);
  }
}

describe('command runs with prompts', () => {
  let runner: FakeRunner;
  let questions: FakeQuestions;
  let runs: PromptedCommandRunner;

  beforeEach(() => {
    runner = new FakeRunner();
    questions = new FakeQuestions();
    TestBed.configureTestingModule({
      providers: [
        { provide: CommandRunnerService, useValue: runner },
        { provide: RunQuestionService, useValue: questions },
      ],
    });
    runs = TestBed.inject(PromptedCommandRunner);
  });

  function start(answers?: AnswerHandlers, cwd = '/home/me/repo') {
    return runs.run({ terminalId: 'T1', shellContext: LINUX_BASH, cwd, program: 'git', args: ['fetch'], answers });
  }

  function ask(kind: RunQuestion['kind'], payload: unknown, requestId = 'r1'): void {
    questions.question$.next({ requestId, sessionId: runner.requests.at(-1)!.promptSession, kind, payload });
  }

  it('tells the core the kinds its handlers answer, in a session of its own', async () => {
    const first = start({ credentialRejected: () => undefined, prompt: () => 'x' });
    await settle();
    expect(runner.requests[0]).toMatchObject({
      terminalId: 'T1',
      program: 'git',
      args: ['fetch'],
      cwd: '/home/me/repo',
      answers: ['prompt', 'credential_rejected'],
    });
    expect(runner.requests[0].promptSession).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    runner.end();
    await expect(first).resolves.toEqual(DONE);

    const second = start();
    await settle();
    expect(runner.requests[1].answers).toEqual([]);
    expect(runner.requests[1].promptSession).not.toEqual(runner.requests[0].promptSession);
    runner.end();
    await second;
  });

  it('relays each question to the handler of its kind', async () => {
    const rejected: string[] = [];
    const run = start({
      prompt: ({ text }) => `typed for ${text}`,
      credentialRejected: (origin) => void rejected.push(origin),
    });
    await settle();
    ask('prompt', { text: 'Password:' }, 'p1');
    ask('credential_rejected', { origin: 'https://example.org' }, 'c1');
    ask('credential', { origin: 'https://example.org', username: null }, 'c2');
    await settle();
    // Each is answered when its handler is done, in any order.
    expect([...questions.answers].sort((a, b) => a.requestId.localeCompare(b.requestId))).toEqual([
      { requestId: 'c1', answer: true },
      { requestId: 'c2', answer: null },
      { requestId: 'p1', answer: 'typed for Password:' },
    ]);
    expect(rejected).toEqual(['https://example.org']);
    runner.end();
    await run;
  });

  it('answers null without handlers, after the run, and when a handler fails', async () => {
    const run = start({ prompt: () => Promise.reject(new Error('broken')) });
    await settle();
    const session = runner.requests[0].promptSession;
    ask('prompt', { text: 'a' }, 'p1');
    await settle();
    runner.end();
    await run;
    questions.question$.next({ requestId: 'p2', sessionId: session, kind: 'prompt', payload: { text: 'b' } });
    await settle();
    expect(questions.answers).toEqual([
      { requestId: 'p1', answer: null },
      { requestId: 'p2', answer: null },
    ]);
  });

  it('does not answer a question that the core closed', async () => {
    let signal: AbortSignal | undefined;
    let release!: (text: string) => void;
    const run = start({
      prompt: ({ closed }) => {
        signal = closed;
        return new Promise<string>((resolve) => (release = resolve));
      },
    });
    await settle();
    ask('prompt', { text: 'a' }, 'p1');
    await settle();
    questions.closed$.next({ requestId: 'p1' });
    expect(signal?.aborted).toBe(true);
    release('too late');
    await settle();
    expect(questions.answers).toEqual([]);
    runner.end();
    await run;
  });

  it('runs nothing for a directory it cannot render', async () => {
    await expect(start({}, 'relative/dir')).resolves.toEqual({ stdout: '', stderr: '', exitCode: 1, truncated: false });
    expect(runner.requests).toEqual([]);
  });

  it('passes host errors on, and turns other failures into a failed run', async () => {
    let run = start();
    await settle();
    runner.reject(new HostError('sessionNotFound', 'No session runs under T1'));
    await expect(run).rejects.toMatchObject({ code: 'sessionNotFound' });

    run = start();
    await settle();
    runner.reject(new HostError('io', 'git: not found'));
    await expect(run).resolves.toEqual({ stdout: '', stderr: 'git: not found', exitCode: 1, truncated: false });
  });
});

describe('process prompt dialog', () => {
  afterEach(() => document.querySelectorAll('.app-process-prompt-overlay').forEach((element) => element.remove()));

  function dialog(): HTMLElement {
    return document.querySelector('app-process-prompt-dialog') as HTMLElement;
  }
  function field(): HTMLInputElement {
    return dialog().querySelector('input') as HTMLInputElement;
  }
  function button(label: string): HTMLButtonElement {
    return Array.from(dialog().querySelectorAll('button')).find((element) => element.textContent?.trim() === label)!;
  }

  it('shows the prompt with a masked field that has the focus', async () => {
    const answer = TestBed.inject(ProcessPromptDialogService).ask({ text: "Password for 'https://me@example.org':" });
    expect(dialog().querySelector('h2')?.textContent).toBe('A command asks for input');
    expect(dialog().querySelector('pre')?.textContent).toBe("Password for 'https://me@example.org':");
    expect(field().type).toBe('password');
    expect(field().getAttribute('spellcheck')).toBe('false');
    expect(field().getAttribute('autocomplete')).toBe('off');
    expect(document.activeElement).toBe(field());
    field().value = 'hunter2';
    button('OK').click();
    await expect(answer).resolves.toBe('hunter2');
    expect(dialog()).toBeNull();
  });

  it('answers an empty text for an empty field, null for Cancel or Escape, and stays on a click beside it', async () => {
    const service = TestBed.inject(ProcessPromptDialogService);
    let answer = service.ask({ text: 'a' });
    dialog()
      .querySelector('form')!
      .dispatchEvent(new Event('submit', { cancelable: true }));
    await expect(answer).resolves.toBe('');

    answer = service.ask({ text: 'b' });
    (document.querySelector('.app-process-prompt-overlay') as HTMLElement).click();
    expect(dialog()).not.toBeNull();
    button('Cancel').click();
    await expect(answer).resolves.toBeNull();

    answer = service.ask({ text: 'c' });
    field().dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await expect(answer).resolves.toBeNull();
    expect(dialog()).toBeNull();
  });

  it('keeps the keyboard while it is open', async () => {
    const answer = TestBed.inject(ProcessPromptDialogService).ask({ text: 'a' });
    field().dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', bubbles: true }));
    expect(document.activeElement).toBe(button('Cancel'));
    button('Cancel').dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', shiftKey: true, bubbles: true }));
    expect(document.activeElement).toBe(field());
    button('OK').dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', bubbles: true }));
    expect(document.activeElement).toBe(field());
    button('Cancel').click();
    await answer;
  });

  it('closes with nothing when the question is closed', async () => {
    const closing = new AbortController();
    const answer = TestBed.inject(ProcessPromptDialogService).ask({ text: 'a', closed: closing.signal });
    closing.abort();
    await expect(answer).resolves.toBeNull();
    expect(dialog()).toBeNull();
  });

  it('answers the prompts of runs that bring no prompt handler of their own', async () => {
    const service = TestBed.inject(ProcessPromptDialogService);
    const own = () => 'mine';
    expect(withPromptDialog(service, { prompt: own }).prompt).toBe(own);
    const handlers = withPromptDialog(service);
    const answer = handlers.prompt!({ text: 'Passphrase:', closed: new AbortController().signal });
    expect(dialog().querySelector('pre')?.textContent).toBe('Passphrase:');
    button('Cancel').click();
    await expect(Promise.resolve(answer)).resolves.toBeNull();
  });
});
