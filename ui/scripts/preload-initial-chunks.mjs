#!/usr/bin/env node
// Lets the page fetch every chunk its first script needs at once:
//
//   node scripts/preload-initial-chunks.mjs <the build's browser directory>
//
// The build names at most ten of the chunks that the entry module imports in "index.html"; the web view finds
// the others only once it has parsed the modules that import them, one round of fetching and parsing after
// another, all before the first script runs. This adds a module preload to "index.html" for every chunk that the
// entry reaches through static imports (the chunks loaded by import() stay out). Runs in the UI build.
import { readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';

const folder = process.argv[2];
if (!folder) {
  console.error('usage: preload-initial-chunks.mjs <browser directory>');
  process.exit(2);
}

// The chunks a minified module imports statically: `import{a as b}from"./chunk-X.js"` and `import"./chunk-X.js"`;
// `import("./chunk-X.js")` has a parenthesis between the keyword and the name and is left out.
function staticImports(source) {
  return [...source.matchAll(/(?:\bfrom|\bimport)\s*["']\.\/([\w.-]+\.js)["']/g)].map((match) => match[1]);
}

const indexPath = join(folder, 'index.html');
const index = await readFile(indexPath, 'utf8');
const entry = index.match(/<script src="([\w.-]+\.js)" type="module"><\/script>/);
if (!entry) {
  console.error(`no entry module in ${indexPath}`);
  process.exit(1);
}
const reached = new Set();
const waiting = [entry[1]];
while (waiting.length > 0) {
  const file = waiting.pop();
  for (const imported of staticImports(await readFile(join(folder, file), 'utf8'))) {
    if (reached.has(imported)) continue;
    reached.add(imported);
    waiting.push(imported);
  }
}
const named = new Set([...index.matchAll(/<link rel="modulepreload" href="([\w.-]+\.js)">/g)].map((match) => match[1]));
const missing = [...reached].filter((file) => !named.has(file) && file !== entry[1]).sort();
const links = missing.map((file) => `<link rel="modulepreload" href="${file}">`).join('');
await writeFile(indexPath, index.replace(entry[0], links + entry[0]));
console.log(`${named.size + missing.length} chunks preloaded, ${missing.length} of them added`);
