#!/usr/bin/env python3
"""Writes the bash, zsh and fish completion of the `velto` command line from its command spec.

    shell_completions.py SPEC --bash FILE --zsh FILE --fish FILE

SPEC is the `velto` entry of the completion collection (ui/src/command-specs/commands/velto.json), the same
description the window's own completion reads, so the shells and the window offer the same words. Each shell
gets a table of the commands, their options and descriptions, and a small driver that finds the command the
words typed so far lead to. An option whose value the spec completes from the file system completes file
names. Run by the build.
"""

import argparse
import json
import sys


def names_of(entry):
    name = entry.get("name")
    return [name] if isinstance(name, str) else list(name or [])


def args_of(entry):
    args = entry.get("args")
    if args is None:
        return []
    return args if isinstance(args, list) else [args]


def wants_files(option):
    for arg in args_of(option):
        template = arg.get("template")
        templates = template if isinstance(template, list) else [template]
        if "filepaths" in templates or "folders" in templates:
            return True
    return any(p.get("providerId") == "filesystem" for p in option.get("providers", []))


class Command:
    """One command of the spec: its words from the program name on, its subcommands and options."""

    def __init__(self, entry, path):
        self.path = path
        self.description = entry.get("description", "")
        self.subcommands = []
        self.options = []  # (name, description, takes a value, value is a file)
        for option in entry.get("options", []):
            takes = bool(args_of(option))
            for name in names_of(option):
                self.options.append((name, option.get("description", ""), takes, takes and wants_files(option)))
        for sub in entry.get("subcommands", []):
            if sub.get("hidden"):
                continue
            for name in names_of(sub):
                self.subcommands.append(Command(sub, f"{path} {name}"))

    def walk(self):
        yield self
        for sub in self.subcommands:
            yield from sub.walk()

    def word(self):
        return self.path.rsplit(" ", 1)[-1]


def sh_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def value_options(root):
    names = {}
    for command in root.walk():
        for name, _, takes, files in command.options:
            if takes:
                names[name] = names.get(name, False) or files
    return names


def bash(root):
    values = value_options(root)
    out = [
        "# bash completion for velto; generated from its command spec by packaging/shell_completions.py.",
        "_velto_words() {",
        '  case "$1" in',
    ]
    for command in root.walk():
        words = [sub.word() for sub in command.subcommands] + [name for name, *_ in command.options]
        out.append(f"    {sh_quote(command.path)}) echo {sh_quote(' '.join(words))} ;;")
    out += [
        "  esac",
        "}",
        "_velto() {",
        '  local cur="${COMP_WORDS[COMP_CWORD]}" prev="" path=velto word i',
        '  ((COMP_CWORD > 0)) && prev="${COMP_WORDS[COMP_CWORD-1]}"',
        "  for ((i = 1; i < COMP_CWORD; i++)); do",
        '    word="${COMP_WORDS[i]}"',
        '    case "$word" in',
    ]
    if values:
        out.append(f"      {'|'.join(sh_quote(n) for n in values)}) ((i++)); continue ;;")
    out += [
        "      -*) continue ;;",
        "    esac",
        '    case " $(_velto_words "$path") " in',
        '      *" $word "*) path="$path $word" ;;',
        "    esac",
        "  done",
        '  case "$prev" in',
    ]
    file_names = 'compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- "$cur"))'
    for name, files in values.items():
        out.append(f"    {sh_quote(name)}) {file_names if files else 'COMPREPLY=()'}; return ;;")
    out += [
        "  esac",
        '  COMPREPLY=($(compgen -W "$(_velto_words "$path")" -- "$cur"))',
        "}",
        "complete -F _velto velto",
        "",
    ]
    return "\n".join(out)


def zsh_item(name, description):
    return sh_quote(name.replace(":", "\\:") + (":" + description if description else ""))


def zsh(root):
    values = value_options(root)
    out = [
        "#compdef velto",
        "# zsh completion for velto; generated from its command spec by packaging/shell_completions.py.",
        "_velto() {",
        "  local path_=velto word prev=${words[CURRENT-1]} i",
        "  local -a items",
        "  for ((i = 2; i < CURRENT; i++)); do",
        "    word=${words[i]}",
        "    case $word in",
    ]
    if values:
        out.append(f"      ({'|'.join(sh_quote(n) for n in values)}) ((i++)); continue ;;")
    out += ["      (-*) continue ;;", "    esac", '    case "$path_ $word" in']
    commands = [c.path for c in root.walk() if c is not root]
    if commands:
        out.append(f"      ({'|'.join(sh_quote(p) for p in commands)}) path_=\"$path_ $word\" ;;")
    out += ["    esac", "  done", "  case $prev in"]
    for name, files in values.items():
        out.append(f"    ({sh_quote(name)}) {'_files' if files else '_message value'}; return ;;")
    out += ["  esac", "  case $path_ in"]
    for command in root.walk():
        items = [zsh_item(sub.word(), sub.description) for sub in command.subcommands]
        items += [zsh_item(name, description) for name, description, *_ in command.options]
        out.append(f"    ({sh_quote(command.path)}) items=({' '.join(items)}) ;;")
    out += ["  esac", "  _describe -t commands velto items", "}", '_velto "$@"', ""]
    return "\n".join(out)


def fish(root):
    values = value_options(root)
    commands = [c.path for c in root.walk() if c is not root]
    out = [
        "# fish completion for velto; generated from its command spec by packaging/shell_completions.py.",
        f"set -g __velto_commands {' '.join(sh_quote(p) for p in commands)}",
        "function __velto_path",
        "    set -l path velto",
        "    set -l skip 0",
        "    for word in (commandline -opc)[2..-1]",
        "        if test $skip = 1",
        "            set skip 0",
        "            continue",
        "        end",
        "        switch $word",
    ]
    if values:
        out += [f"            case {' '.join(sh_quote(n) for n in values)}", "                set skip 1", "                continue"]
    out += [
        "            case '-*'",
        "                continue",
        "        end",
        '        if contains -- "$path $word" $__velto_commands',
        '            set path "$path $word"',
        "        end",
        "    end",
        "    echo $path",
        "end",
        "complete -c velto -f",
    ]
    for command in root.walk():
        when = f"-n {sh_quote('test (__velto_path) = ' + sh_quote(command.path))}"
        for sub in command.subcommands:
            out.append(f"complete -c velto {when} -a {sh_quote(sub.word())} -d {sh_quote(sub.description)}")
        for name, description, takes, files in command.options:
            flag = f"-l {sh_quote(name[2:])}" if name.startswith("--") else f"-s {sh_quote(name[1:])}"
            value = (" -r -F" if files else " -r -f") if takes else ""
            out.append(f"complete -c velto {when} {flag}{value} -d {sh_quote(description)}")
    out.append("")
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("spec")
    parser.add_argument("--bash", required=True)
    parser.add_argument("--zsh", required=True)
    parser.add_argument("--fish", required=True)
    options = parser.parse_args()
    with open(options.spec, encoding="utf-8") as file:
        spec = json.load(file)
    root = Command(spec, names_of(spec)[0])
    for path, text in ((options.bash, bash(root)), (options.zsh, zsh(root)), (options.fish, fish(root))):
        with open(path, "w", encoding="utf-8") as file:
            file.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
