import { ConfigLoadCache, KeptLoad, LoadKey, pageBuild, schemaAdditions, TextStore } from './config-load-cache';
import { featureSettingsExtension, SettingNode } from './config-schema';
import { settingsDocument } from './settings-document';

class MemoryStore implements TextStore {
  readonly items = new Map<string, string>();
  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    this.items.set(key, value);
  }
}

const BUILD = 'main-ABCD1234.js chunk-EFGH5678.js';
const KEY: LoadKey = { platform: 'linux', additions: '[]', defaultsText: 'font.size = 14\n', fileText: 'font.size = 16\n' };
const LOAD: KeptLoad = {
  result: { config: { font: { size: 16, family: 'Mono' }, shell: { order: ['bash'] } }, diagnostics: [{ level: 'warning', message: 'w' }], fellBack: false },
  defaultsText: 'font.size = 14\n',
};

describe('ConfigLoadCache', () => {
  it('gives back the kept load of the same inputs, a fresh copy each time', () => {
    const cache = new ConfigLoadCache(BUILD, () => new MemoryStore());
    const store = new MemoryStore();
    const kept = new ConfigLoadCache(BUILD, () => store);
    expect(cache.find(KEY)).toBeUndefined();
    kept.keep(KEY, LOAD);
    const first = kept.find({ ...KEY })!;
    expect(first).toEqual(LOAD);
    (first.result.config['font'] as { size: number }).size = 99;
    expect(kept.find(KEY)).toEqual(LOAD);
  });

  const misses: [string, Partial<LoadKey>][] = [
    ['another platform', { platform: 'macos' }],
    ['other schema additions', { additions: '[1]' }],
    ['another defaults text', { defaultsText: 'font.size = 15\n' }],
    ['another file text', { fileText: 'font.size = 17\n' }],
    ['a file text that only gained a line', { fileText: 'font.size = 16\ncursor.blink = false\n' }],
  ];
  it.each(misses)('loads in full for %s', (_name, change) => {
    const cache = new ConfigLoadCache(BUILD, () => new MemoryStore());
    const store = new MemoryStore();
    const kept = new ConfigLoadCache(BUILD, () => store);
    kept.keep(KEY, LOAD);
    expect(kept.find({ ...KEY, ...change })).toBeUndefined();
    expect(cache.find({ ...KEY, ...change })).toBeUndefined();
  });

  it('never takes the load of another build, and keeps nothing where the build is unknown', () => {
    const store = new MemoryStore();
    new ConfigLoadCache(BUILD, () => store).keep(KEY, LOAD);
    expect(new ConfigLoadCache('main-ZZZZ9999.js chunk-EFGH5678.js', () => store).find(KEY)).toBeUndefined();
    const unknown = new MemoryStore();
    new ConfigLoadCache('', () => unknown).keep(KEY, LOAD);
    expect(unknown.items.size).toBe(0);
    expect(new ConfigLoadCache('', () => store).find(KEY)).toBeUndefined();
  });

  const broken: [string, () => TextStore | undefined][] = [
    ['no storage', () => undefined],
    [
      'a storage that refuses',
      () => ({
        getItem: () => {
          throw new Error('SecurityError');
        },
        setItem: () => {
          throw new Error('QuotaExceededError');
        },
      }),
    ],
    ['text that is no JSON', () => ({ getItem: () => '{"build":', setItem: () => undefined })],
    [
      'a record without its result',
      () => ({ getItem: () => JSON.stringify({ build: BUILD, key: KEY, load: { defaultsText: 'x' } }), setItem: () => undefined }),
    ],
    [
      'a result whose configuration is a list',
      () => ({
        getItem: () => JSON.stringify({ build: BUILD, key: KEY, load: { ...LOAD, result: { ...LOAD.result, config: [] } } }),
        setItem: () => undefined,
      }),
    ],
  ];
  it.each(broken)('loads in full, without failing, with %s', (_name, store) => {
    const cache = new ConfigLoadCache(BUILD, store);
    expect(() => cache.keep(KEY, LOAD)).not.toThrow();
    expect(cache.find(KEY)).toBeUndefined();
  });
});

describe('pageBuild', () => {
  function page(html: string): Document {
    return new DOMParser().parseFromString(html, 'text/html');
  }
  it.each([
    [
      'a built page',
      '<link rel="modulepreload" href="chunk-47LOEZPY.js"><script src="main-6UEF2WG5.js" type="module"></script>',
      'chunk-47LOEZPY.js main-6UEF2WG5.js',
    ],
    ['a page served for development', '<script src="main.js" type="module"></script><script src="polyfills.js"></script>', ''],
    ['a page without scripts', '<p>x</p>', ''],
  ])('names %s by its scripts', (_name, html, build) => {
    expect(pageBuild(page(html))).toBe(build);
  });
});

describe('schemaAdditions', () => {
  const leaf = (values: string[]): SettingNode => ({ kind: 'leaf', type: 'enum', values, zod: undefined as never });
  const extension = (values: string[]) => ({
    schemaShape: { extra: { kind: 'section', fields: new Map([['mode', leaf(values)]]), zod: undefined as never } as SettingNode },
  });

  it('tells apart additions that validate differently and matches equal ones', () => {
    const sources = settingsDocument.notificationSources;
    expect(schemaAdditions([extension(['on', 'off'])], sources)).toBe(schemaAdditions([extension(['on', 'off'])], sources));
    expect(schemaAdditions([extension(['on', 'off'])], sources)).not.toBe(schemaAdditions([extension(['on', 'off', 'auto'])], sources));
    expect(schemaAdditions([extension(['on'])], sources)).not.toBe(schemaAdditions([extension(['on'])], sources.slice(1)));
    expect(schemaAdditions([featureSettingsExtension()], sources)).toBe(schemaAdditions([featureSettingsExtension()], sources));
  });
});
