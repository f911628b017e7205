// The `spec-command` suggestor: walks the command line through the command's spec and offers command names,
// subcommands, options and the values of the spec's providers for the word being typed.
//
// Page thread; one instance per window. Work per key is bounded: command names are filtered once per shell
// type, specs are compiled once, and providers answer within the provider time limit or not at all.

import { ShellType } from '../shell-integration/shell-context';
import { activeToken, tokenizeForSpec } from './command-tokens';
import { Provider, ProviderItem } from './providers';
import { isAllowedInShell, PreparedNode, PreparedOption, ProviderBinding, SpecRegistry } from './spec-registry';
import { InputContext, Suggestion, Suggestor } from './suggestion';

export const SPEC_SUGGESTOR_ID = 'spec-command';
export const DEFAULT_PROVIDER_TIMEOUT_MS = 160;
const DEFAULT_PROVIDER_SCORE = 55;
const SUBCOMMAND_SCORE = 45;
const OPTION_SCORE = 38;

export interface ProviderIssue {
  providerId: string;
  suggestorId: string;
  command: string;
  message: string;
}

export interface SpecSuggestorDeps {
  registry: SpecRegistry;
  providers: readonly Provider[];
  reportIssue: (issue: ProviderIssue) => void;
  providerTimeoutMs: () => unknown;
}

// The setting's time limit: a missing, non-finite or non-positive value counts as 160 ms.
export function providerTimeout(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : DEFAULT_PROVIDER_TIMEOUT_MS;
}

// The extra score of a label for the typed word: 90 when it starts with it (always for an empty word), 35 when
// it only contains it, nothing when it does not contain it.
export function matchBonus(label: string, typed: string): number | undefined {
  const lower = label.toLowerCase();
  if (lower.startsWith(typed)) return 90;
  if (lower.includes(typed)) return 35;
  return undefined;
}

function shownAlias(names: readonly string[], typed: string): string {
  return names.find((name) => name.toLowerCase().startsWith(typed)) ?? names.find((name) => name.toLowerCase().includes(typed)) ?? names[0];
}

export function withTimeout<T>(work: Promise<T>, ms: number, fallback: T): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => resolve(fallback), ms);
    work.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

interface Walk {
  command: string;
  argText: string;
  offset: number;
  context: InputContext;
}

export class SpecSuggestor implements Suggestor {
  readonly id = SPEC_SUGGESTOR_ID;
  private readonly namesByShell = new Map<ShellType, Promise<{ name: string; description?: string }[]>>();

  constructor(private readonly deps: SpecSuggestorDeps) {}

  matches(context: InputContext): boolean {
    return context.textBeforeCursor.trim() !== '';
  }

  // Nothing is read here: the manifest and the specs are fetched when completion is first asked for, so that
  // opening terminals costs nothing for them (the name list is then filtered once per shell type).
  warmUpForShellIntegration(_shellType: ShellType): void {}

  private commandNames(shellType: ShellType): Promise<{ name: string; description?: string }[]> {
    let names = this.namesByShell.get(shellType);
    if (!names) {
      names = (async () => {
        const out: { name: string; description?: string }[] = [];
        for (const name of await this.deps.registry.commandNames()) {
          const constraints = await this.deps.registry.getConstraints(name);
          if (isAllowedInShell(constraints, shellType)) out.push({ name, description: constraints?.description });
        }
        return out;
      })();
      this.namesByShell.set(shellType, names);
    }
    return names;
  }

  async suggest(context: InputContext): Promise<Suggestion[]> {
    if (context.mode === 'cd') {
      return this.suggestArguments({ command: 'cd', argText: context.query, offset: context.replaceStart, context });
    }
    const shellType = context.shellContext.shellType;
    const text = context.textBeforeCursor;
    const tokens = tokenizeForSpec(text, shellType);
    if (tokens.length === 0) return [];
    const { token, isNew } = activeToken(tokens, text);
    if (!isNew && token === tokens[0]) {
      const typed = token.value.toLowerCase();
      const names = await this.commandNames(shellType);
      return names.flatMap(({ name, description }) => {
        const lower = name.toLowerCase();
        if (!lower.includes(typed)) return [];
        return [
          {
            label: name,
            description,
            insertText: name,
            score: lower.startsWith(typed) ? 135 : 70,
            source: 'spec-cmd',
            replaceStart: token.start,
            replaceEnd: token.end,
          },
        ];
      });
    }
    return this.suggestArguments({ command: tokens[0].value, argText: text.slice(tokens[0].end), offset: tokens[0].end, context });
  }

