import { vi } from 'vitest';
import type { GitPrompts, GitRunAnswers } from '../operations/git-prompts';
import type { GitPlace } from '../repository/git-repository';
import { LateGitPrompts } from './late-prompts';

const PLACE = {} as GitPlace;
const closed = new AbortController().signal;

// Window prompts that answer every question and record the facts as the real ones do.
function windowPrompts(): GitPrompts & { made: string[] } {
  const made: string[] = [];
  return {
    made,
    answersFor: (_place, rejected) => {
      made.push(`answers (${rejected})`);
      const facts = { refused: false, asked: false, rejectedOrigin: null as string | null };
      return {
        handlers: {
          prompt: ({ text }) => (text === 'cancel' ? ((facts.refused = true), null) : `typed ${text}`),
          credential: () => ((facts.asked = true), { username: 'me', password: 'pw' }),
          credentialRejected: (origin) => void (facts.rejectedOrigin = origin),
        },
        get refused() {
          return facts.refused;
        },
        get asked() {
          return facts.asked;
        },
        get rejectedOrigin() {
          return facts.rejectedOrigin;
        },
      } satisfies GitRunAnswers;
    },
    openRejectedAccess: (_place, origin) => void made.push(`access ${origin}`),
  };
}

describe('LateGitPrompts', () => {
  it('hands a run to the loaded prompts at once once they are there', () => {
    const loaded = windowPrompts();
    const now = vi.fn(() => Promise.resolve(loaded));
    const answers = new LateGitPrompts({ current: loaded, now }).answersFor(PLACE, 'https://a');
    expect(loaded.made).toEqual(['answers (https://a)']);
    // The loaded handlers themselves: an answer comes in the question's own turn.
    expect(answers.handlers.prompt!({ text: 'x', closed })).toBe('typed x');
    expect(now).not.toHaveBeenCalled();
  });

  it('loads the prompts with a run’s first question and answers every question of the run through one set', async () => {
    const loaded = windowPrompts();
    const now = vi.fn(() => Promise.resolve(loaded));
    const answers = new LateGitPrompts({ current: undefined, now }).answersFor(PLACE, null);
    expect([answers.refused, answers.asked, answers.rejectedOrigin]).toEqual([false, false, null]);
    expect(await answers.handlers.prompt!({ text: 'name', closed })).toBe('typed name');
    expect(await answers.handlers.credential!({ origin: 'https://a', closed })).toEqual({ username: 'me', password: 'pw' });
    await answers.handlers.credentialRejected!('https://a');
    expect(await answers.handlers.prompt!({ text: 'cancel', closed })).toBeNull();
    expect([answers.refused, answers.asked, answers.rejectedOrigin]).toEqual([true, true, 'https://a']);
    expect(loaded.made).toEqual(['answers (null)']);
  });

  it('lets a question fail when the prompts cannot load, and opens the access dialog once they do', async () => {
    const answers = new LateGitPrompts({ current: undefined, now: () => Promise.reject(new Error('chunk gone')) }).answersFor(PLACE, null);
    await expect(answers.handlers.credential!({ origin: 'https://a', closed })).rejects.toThrow('chunk gone');
    expect(answers.asked).toBe(false);

    const loaded = windowPrompts();
    new LateGitPrompts({ current: undefined, now: () => Promise.resolve(loaded) }).openRejectedAccess(PLACE, 'https://b');
    await vi.waitFor(() => expect(loaded.made).toEqual(['access https://b']));
  });
});
