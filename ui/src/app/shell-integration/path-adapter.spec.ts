import { canonicalize, createPathAdapter, PathAdapter, RenderOptions } from './path-adapter';

// The quoting step of an insertion, on the text the shell sees.
function quoted(adapter: PathAdapter, text: string): string {
  return adapter.needsQuoting(text) ? adapter.applyQuoting(text) : text;
}
import { ShellContext } from './shell-context';

const linuxBash: ShellContext = { shellType: 'Bash', backendOs: 'linux' };
const linuxZsh: ShellContext = { shellType: 'ZSH', backendOs: 'linux' };
const wslBash: ShellContext = { shellType: 'Bash', backendOs: 'windows', wslDistroName: 'Ubuntu' };
const windowsPwsh: ShellContext = { shellType: 'PowerShell', backendOs: 'windows' };
const linuxPwsh: ShellContext = { shellType: 'PowerShell', backendOs: 'linux' };

describe('normalize', () => {
  const cases: { context: ShellContext; path: string; canonical: string }[] = [
    { context: windowsPwsh, path: 'C:\\Users\\me', canonical: '/c/Users/me' },
    { context: windowsPwsh, path: '  d:/data/ ', canonical: '/d/data' },
    { context: windowsPwsh, path: 'C:', canonical: '/c' },
    { context: windowsPwsh, path: '\\\\server\\share\\dir', canonical: '//unc/server/share/dir' },
    { context: windowsPwsh, path: '\\\\WSL.localhost\\Ubuntu\\home', canonical: '//wsl/Ubuntu/home' },
    { context: windowsPwsh, path: '//wsl/Debian', canonical: '//wsl/Debian' },
    { context: wslBash, path: '/home/me', canonical: '//wsl/Ubuntu/home/me' },
    { context: wslBash, path: '/mnt/d/data', canonical: '/d/data' },
    { context: wslBash, path: '/C:/x', canonical: '/c/x' },
    // Outside WSL a directory below /mnt is an ordinary directory.
    { context: linuxBash, path: '/mnt/d/data', canonical: '/mnt/d/data' },
    { context: linuxZsh, path: '/mnt/c/', canonical: '/mnt/c' },
    { context: linuxBash, path: '/a/b/../../..', canonical: '/' },
    { context: linuxBash, path: '/a/./b//c/../d', canonical: '/a/b/d' },
    { context: linuxBash, path: '/tmp/semi;colon #x ~y', canonical: '/tmp/semi;colon #x ~y' },
  ];
  for (const c of cases) {
    it(`${c.path} in ${c.context.shellType} on ${c.context.backendOs}`, () => {
      const adapter = createPathAdapter(c.context);
      expect(adapter.normalize(c.path)).toBe(c.canonical);
      // Outside WSL (where /d/... is the distribution's own) a canonical path reads as itself.
      if (!c.context.wslDistroName) expect(adapter.normalize(c.canonical)).toBe(c.canonical);
    });
  }

  it('normalises a share path twice to the same', () => {
    const adapter = createPathAdapter(windowsPwsh);
    const once = adapter.normalize('\\\\unc\\share\\x');
    expect(once).toBe('//unc/unc/share/x');
    expect(adapter.normalize(once)).toBe(once);
  });

  const failures: { path: string; message: string }[] = [
    { path: '   ', message: 'Empty path' },
    { path: 'relative/dir', message: 'Unrecognized absolute path: relative/dir' },
    { path: 'C:relative', message: 'Unrecognized absolute path: C:relative' },
    { path: '~/x', message: 'Unrecognized absolute path: ~/x' },
  ];
  for (const f of failures) {
    it(`refuses ${JSON.stringify(f.path)}`, () => {
      expect(() => createPathAdapter(linuxBash).normalize(f.path)).toThrow(f.message);
    });
  }
});

