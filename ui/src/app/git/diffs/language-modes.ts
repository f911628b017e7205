// The code editor's language mode for a file, chosen by its name and loaded the first time a file of that kind
// is shown.

import type { Extension } from '@codemirror/state';

export type LanguageLoader = () => Promise<Extension>;

const legacy =
  (load: () => Promise<Parameters<typeof import('@codemirror/language').StreamLanguage.define>[0]>): LanguageLoader =>
  async () => {
    const [{ StreamLanguage }, mode] = await Promise.all([import('@codemirror/language'), load()]);
    return StreamLanguage.define(mode);
  };

const MODES: Record<string, LanguageLoader> = {
  typescript: () => import('@codemirror/lang-javascript').then((m) => m.javascript({ typescript: true, jsx: true })),
  javascript: () => import('@codemirror/lang-javascript').then((m) => m.javascript({ jsx: true })),
  python: () => import('@codemirror/lang-python').then((m) => m.python()),
  rust: () => import('@codemirror/lang-rust').then((m) => m.rust()),
  cpp: () => import('@codemirror/lang-cpp').then((m) => m.cpp()),
  java: () => import('@codemirror/lang-java').then((m) => m.java()),
  json: () => import('@codemirror/lang-json').then((m) => m.json()),
  html: () => import('@codemirror/lang-html').then((m) => m.html()),
  css: () => import('@codemirror/lang-css').then((m) => m.css()),
  go: () => import('@codemirror/lang-go').then((m) => m.go()),
  sass: () => import('@codemirror/lang-sass').then((m) => m.sass()),
  yaml: () => import('@codemirror/lang-yaml').then((m) => m.yaml()),
  markdown: () => import('@codemirror/lang-markdown').then((m) => m.markdown()),
  sql: () => import('@codemirror/lang-sql').then((m) => m.sql()),
  php: () => import('@codemirror/lang-php').then((m) => m.php()),
  vue: () => import('@codemirror/lang-vue').then((m) => m.vue()),
  xml: () => import('@codemirror/lang-xml').then((m) => m.xml()),
  csharp: legacy(() => import('@codemirror/legacy-modes/mode/clike').then((m) => m.csharp)),
  kotlin: legacy(() => import('@codemirror/legacy-modes/mode/clike').then((m) => m.kotlin)),
  scala: legacy(() => import('@codemirror/legacy-modes/mode/clike').then((m) => m.scala)),
  objectiveC: legacy(() => import('@codemirror/legacy-modes/mode/clike').then((m) => m.objectiveC)),
  objectiveCpp: legacy(() => import('@codemirror/legacy-modes/mode/clike').then((m) => m.objectiveCpp)),
  dart: legacy(() => import('@codemirror/legacy-modes/mode/clike').then((m) => m.dart)),
  ruby: legacy(() => import('@codemirror/legacy-modes/mode/ruby').then((m) => m.ruby)),
  lua: legacy(() => import('@codemirror/legacy-modes/mode/lua').then((m) => m.lua)),
  perl: legacy(() => import('@codemirror/legacy-modes/mode/perl').then((m) => m.perl)),
  coffeescript: legacy(() => import('@codemirror/legacy-modes/mode/coffeescript').then((m) => m.coffeeScript)),
  shell: legacy(() => import('@codemirror/legacy-modes/mode/shell').then((m) => m.shell)),
  powershell: legacy(() => import('@codemirror/legacy-modes/mode/powershell').then((m) => m.powerShell)),
  dockerfile: legacy(() => import('@codemirror/legacy-modes/mode/dockerfile').then((m) => m.dockerFile)),
  nginx: legacy(() => import('@codemirror/legacy-modes/mode/nginx').then((m) => m.nginx)),
  toml: legacy(() => import('@codemirror/legacy-modes/mode/toml').then((m) => m.toml)),
  swift: legacy(() => import('@codemirror/legacy-modes/mode/swift').then((m) => m.swift)),
  haskell: legacy(() => import('@codemirror/legacy-modes/mode/haskell').then((m) => m.haskell)),
  r: legacy(() => import('@codemirror/legacy-modes/mode/r').then((m) => m.r)),
  julia: legacy(() => import('@codemirror/legacy-modes/mode/julia').then((m) => m.julia)),
  elm: legacy(() => import('@codemirror/legacy-modes/mode/elm').then((m) => m.elm)),
  clojure: legacy(() => import('@codemirror/legacy-modes/mode/clojure').then((m) => m.clojure)),
  erlang: legacy(() => import('@codemirror/legacy-modes/mode/erlang').then((m) => m.erlang)),
  ocaml: legacy(() => import('@codemirror/legacy-modes/mode/mllike').then((m) => m.oCaml)),
  groovy: legacy(() => import('@codemirror/legacy-modes/mode/groovy').then((m) => m.groovy)),
  crystal: legacy(() => import('@codemirror/legacy-modes/mode/crystal').then((m) => m.crystal)),
  protobuf: legacy(() => import('@codemirror/legacy-modes/mode/protobuf').then((m) => m.protobuf)),
};

