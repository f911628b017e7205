import { Subject } from 'rxjs';
import { ClipboardReadPrompt, clipboardQuestion } from './clipboard-read-prompt';

describe('ClipboardReadPrompt', () => {
  function setup() {
    const facts = new Subject<{ kind: string }>();
    const answers: boolean[] = [];
    const prompt = new ClipboardReadPrompt({ facts$: facts, answer: (allow) => answers.push(allow) });
    const button = (label: string) => Array.from(document.querySelectorAll<HTMLButtonElement>('.velto-dialog button')).find((b) => b.textContent === label)!;
    return { facts, answers, prompt, button };
  }

  afterEach(() => document.body.replaceChildren());

  it('names the terminal by its tab and workspace, or not at all', () => {
    expect(clipboardQuestion({ tabTitle: 'build', tabPosition: 2, workspaceName: 'Main' })).toBe(
      'A program in the terminal in tab "build" of workspace "Main" wants to read the clipboard. Allow it only if you expect that - output from a file or a remote host can ask for it, too.',
    );
    expect(clipboardQuestion({ tabPosition: 2, workspaceName: 'Main' })).toContain('tab 2 of workspace "Main"');
    expect(clipboardQuestion(undefined)).toContain('A program in a terminal wants');
  });

  it('answers with the button pressed, once', () => {
    const { facts, answers, prompt, button } = setup();
    facts.next({ kind: 'clipboardReadRequested' });
    expect(document.querySelector('.velto-dialog h2')?.textContent).toBe('Clipboard Access');
    button('Allow').click();
    expect(answers).toEqual([true]);
    expect(prompt.isOpen).toBe(false);
    facts.next({ kind: 'clipboardReadRequested' });
    button('Deny').click();
    expect(answers).toEqual([true, false]);
  });

  it('gives the focus to Deny, so that Enter typed on refuses the read', () => {
    const { facts, answers } = setup();
    facts.next({ kind: 'clipboardReadRequested' });
    const focused = document.activeElement as HTMLButtonElement;
    expect(focused.textContent).toBe('Deny');
    // A button's Enter is its click.
    focused.click();
    expect(answers).toEqual([false]);
  });

  it('asks with the place of its terminal', () => {
    const facts = new Subject<{ kind: string }>();
    new ClipboardReadPrompt({ facts$: facts, answer: () => undefined, place: () => ({ tabPosition: 3, workspaceName: 'Work' }) });
    facts.next({ kind: 'clipboardReadRequested' });
    expect(document.querySelector('.velto-dialog p')?.textContent).toContain('A program in the terminal in tab 3 of workspace "Work" wants');
  });

  it('closes as a refusal when the question expires, and stays open on a click beside it', () => {
    const { facts, answers, prompt } = setup();
    facts.next({ kind: 'clipboardReadRequested' });
    document.querySelector<HTMLElement>('.velto-dialog-backdrop')!.click();
    expect(prompt.isOpen).toBe(true);
    facts.next({ kind: 'clipboardReadExpired' });
    expect(answers).toEqual([false]);
    expect(document.querySelector('.velto-dialog')).toBeNull();
  });
});
