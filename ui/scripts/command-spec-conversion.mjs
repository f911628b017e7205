// Turns one completion spec of the published collection (a compiled ES module's default export: plain objects
// mixed with functions) into Velto's command spec format, which is data only: names, descriptions, subcommands,
// options, argument counts and provider bindings.
//
// What the collection expresses with functions survives only where one of our four providers does the same job:
// path templates and file-system helpers become `filesystem`, branch listings `git-branches`, package.json
// script lookups `npm-scripts`, and a fixed command whose output is split into lines `command-list`. Every other
// generator, dynamic spec and static argument suggestion is dropped. Pure functions; used by the build script and
// by the tests, which convert real specs with it.

const isRecord = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);
const listOf = (value) => (value === undefined || value === null ? [] : Array.isArray(value) ? value : [value]);
const text = (value) => (typeof value === 'string' && value.trim() !== '' ? value : undefined);

const FS_PATHS = { providerId: 'filesystem', source: 'fs-path', baseScore: 58, params: { appendSlashToDirectories: true, continueSuggestions: true } };
const FS_DIRS = {
  providerId: 'filesystem',
  source: 'fs-dir',
  baseScore: 58,
  params: { kinds: ['directory'], appendSlashToDirectories: true, continueSuggestions: true },
};

// The line feed as the compiled modules write it inside a call: a template literal with a raw line feed, or an
// escaped one in quotes.
const LINE_FEED = String.raw`(?:\x60\n\x60|"\\n"|'\\n')`;
const CONSTANT = String.raw`(?:"(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'|\d+|!0|!1)`;
// A post-processing function that does nothing but split the output into lines and name each item after its
// line, optionally dropping empty lines and adding constant fields, e.g.
//   function(e){return e.split(`\n`).map(t=>({name:t,description:"Remote"}))}
const LINE_SPLIT = new RegExp(
  String.raw`^(?:function\s*\((\w+)\)\s*\{\s*return\s+|\(?(\w+)\)?\s*=>\s*\(?)` +
    String.raw`(\w+)\.split\(${LINE_FEED}\)` +
    String.raw`(?:\.filter\(\(?(\w+)\)?\s*=>\s*\w+(?:\.trim\(\))?(?:\s*!==?\s*(?:""|''))?\)|\.filter\(Boolean\))?` +
    String.raw`\.map\(\(?(\w+)\)?\s*=>\s*\(\{\s*name:\s*(\w+)(?:\.trim\(\))?((?:\s*,\s*\w+:\s*${CONSTANT})*)\s*\}\)\)` +
    String.raw`\s*\)?\s*;?\s*\}?$`,
);

function lineSplitFields(postProcess) {
  if (typeof postProcess !== 'function') return undefined;
  const match = LINE_SPLIT.exec(postProcess.toString().trim());
  if (!match) return undefined;
  const parameter = match[1] ?? match[2];
  if (match[3] !== parameter || match[6] !== match[5]) return undefined;
  const description = /description:\s*(?:"([^"\\]*)"|'([^'\\]*)')/.exec(match[7] ?? '');
  return { itemLabel: description ? (description[1] ?? description[2]) : undefined };
}

// Programs that print one JSON object per line through a Go template ("--format '{{ json . }}'", docker and
// its kin) and a post-processing that names each item after one field, maybe showing another beside it, e.g.
//   t=>t.split(`\n`).map(n=>{try{let i=JSON.parse(n);return{name:i.Names,displayName:`${i.Names} (${i.Image})`}}...
// The same listing comes out as plain lines when the template asks for those fields, tab-separated.
const GO_JSON_TEMPLATE = /^\{\{\s*json\s+\.\s*\}\}$/;
function goTemplateFields(script, postProcess) {
  if (typeof postProcess !== 'function') return undefined;
  const at = script.findIndex((word) => GO_JSON_TEMPLATE.test(word.trim()));
  if (at < 0) return undefined;
  const source = postProcess.toString();
  if (!/\.split\(/.test(source) || !/JSON\.parse\(/.test(source)) return undefined;
  const label = /\bname:\s*\w+\.(\w+)\s*[,}]/.exec(source)?.[1];
  if (!label) return undefined;
  const detail = /\bdescription:\s*\w+\.(\w+)\s*[,}]/.exec(source)?.[1] ?? /\(\$\{\w+\.(\w+)\}\)/.exec(source)?.[1];
  const template = detail ? `{{.${label}}}\t{{.${detail}}}` : `{{.${label}}}`;
  const args = script.slice(1).map((word, index) => (index + 1 === at ? template : word));
  return { args, fields: detail ? { descriptionField: 1 } : {} };
}

// The source label of a listing: the command and its argument's name when that is one word ("docker-container",
// "git-remote"), else the program and the first word it is asked to run ("git-tag").
function listingSource(context, script) {
  const argName = slug(context.argName);
  if (argName && !argName.includes('-')) return `${slug(context.command)}-${argName}`;
  const word = script.slice(1).find((part) => /^[a-z][\w-]*$/i.test(part));
  return word ? `${slug(script[0])}-${slug(word)}` : `${slug(script[0])}-list`;
}