describe('render', () => {
  const cases: { context: ShellContext; path: string; options: RenderOptions; rendered: string | undefined }[] = [
    { context: windowsPwsh, path: '/c/Users/me', options: { purpose: 'backend_fs' }, rendered: 'C:\\Users\\me' },
    { context: windowsPwsh, path: '/c', options: { purpose: 'backend_fs' }, rendered: 'C:\\' },
    { context: windowsPwsh, path: '//unc/srv/share', options: { purpose: 'backend_fs' }, rendered: '\\\\srv\\share\\' },
    { context: windowsPwsh, path: '//home/x', options: { purpose: 'backend_fs' }, rendered: undefined },
    { context: wslBash, path: '//wsl/Ubuntu/home/me', options: { purpose: 'display' }, rendered: '/home/me' },
    { context: wslBash, path: '//wsl/Ubuntu', options: { purpose: 'display' }, rendered: '/' },
    {
      context: wslBash,
      path: '//wsl/Ubuntu/home/me',
      options: { purpose: 'backend_fs' },
      rendered: '\\\\wsl.localhost\\Ubuntu\\home\\me',
    },
    // A Windows drive is where WSL mounts it.
    { context: wslBash, path: '/d/data', options: { purpose: 'insert_arg' }, rendered: '/mnt/d/data' },
    { context: wslBash, path: '//wsl/Debian/x', options: { purpose: 'display' }, rendered: '//wsl/Debian/x' },
    { context: linuxBash, path: '/d/data', options: { purpose: 'display' }, rendered: '/d/data' },
    { context: linuxBash, path: '/a/../b', options: { purpose: 'backend_fs' }, rendered: '/b' },
    { context: windowsPwsh, path: '/c/Program Files', options: { purpose: 'display' }, rendered: 'C:\\Program Files' },
    { context: linuxPwsh, path: '/home/me', options: { purpose: 'insert_arg' }, rendered: undefined },
  ];
  for (const c of cases) {
    it(`${c.path} for ${c.options.purpose} in ${c.context.shellType} on ${c.context.backendOs}`, () => {
      expect(createPathAdapter(c.context).render(c.path, c.options)).toBe(c.rendered);
    });
  }

  it('refuses a virtual path on a POSIX file system', () => {
    expect(() => createPathAdapter(linuxBash).render('//wsl/x/y', { purpose: 'backend_fs' })).toThrow(
      'Virtual namespace cannot be used as posix backend path: //wsl/x/y',
    );
  });
});

