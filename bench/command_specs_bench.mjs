#!/usr/bin/env node
// Measures the command completion over the shipped spec collection: how long the manifest and one command's
// spec take to load, how long the first suggestion for a command takes once its spec file has arrived, and
// how long a suggestion takes when the spec is already loaded. Prints figures; asserts nothing.
//
//   node bench/command_specs_bench.mjs [converted specs directory, default build/ui/command-specs]
//
// The interface's own registry and suggestor are bundled for Node from ui/src with the interface's esbuild;
// the page's fetch is stood in for by one that answers from bytes already in memory, so that "after the
// fetch" leaves the file system out and measures what the page does with the bytes (inflate, parse, compile,
// walk). Node's engine is not the web view's: the figures say where the time goes and how it scales.
import { mkdtempSync, readFileSync, rmSync, statSync, readdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const specs = resolve(process.argv[2] ?? join(root, 'build', 'ui', 'command-specs'));
const esbuild = createRequire(join(root, 'ui', 'package.json'))('esbuild');

const scratch = mkdtempSync(join(tmpdir(), 'velto-specs-bench-'));
const bundle = join(scratch, 'specs.mjs');
await esbuild.build({
  stdin: {
    contents: `export * from './spec-registry'; export * from './spec-suggestor'; export * from './suggestion';`,
    resolveDir: join(root, 'ui', 'src', 'app', 'command-specs'),
    loader: 'ts',
  },
  bundle: true,
  format: 'esm',
  platform: 'node',
  outfile: bundle,
  logLevel: 'error',
});
const { SpecRegistry, SpecSuggestor, fetchJson, makeInputContext } = await import(pathToFileURL(bundle).href);
rmSync(scratch, { recursive: true, force: true });

const bytesOf = new Map();
const read = (url) => {
  if (!bytesOf.has(url)) bytesOf.set(url, readFileSync(join(specs, url.replace(/^\/command-specs\//, ''))));
  return bytesOf.get(url);
};
// The registry's own fetch path (inflating ".gz" answers) over bytes in memory.
globalThis.fetch = async (url) => new Response(read(String(url)));

const bash = { shellType: 'Bash', backendOs: 'linux' };
const contextOf = (line) => makeInputContext({ text: line, cursorIndex: line.length, cwd: '/tmp', shellContext: bash, terminalId: 'TE1' });
const suggestorOf = (registry) => new SpecSuggestor({ registry, providers: [], reportIssue: () => undefined, providerTimeoutMs: () => 160 });

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${value.toFixed(2)} ms`;
async function time(work) {
  const start = performance.now();
  const result = await work();
  return [performance.now() - start, result];
}

const files = readdirSync(join(specs, 'commands'));
const packed = files.reduce((sum, file) => sum + statSync(join(specs, 'commands', file)).size, 0);
console.log(`specs: ${specs}`);
console.log(`collection: ${files.length} files, ${(packed / 1048576).toFixed(1)} MiB compressed, manifest ${(statSync(join(specs, 'manifest.json')).size / 1024).toFixed(0)} KiB`);

const manifestRuns = [];
for (let i = 0; i < 20; i++) {
  const registry = new SpecRegistry(fetchJson);
  manifestRuns.push((await time(() => registry.commandNames()))[0]);
}
console.log(`manifest load (fetch, parse, index): median ${ms(median(manifestRuns))}`);

const CASES = [
  ['git', 'git ch'],
  ['docker', 'docker ru'],
  ['kubectl', 'kubectl get '],
  ['npm', 'npm ins'],
  ['tar', 'tar -x'],
  // The largest spec of the collection, for scale.
  ['aws', 'aws s3 '],
];
const ROUNDS = 15;
const manifest = JSON.parse(read('/command-specs/manifest.json'));
console.log('command   spec (gz)   load spec   first suggestion after fetch   warm suggestion   suggestions');
for (const [name, line] of CASES) {
  const file = manifest.find((entry) => entry.name === name)?.file;
  if (!file) {
    console.log(`${name.padEnd(9)} not in the collection`);
    continue;
  }
  const size = read(`/command-specs/commands/${file}.gz`).length;
  const loads = [];
  const firsts = [];
  let count = 0;
  for (let round = 0; round < ROUNDS; round++) {
    // Fresh registries with the manifest already in: a load is the spec's inflate, parse and compile.
    const loading = new SpecRegistry(fetchJson);
    await loading.commandNames();
    loads.push((await time(() => loading.get(name)))[0]);
    const registry = new SpecRegistry(fetchJson);
    const suggestor = suggestorOf(registry);
    await suggestor.suggest(contextOf(name.slice(0, 2)));
    const [elapsed, found] = await time(() => suggestor.suggest(contextOf(line)));
    firsts.push(elapsed);
    count = found.length;
  }
  const registry = new SpecRegistry(fetchJson);
  const suggestor = suggestorOf(registry);
  await suggestor.suggest(contextOf(line));
  const WARM = 200;
  const [warm] = await time(async () => {
    for (let i = 0; i < WARM; i++) await suggestor.suggest(contextOf(line));
  });
  console.log(
    `${name.padEnd(9)} ${`${(size / 1024).toFixed(1)} KiB`.padStart(10)}   ${ms(median(loads)).padStart(9)}   ${ms(median(firsts)).padStart(28)}   ` +
      `${ms(warm / WARM).padStart(15)}   ${String(count).padStart(11)}  ("${line}")`,
  );
}