const sourceOf = (fn) => (typeof fn === 'function' ? fn.toString() : '');

// The first word of a git command line after git's own options: `git --no-optional-locks branch -a` is "branch".
function gitSubcommand(script) {
  if (script[0] !== 'git') return undefined;
  return script.slice(1).find((word) => !word.startsWith('-'));
}

function isBranchListing(script) {
  const sub = gitSubcommand(script);
  if (sub === 'branch')
    return !script.some((word) =>
      ['-d', '-D', '-m', '-M', '-c', '-C', '--delete', '--move', '--copy', '--edit-description', '--set-upstream-to', '-u'].includes(word),
    );
  return sub === 'for-each-ref' && script.some((word) => word.startsWith('refs/heads') || word.startsWith('refs/remotes'));
}

function isRemoteListing(script) {
  if (gitSubcommand(script) !== 'remote') return false;
  const rest = script.slice(script.indexOf('remote') + 1);
  return rest.every((word) => word === '-v' || word === '--verbose');
}

function readsPackageScripts(generator) {
  const script = Array.isArray(generator.script) ? generator.script.join(' ') : sourceOf(generator.script);
  const reader = `${script} ${sourceOf(generator.custom)}`;
  const parser = `${sourceOf(generator.postProcess)} ${sourceOf(generator.custom)}`;
  return reader.includes('package.json') && /\.scripts\b|\bscripts\b/.test(parser);
}

// The file-system helpers of the collection's generator library are closures whose options cannot be read;
// they are recognised by their shape and told apart by asking them to list a folder holding one file and one
// folder, through a stand-in that runs nothing.
async function probeFileSystemHelper(generator) {
  const custom = sourceOf(generator.custom);
  if (!custom.includes('currentWorkingDirectory') || typeof generator.getQueryTerm !== 'function') return undefined;
  const run = async () => ({ stdout: 'a-folder/\na-file\n', stderr: '', status: 0 });
  try {
    const items = await Promise.race([
      generator.custom([''], run, { currentWorkingDirectory: '/', searchTerm: '', environmentVariables: {} }),
      new Promise((resolve) => setTimeout(() => resolve(undefined), 500)),
    ]);
    if (!Array.isArray(items)) return undefined;
    const names = items.map((item) => (isRecord(item) ? item.name : undefined));
    if (names.includes('a-file')) return FS_PATHS;
    if (names.includes('a-folder/')) return FS_DIRS;
  } catch {
    // A helper that does not behave like one is simply not mapped.
  }
  return undefined;
}

function templateBinding(template) {
  const kinds = listOf(template);
  if (kinds.includes('filepaths')) return FS_PATHS;
  if (kinds.includes('folders')) return FS_DIRS;
  return undefined;
}

function slug(value) {
  return (text(value) ?? '')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-|-$/g, '')
    .slice(0, 24);
}

async function generatorBinding(generator, context) {
  if (!isRecord(generator)) return undefined;
  if (generator.template !== undefined) return templateBinding(generator.template);
  if (readsPackageScripts(generator)) return { providerId: 'npm-scripts', source: 'npm-script', baseScore: 60 };
  const script =
    Array.isArray(generator.script) && generator.script.every((word) => typeof word === 'string') && generator.script.length > 0 ? generator.script : undefined;
  if (script && isBranchListing(script)) return { providerId: 'git-branches', source: 'git-branch', baseScore: 62 };
  // `git remote -v` pairs each remote with its addresses; the names alone are what `git remote` prints.
  if (script && isRemoteListing(script))
    return { providerId: 'command-list', source: 'git-remote', baseScore: 60, params: { program: 'git', args: ['remote'], itemLabel: 'Remote' } };
  if (script && generator.custom === undefined) {
    const source = listingSource(context, script);
    const go = goTemplateFields(script, generator.postProcess);
    if (go) return { providerId: 'command-list', source, baseScore: 60, params: { program: script[0], args: go.args, ...go.fields } };
    const split = generator.postProcess === undefined && generator.splitOn === '\n' ? {} : lineSplitFields(generator.postProcess);
    if (!split) return undefined;
    const params = { program: script[0], args: script.slice(1) };
    if (split.itemLabel) params.itemLabel = split.itemLabel;
    return { providerId: 'command-list', source, baseScore: 60, params };
  }
  if (generator.custom !== undefined) return probeFileSystemHelper(generator);
  return undefined;
}

function sameBinding(a, b) {
  return JSON.stringify(a) === JSON.stringify(b);
}