// What a path becomes when it is typed into a command line: everything a shell would read as syntax stays text.
describe('insertion quoting', () => {
  const posix: { path: string; inserted: string }[] = [
    { path: '/usr/local/bin', inserted: '/usr/local/bin' },
    { path: '/srv/a-b_c.d/v1,2:3@x%y+z', inserted: '/srv/a-b_c.d/v1,2:3@x%y+z' },
    { path: '/home/me/My Files', inserted: "'/home/me/My Files'" },
    { path: '/tmp/a;rm -rf x', inserted: "'/tmp/a;rm -rf x'" },
    { path: '/tmp/#notes', inserted: "'/tmp/#notes'" },
    { path: '/tmp/~user', inserted: "'/tmp/~user'" },
    { path: '/tmp/=ls', inserted: "'/tmp/=ls'" },
    { path: '/tmp/$HOME/`id`', inserted: "'/tmp/$HOME/`id`'" },
    { path: "/tmp/it's", inserted: "'/tmp/it'\\''s'" },
    { path: '/tmp/a*b?[c]{d}', inserted: "'/tmp/a*b?[c]{d}'" },
    { path: '/tmp/back\\slash', inserted: "'/tmp/back\\slash'" },
    { path: '/tmp/a|b&c<d>e(f)!g^h', inserted: "'/tmp/a|b&c<d>e(f)!g^h'" },
    { path: '/tmp/café', inserted: '/tmp/café' },
    // Control characters would be keys to the line editor: written as escapes.
    { path: '/tmp/line\nfeed', inserted: "$'/tmp/line\\nfeed'" },
    { path: "/tmp/esc\u001b[0m'q\\", inserted: "$'/tmp/esc\\x1b[0m\\'q\\\\'" },
    { path: '/tmp/c1\u009cend\u007f', inserted: "$'/tmp/c1\\xc2\\x9cend\\x7f'" },
  ];
  for (const c of posix) {
    it(`POSIX ${JSON.stringify(c.path)}`, () => {
      for (const context of [linuxBash, linuxZsh]) expect(quoted(createPathAdapter(context), c.path)).toBe(c.inserted);
    });
  }

  it('quotes what render makes of a path for insertion', () => {
    expect(createPathAdapter(linuxBash).render('/tmp/a b/../c;d', { purpose: 'insert_arg' })).toBe("'/tmp/c;d'");
    expect(createPathAdapter(wslBash).render('/e/My Data', { purpose: 'insert_arg' })).toBe("'/mnt/e/My Data'");
  });

  const powershell: { path: string; inserted: string }[] = [
    { path: '/c/Users/me', inserted: 'C:\\Users\\me' },
    { path: '/c/Program Files', inserted: "'C:\\Program Files'" },
    { path: '/c/a;b', inserted: "'C:\\a;b'" },
    { path: '/c/#x', inserted: "'C:\\#x'" },
    { path: '/c/a,b', inserted: "'C:\\a,b'" },
    { path: '/c/$env:x', inserted: "'C:\\$env:x'" },
    { path: '/c/@splat/~x', inserted: "'C:\\@splat\\~x'" },
    { path: "/c/it's", inserted: "'C:\\it''s'" },
    { path: '/c/it\u2019s', inserted: "'C:\\it\u2019\u2019s'" },
    { path: '/c/a`b"c', inserted: "'C:\\a`b\"c'" },
    { path: '//unc/srv/share/x y', inserted: "'\\\\srv\\share\\x y'" },
    { path: '/c/Jos\u00e9', inserted: "'C:\\Jos\u00e9'" },
  ];
  for (const c of powershell) {
    it(`PowerShell ${JSON.stringify(c.path)}`, () => {
      expect(createPathAdapter(windowsPwsh).render(c.path, { purpose: 'insert_arg' })).toBe(c.inserted);
    });
  }

  it('refuses a PowerShell path with control characters', () => {
    expect(() => createPathAdapter(windowsPwsh).render('/c/a\u0007b', { purpose: 'insert_arg' })).toThrow(
      'Path holds control characters',
    );
  });

  const modes: { mode: string; inserted: string }[] = [
    { mode: 'never', inserted: '/tmp/a b' },
    { mode: 'if-needed', inserted: "'/tmp/a b'" },
    { mode: 'always', inserted: "'/tmp/a b'" },
  ];
  for (const m of modes) {
    it(`quote mode ${m.mode}`, () => {
      const adapter = createPathAdapter(linuxBash);
      expect(adapter.render('/tmp/a b', { purpose: 'insert_arg', quoteMode: m.mode })).toBe(m.inserted);
    });
  }

  it('quotes a plain path in the always mode and never quotes for display', () => {
    const adapter = createPathAdapter(linuxBash);
    expect(adapter.render('/tmp/x', { purpose: 'insert_arg', quoteMode: 'always' })).toBe("'/tmp/x'");
    expect(adapter.render('/tmp/a b', { purpose: 'display' })).toBe('/tmp/a b');
  });
});

describe('path parts', () => {
  const adapter = new PathAdapter(linuxBash);
  const cases: { path: string; parent: string | undefined; basename: string; depth: number }[] = [
    { path: '/', parent: undefined, basename: '/', depth: 0 },
    { path: '', parent: undefined, basename: '/', depth: 0 },
    { path: '/a', parent: '/', basename: 'a', depth: 1 },
    { path: '/a/b/', parent: '/a', basename: 'b', depth: 2 },
    { path: '//wsl/Ubuntu/home', parent: '//wsl/Ubuntu', basename: 'home', depth: 3 },
  ];
  for (const c of cases) {
    it(JSON.stringify(c.path), () => {
      expect([adapter.parentOf(c.path), adapter.basenameOf(c.path), adapter.depthOf(c.path)]).toEqual([
        c.parent,
        c.basename,
        c.depth,
      ]);
    });
  }

  it('canonicalises without climbing above the root', () => {
    expect(canonicalize('\\a\\..\\..\\b')).toBe('/b');
    expect(canonicalize('//wsl/x/./y/')).toBe('//wsl/x/y');
  });
});

describe('createPathAdapter', () => {
  it('refuses an unknown shell type', () => {
    expect(() => createPathAdapter({ shellType: 'Fish' as never, backendOs: 'linux' })).toThrow(
      'Unsupported shell type: Fish',
    );
  });
});
