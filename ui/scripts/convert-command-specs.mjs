#!/usr/bin/env node
// Builds the command specs that ship with the interface from the published collection in node_modules:
//
//   node scripts/convert-command-specs.mjs <output directory>
//
// The output directory gets "manifest.json" (Velto's own command line first), "commands/" with one file per
// spec, gzip-compressed, and the collection's licence as "LICENSE". Velto's own spec is ours and is copied from
// src/command-specs. Prints how many specs and provider bindings the conversion produced. Runs in the UI build.
import { mkdir, readFile, rm, writeFile, copyFile, rename } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { gzipSync } from 'node:zlib';
import { convertSpec, countBindings } from './command-spec-conversion.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const collection = join(here, '..', 'node_modules', '@withfig', 'autocomplete');
const ownSpec = join(here, '..', 'src', 'command-specs', 'commands', 'velto.json');

const target = process.argv[2];
if (!target) {
  console.error('usage: convert-command-specs.mjs <output directory>');
  process.exit(2);
}

const modules = new Map();
async function importModule(name) {
  if (!modules.has(name)) {
    const build = join(collection, 'build');
    const file = [join(build, `${name}.js`), join(build, name, 'index.js')].find((path) => existsSync(path));
    modules.set(name, file ? import(pathToFileURL(file).href) : Promise.resolve(undefined));
  }
  return modules.get(name);
}

// A spec object, also for the commands that ship one module per version: the newest version is taken.
async function loadSpec(name) {
  const module = await importModule(name);
  let spec = module?.default;
  if (typeof spec === 'function') {
    const chosen = await Promise.resolve(spec('999999.0.0')).catch(() => undefined);
    const path = chosen?.versionedSpecPath;
    spec = typeof path === 'string' ? (await importModule(path))?.default : undefined;
  }
  return typeof spec === 'object' && spec !== null && !Array.isArray(spec) ? spec : undefined;
}

// A command word of its own: plain names and scoped package names ("@scope/cli"); other names with a "/" are
// parts of a bigger spec or versions of one.
const isCommand = (name) => (name.startsWith('@') ? name.split('/').length === 2 : !name.includes('/'));
const fileNameOf = (name) => `${name.replace(/^@/, '').replaceAll('/', '+')}.json`;

const started = Date.now();
const names = (await import(pathToFileURL(join(collection, 'build', 'index.js')).href)).default;
const staging = resolve(`${target}.new`);
await rm(staging, { recursive: true, force: true });
await mkdir(join(staging, 'commands'), { recursive: true });

const own = JSON.parse(await readFile(ownSpec, 'utf8'));
const manifest = [{ name: 'velto', file: 'velto.json', description: 'Velto CLI' }];
const write = (file, spec) => writeFile(join(staging, 'commands', `${file}.gz`), gzipSync(JSON.stringify(spec), { level: 9 }));
await write('velto.json', own);

const fileBySpec = new Map();
const files = new Set(['velto.json']);
const totals = {};
let bytes = 0;
for (const name of names) {
  if (!isCommand(name) || name === 'velto') continue;
  const spec = await loadSpec(name);
  if (!spec) {
    console.warn(`convert-command-specs: ${name}: no spec object; left out`);
    continue;
  }
  let file = fileBySpec.get(spec);
  if (!file) {
    file = fileNameOf(name);
    if (files.has(file)) throw new Error(`two specs would share the file ${file}`);
    const converted = await convertSpec(spec, { command: name, load: loadSpec });
    if (!converted) continue;
    const json = JSON.stringify(converted);
    bytes += json.length;
    for (const [id, count] of Object.entries(countBindings(converted))) totals[id] = (totals[id] ?? 0) + count;
    await write(file, converted);
    files.add(file);
    fileBySpec.set(spec, file);
  }
  const entry = { name, file };
  if (typeof spec.description === 'string' && spec.description.trim() !== '') entry.description = spec.description.trim();
  manifest.push(entry);
}
await writeFile(join(staging, 'manifest.json'), JSON.stringify(manifest));
await copyFile(join(collection, 'LICENSE'), join(staging, 'LICENSE'));
await rm(target, { recursive: true, force: true });
await rename(staging, target);

const bindings = Object.values(totals).reduce((sum, count) => sum + count, 0);
const byProvider = Object.entries(totals)
  .sort()
  .map(([id, count]) => `${count} ${id}`)
  .join(', ');
console.log(
  `convert-command-specs: ${manifest.length} manifest entries, ${files.size} spec files (${(bytes / 1048576).toFixed(1)} MiB of JSON), ` +
    `${bindings} provider bindings (${byProvider}) in ${((Date.now() - started) / 1000).toFixed(1)} s`,
);