  private async suggestArguments(walk: Walk): Promise<Suggestion[]> {
    const shellType = walk.context.shellContext.shellType;
    const spec = (await this.deps.registry.get(walk.command)) ?? (await this.deps.registry.get(walk.command.toLowerCase()));
    if (!spec || !isAllowedInShell(spec, shellType)) return [];
    if (!isAllowedInShell(await this.deps.registry.getConstraints(spec.name), shellType)) return [];
    const tokens = tokenizeForSpec(walk.argText, shellType);
    const { token: active, isNew } = activeToken(tokens, walk.argText);
    const typed = active.value.toLowerCase();
    const range = { replaceStart: walk.offset + active.start, replaceEnd: walk.offset + active.end };
    const used = new Set(tokens.map((token) => token.value.toLowerCase()));
    const before = isNew ? tokens : tokens.slice(0, -1);
    const argValues = tokens.map((token) => token.value);
    const argCount = tokens.length + (isNew ? 1 : 0);

    const root = spec.root;
    let node = root;
    let pending = 0;
    let pendingProviders: ProviderBinding[] = [];
    let pendingFrom: 'option' | 'subcommand' = 'subcommand';
    const usedSubcommands = new Set<PreparedNode>();
    const usedOptionNames = new Set<string>();
    for (const token of before) {
      const word = token.value.toLowerCase();
      if (pending > 0) {
        pending--;
        if (pending === 0) pendingProviders = [];
        continue;
      }
      const subcommand = node.subcommandByAlias.get(word);
      if (subcommand) {
        node = subcommand;
        usedSubcommands.add(subcommand);
        pending = subcommand.argCount;
        pendingProviders = subcommand.providers;
        pendingFrom = 'subcommand';
        continue;
      }
      const option = node.optionByAlias.get(word) ?? root.optionByAlias.get(word);
      if (option) {
        option.names.forEach((name) => usedOptionNames.add(name.toLowerCase()));
        pending = option.argCount;
        pendingProviders = option.providers;
        pendingFrom = 'option';
      }
    }

    const candidates: Suggestion[] = [];
    // A repeatable option stays on offer although the line already uses it.
    const add = (
      label: string,
      base: number,
      extra: Omit<Suggestion, 'label' | 'score' | 'replaceStart' | 'replaceEnd' | 'insertText' | 'source'> & { insertText?: string; source: string },
      repeatable = false,
    ) => {
      if (!label.trim() || (!repeatable && used.has(label.toLowerCase()))) return;
      const bonus = matchBonus(label, typed) ?? (extra.insertText !== undefined ? matchBonus(extra.insertText, typed) : undefined);
      if (bonus === undefined) return;
      candidates.push({ ...extra, label, insertText: extra.insertText ?? label, score: base + bonus, ...range });
    };
    const options = (): void => {
      const byPrimary = new Map<string, PreparedOption>();
      for (const option of root.options) byPrimary.set(option.primary, option);
      if (node !== root) for (const option of node.options) byPrimary.set(option.primary, option);
      for (const option of byPrimary.values()) {
        if (!option.isRepeatable && option.names.every((name) => usedOptionNames.has(name.toLowerCase()))) continue;
        add(shownAlias(option.names, typed), OPTION_SCORE, { description: option.description, source: 'spec-opt' }, option.isRepeatable);
      }
    };
    const fromProviders = async (bindings: readonly ProviderBinding[]): Promise<void> => {
      for (const suggestion of await this.providerSuggestions(bindings, walk, argValues, argCount)) {
        add(suggestion.item.label, suggestion.base, {
          description: suggestion.item.description,
          insertText: suggestion.item.insertText,
          source: suggestion.source,
          selectedPath: suggestion.item.selectedPath,
          completionBehavior: suggestion.item.completionBehavior,
        });
      }
    };

    if (pending > 0) {
      if (pendingProviders.length > 0) await fromProviders(pendingProviders);
      else if (pendingFrom === 'subcommand') options();
      return candidates;
    }
    for (const subcommand of node.subcommands) {
      if (usedSubcommands.has(subcommand)) continue;
      add(shownAlias(subcommand.names, typed), SUBCOMMAND_SCORE, { description: subcommand.description, source: 'spec-sub' });
    }
    options();
    await fromProviders(spec.globalProviders);
    return candidates;
  }

  private async providerSuggestions(
    bindings: readonly ProviderBinding[],
    walk: Walk,
    args: string[],
    argCount: number,
  ): Promise<{ item: ProviderItem; base: number; source: string }[]> {
    const timeoutMs = providerTimeout(this.deps.providerTimeoutMs());
    // The providers ask at the same time, so the slowest one bounds the wait; their answers keep the bindings' order.
    const answers = bindings.map(async (binding) => {
      const provider = this.deps.providers.find((candidate) => candidate.id === binding.providerId);
      if (!provider || !whenHolds(binding, walk.argText, args, argCount)) return [];
      try {
        const items = await withTimeout(
          provider.suggest({ queryContext: walk.context, command: walk.command, args, binding, timeoutMs }),
          timeoutMs,
          [] as ProviderItem[],
        );
        return items
          .filter((item) => typeof item.label === 'string' && item.label.trim() !== '')
          .map((item) => ({ item, base: binding.baseScore ?? DEFAULT_PROVIDER_SCORE, source: binding.source ?? binding.providerId }));
      } catch (error: unknown) {
        this.deps.reportIssue({
          providerId: provider.id,
          suggestorId: SPEC_SUGGESTOR_ID,
          command: walk.command,
          message: error instanceof Error ? error.message : String(error),
        });
        return [];
      }
    });
    const out = (await Promise.all(answers)).flat();
    return out;
  }
}

// The binding's conditions on the arguments after the command word (the one being typed counted).
export function whenHolds(binding: ProviderBinding, argText: string, args: readonly string[], argCount: number): boolean {
  const when = binding.when;
  if (!when) return true;
  if (when.minArgs !== undefined && argCount < when.minArgs) return false;
  if (when.maxArgs !== undefined && argCount > when.maxArgs) return false;
  if (when.firstArgIn && !when.firstArgIn.some((entry) => entry.toLowerCase() === (args[0] ?? '').toLowerCase())) return false;
  if (when.argsRegex !== undefined) {
    try {
      if (!new RegExp(when.argsRegex, 'i').test(argText)) return false;
    } catch {
      return false;
    }
  }
  return true;
}