// The bindings of a node's (or an option's) arguments. `firstPosition` is where the first argument stands among
// the words after the command word (a subcommand's depth plus one); when it is given and the arguments take their
// values from different places ("git push <remote> <branch>"), each argument's bindings hold only at its own
// position, as the walk counts words.
async function bindingsOfArgs(args, context, firstPosition) {
  const perArg = [];
  for (const arg of args) {
    const own = [];
    if (isRecord(arg)) {
      const argContext = { ...context, argName: arg.name };
      for (const generator of listOf(arg.generators)) own.push(await generatorBinding(generator, argContext));
      if (arg.template !== undefined) own.push(templateBinding(arg.template));
    }
    perArg.push(own.filter(Boolean));
  }
  const distinct = new Set(perArg.map((own) => JSON.stringify(own)));
  const positional = firstPosition !== undefined && perArg.length > 1 && distinct.size > 1;
  const out = [];
  const add = (binding) => {
    if (!out.some((other) => sameBinding(other, binding))) out.push(binding);
  };
  perArg.forEach((own, index) => {
    const position = (firstPosition ?? 0) + index;
    const last = index === perArg.length - 1 && isRecord(args[index]) && args[index].isVariadic === true;
    for (const binding of own) add(positional ? { ...binding, when: last ? { minArgs: position } : { minArgs: position, maxArgs: position } } : binding);
  });
  return out;
}

function namesOf(value) {
  const names = [];
  for (const entry of listOf(value)) {
    const name = text(entry)?.trim();
    if (name && !names.includes(name)) names.push(name);
  }
  return names;
}

function nameField(names) {
  return names.length === 1 ? names[0] : names;
}

function argsField(args) {
  const out = args.map((arg) => (text(arg?.name) ? { name: arg.name.trim() } : {}));
  return out.length === 0 ? undefined : out.length === 1 ? out[0] : out;
}

async function convertOption(option, context) {
  if (!isRecord(option) || option.hidden === true) return undefined;
  // Dashed names first: a few tools also take their options as bare letters ("tar xf"), which would otherwise
  // be the name shown for them.
  const names = namesOf(option.name).sort((a, b) => Number(!a.startsWith('-')) - Number(!b.startsWith('-')));
  if (names.length === 0) return undefined;
  const args = listOf(option.args).filter(isRecord);
  const out = { name: nameField(names) };
  if (text(option.description)) out.description = option.description.trim();
  const argsOut = argsField(args);
  if (argsOut) out.args = argsOut;
  if (option.isRepeatable === true || (typeof option.isRepeatable === 'number' && option.isRepeatable > 1)) out.isRepeatable = true;
  const providers = await bindingsOfArgs(args, context);
  if (providers.length > 0) out.providers = providers;
  return out;
}

// One node of the tree. `loadSpec` names another module of the collection that holds the node's contents (the
// cloud tools split their subcommands that way); it is inlined, once per path, so the converted file is whole.
async function convertNode(node, context, isRoot) {
  if (!isRecord(node)) return undefined;
  let body = node;
  if (typeof node.loadSpec === 'string' && !context.loading.includes(node.loadSpec)) {
    const loaded = await context.load(node.loadSpec);
    if (isRecord(loaded))
      body = {
        ...loaded,
        ...node,
        subcommands: loaded.subcommands ?? node.subcommands,
        options: [...listOf(node.options), ...listOf(loaded.options)],
        args: loaded.args ?? node.args,
      };
    context = { ...context, loading: [...context.loading, node.loadSpec] };
  }
  const names = isRoot ? namesOf(body.name).slice(0, 1) : namesOf(body.name);
  if (names.length === 0) return undefined;
  const out = { name: nameField(names) };
  if (text(body.description)) out.description = body.description.trim();

  const subcommands = [];
  for (const sub of listOf(body.subcommands)) {
    if (isRecord(sub) && sub.hidden === true) continue;
    const converted = await convertNode(sub, { ...context, depth: (context.depth ?? 0) + 1 }, false);
    if (converted) subcommands.push(converted);
  }
  // Optional arguments of a subcommand that has subcommands of its own are left out: counted, they would take
  // the next word as a value and hide the subcommands. The top level's arguments only feed its providers.
  const args = listOf(body.args).filter((arg) => isRecord(arg) && (isRoot || !(subcommands.length > 0 && arg.isOptional === true)));
  const argsOut = argsField(args);
  if (argsOut && !isRoot) out.args = argsOut;
  const providers = await bindingsOfArgs(args, context, (context.depth ?? 0) + 1);
  if (providers.length > 0) out.providers = providers;
  if (subcommands.length > 0) out.subcommands = subcommands;

  const options = [];
  const seen = new Set();
  for (const option of listOf(body.options)) {
    const converted = await convertOption(option, context);
    if (!converted) continue;
    const key = JSON.stringify(converted.name);
    if (seen.has(key)) continue;
    seen.add(key);
    options.push(converted);
  }
  if (options.length > 0) out.options = options;
  return out;
}

// Counts the provider bindings of a converted spec by provider id.
export function countBindings(spec, counts = {}) {
  if (!isRecord(spec)) return counts;
  for (const binding of listOf(spec.providers)) counts[binding.providerId] = (counts[binding.providerId] ?? 0) + 1;
  for (const option of listOf(spec.options)) countBindings(option, counts);
  for (const sub of listOf(spec.subcommands)) countBindings(sub, counts);
  return counts;
}

// A converted spec from the collection's spec object. `load` fetches another module of the collection by its
// name (for `loadSpec`); `command` is the command word the spec is filed under.
export async function convertSpec(spec, { command, load = async () => undefined } = {}) {
  return convertNode(spec, { command: command ?? namesOf(spec?.name)[0] ?? '', load, loading: [] }, true);
}
