import { AvatarStore, DROP_AFTER_MS, GitAvatarsModel, MAX_KEPT, planKeptAvatars, REFRESH_AFTER_MS, sha256Hex } from './git-avatars';

const DAY = 86_400_000;
const NOW = 1_800_000_000_000;
const hash = (n: number) => n.toString(16).padStart(64, '0');

describe('kept author pictures', () => {
  it('removes files older than 30 days and older duplicates, and ignores other files', () => {
    const plan = planKeptAvatars(
      [`${hash(1)}-${NOW - 31 * DAY}.txt`, `${hash(2)}-${NOW - 2 * DAY}.txt`, `${hash(2)}-${NOW - DAY}.txt`, 'notes.md', `${hash(3)}-${NOW}.txt`],
      NOW,
    );
    expect(plan.remove.sort()).toEqual([`${hash(1)}-${NOW - 31 * DAY}.txt`, `${hash(2)}-${NOW - 2 * DAY}.txt`].sort());
    expect([...plan.kept.keys()].sort()).toEqual([hash(2), hash(3)]);
    expect(DROP_AFTER_MS).toBe(30 * DAY);
  });

  it('keeps only the newest 2000 hashes', () => {
    const names = Array.from({ length: MAX_KEPT + 2 }, (_, n) => `${hash(n)}-${NOW - n * 1000}.txt`);
    const plan = planKeptAvatars(names, NOW);
    expect(plan.kept.size).toBe(MAX_KEPT);
    expect(plan.remove).toEqual([names[MAX_KEPT], names[MAX_KEPT + 1]]);
  });

  class FakeStore implements AvatarStore {
    files = new Map<string, string>();
    downloads: string[] = [];
    answer: string | undefined = 'data:image/png;base64,NEW';
    async folder() {
      return '/home/.velto/cache/avatars';
    }
    async list() {
      return [...this.files.keys()].map((path) => path.split('/').pop()!);
    }
    async read(path: string) {
      return this.files.get(path) ?? '';
    }
    async write(path: string, text: string) {
      this.files.set(path, text);
    }
    async remove(path: string) {
      this.files.delete(path);
    }
    async download(url: string) {
      this.downloads.push(url);
      return this.answer;
    }
    now() {
      return NOW;
    }
  }

  const settle = async () => {
    for (let i = 0; i < 20; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  };

  it('uses a fresh kept picture without downloading, refreshes a stale one and replaces its file', async () => {
    const key = await sha256Hex('me@example.com');
    const other = await sha256Hex('old@example.com');
    const store = new FakeStore();
    store.files.set(`/home/.velto/cache/avatars/${key}-${NOW - DAY}.txt`, 'data:image/png;base64,KEPT');
    store.files.set(`/home/.velto/cache/avatars/${other}-${NOW - REFRESH_AFTER_MS - DAY}.txt`, 'data:image/png;base64,STALE');
    const avatars = new GitAvatarsModel(store);
    expect(avatars.pictureOf(' Me@Example.com ')).toBeUndefined();
    avatars.pictureOf('old@example.com');
    await settle();
    expect(avatars.pictureOf('me@example.com')).toBe('data:image/png;base64,KEPT');
    expect(avatars.pictureOf('old@example.com')).toBe('data:image/png;base64,NEW');
    expect(store.downloads).toEqual([`https://www.gravatar.com/avatar/${other}?s=56&d=identicon`]);
    expect([...store.files.keys()].filter((path) => path.includes(other))).toEqual([`/home/.velto/cache/avatars/${other}-${NOW}.txt`]);
  });

  it('a failed download or image is no picture, and a failed image drops its file', async () => {
    const store = new FakeStore();
    store.answer = undefined;
    const avatars = new GitAvatarsModel(store);
    avatars.pictureOf('none@example.com');
    await settle();
    expect(avatars.pictures().get('none@example.com')).toBeNull();
    store.answer = 'data:image/png;base64,X';
    avatars.pictureOf('broken@example.com');
    await settle();
    expect(store.files.size).toBe(1);
    await avatars.failed('broken@example.com');
    expect(avatars.pictures().get('broken@example.com')).toBeNull();
    expect(store.files.size).toBe(0);
  });
});