const BY_NAME: Record<string, string> = {
  gemfile: 'ruby',
  rakefile: 'ruby',
  vagrantfile: 'ruby',
  '.bashrc': 'shell',
  '.zshrc': 'shell',
  '.bash_profile': 'shell',
  '.zprofile': 'shell',
  '.profile': 'shell',
  dockerfile: 'dockerfile',
  'nginx.conf': 'nginx',
};

const BY_EXTENSION: Record<string, string> = {};
const extensions: [string, string][] = [
  ['ts tsx mts cts', 'typescript'],
  ['js jsx mjs cjs', 'javascript'],
  ['py', 'python'],
  ['rs', 'rust'],
  ['cpp cc cxx c h hpp hxx', 'cpp'],
  ['java', 'java'],
  ['json', 'json'],
  ['html htm', 'html'],
  ['css less', 'css'],
  ['go', 'go'],
  ['scss', 'sass'],
  ['yaml yml', 'yaml'],
  ['md mdx', 'markdown'],
  ['sql', 'sql'],
  ['php phtml', 'php'],
  ['vue', 'vue'],
  ['xml svg xhtml xsd', 'xml'],
  ['cs', 'csharp'],
  ['kt kts', 'kotlin'],
  ['scala sc', 'scala'],
  ['m', 'objectiveC'],
  ['mm', 'objectiveCpp'],
  ['rb rake gemspec', 'ruby'],
  ['lua', 'lua'],
  ['pl pm', 'perl'],
  ['coffee', 'coffeescript'],
  ['sh bash zsh fish', 'shell'],
  ['ps1 psm1 psd1', 'powershell'],
  ['toml', 'toml'],
  ['swift', 'swift'],
  ['dart', 'dart'],
  ['hs lhs', 'haskell'],
  ['r', 'r'],
  ['jl', 'julia'],
  ['elm', 'elm'],
  ['clj cljs cljc', 'clojure'],
  ['erl hrl', 'erlang'],
  ['ml mli', 'ocaml'],
  ['groovy gradle', 'groovy'],
  ['cr', 'crystal'],
  ['proto', 'protobuf'],
];
for (const [list, mode] of extensions) for (const extension of list.split(' ')) BY_EXTENSION[extension] = mode;

// The name of the mode for a path, or undefined for a file that gets none.
export function languageModeName(path: string): string | undefined {
  const name = (path.split('/').pop() ?? '').toLowerCase();
  if (BY_NAME[name]) return BY_NAME[name];
  const dot = name.lastIndexOf('.');
  return dot < 0 ? undefined : BY_EXTENSION[name.slice(dot + 1)];
}

const loaded = new Map<string, Promise<Extension>>();

// The loader of the mode for a path; a mode is fetched once per window.
export function languageFor(path: string): LanguageLoader | undefined {
  const mode = languageModeName(path);
  if (!mode) return undefined;
  return () => {
    let promise = loaded.get(mode);
    if (!promise) {
      promise = MODES[mode]();
      promise.catch(() => loaded.delete(mode));
      loaded.set(mode, promise);
    }
    return promise;
  };
}
