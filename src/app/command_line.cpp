// The one translation unit that includes CLI11: its header alone costs seconds
// of compile time, so nothing else may include it.
#include "src/app/command_line.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>

#include "src/product/version.h"

namespace velto::app {
namespace {

constexpr const char* k_help_about = "Print this message or the help of the given subcommand(s)";
constexpr const char* k_hook_about =
    "Does nothing: the hooks an earlier Velto wrote into coding agents' configs still run it, "
    "and an agent takes a failing hook for an error (ARCHITECTURE.md 3.2)";

// ARGS of `action run` and REST of `hook` are trailing: from their first word
// on, every word is theirs, also one that looks like an option. CLI11 knows no
// such positional, so the words are split off before it sees them. The global
// options are moved to the front on the way: CLI11 takes them after a
// subcommand word too, but then loses the subcommand's positionals that follow.
struct SplitArgs {
  std::vector<std::string> head;      // what CLI11 parses
  std::vector<std::string> trailing;  // the values of the trailing positional
};

bool is_global_option(const std::string& word) {
  return word == "--background" || word == "--automation" || word.rfind("--config=", 0) == 0 ||
         word.rfind("--set=", 0) == 0;
}

SplitArgs split_trailing(const std::vector<std::string>& args) {
  enum class Level { top, action, action_run, other };
  std::vector<std::string> globals;
  std::vector<std::string> rest;
  std::vector<std::string> trailing;
  Level level = Level::top;
  bool name_seen = false;
  auto tail_from = [&](size_t i) {
    return std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--") {
      // Everything after it is positional anyway; CLI11 handles that itself.
      auto tail = tail_from(i);
      rest.insert(rest.end(), tail.begin(), tail.end());
      break;
    }
    if (word.size() > 1 && word[0] == '-') {
      // The two global options with a separate value take the next word whatever it is.
      if ((word == "--config" || word == "--set") && i + 1 < args.size()) {
        globals.push_back(word);
        globals.push_back(args[++i]);
      } else if (is_global_option(word)) {
        globals.push_back(word);
      } else {
        rest.push_back(word);
      }
      continue;
    }
    if (level == Level::action_run && name_seen) {
      trailing = tail_from(i);
      break;
    }
    rest.push_back(word);
    if (level == Level::top && word == "hook") {
      trailing = tail_from(i + 1);
      break;
    }
    switch (level) {
      case Level::top:
        level = word == "action" ? Level::action : Level::other;
        break;
      case Level::action:
        level = word == "run" ? Level::action_run : Level::other;
        break;
      case Level::action_run:
        name_seen = true;
        break;
      case Level::other:
        break;
    }
  }
  SplitArgs split;
  split.head = std::move(globals);
  split.head.insert(split.head.end(), rest.begin(), rest.end());
  split.trailing = std::move(trailing);
  return split;
}

// The definition, with the variables CLI11 fills in.
struct Definition {
  CLI::App app{"Velto CLI", "velto"};

  std::optional<std::string> config;
  std::vector<std::string> config_set_overrides;
  bool background = false;
  bool automation = false;

  CLI::App* run = nullptr;
  CLI::App* action = nullptr;
  CLI::App* action_list = nullptr;
  CLI::App* action_run = nullptr;
  std::string action_name;
  std::vector<std::string> action_args;
  CLI::App* config_cmd = nullptr;
  CLI::App* config_show = nullptr;
  bool show_defaults = false;
  CLI::App* config_get = nullptr;
  std::string config_key;
  CLI::App* config_path = nullptr;
  CLI::App* mcp = nullptr;
  CLI::App* hook = nullptr;
  std::vector<std::string> hook_rest;

  // The `help` subcommands: the words after each name a subcommand below it.
  std::vector<std::pair<CLI::App*, std::unique_ptr<std::vector<std::string>>>> helps;

  Definition() {
    app.set_version_flag("-V,--version", fmt_version());
    // Global options are accepted after a subcommand word too.
    app.fallthrough();
    app.require_subcommand(0, 1);
    app.add_option("--config", config, "Use config file from a custom path for this process")
        ->type_name("path");
    app.add_option("--set", config_set_overrides,
                   "Override config values for this process only. Format: key=value")
        ->type_name("k=v")
        ->expected(1)
        ->take_all();
    app.add_flag("--background", background, "Start without a window, as a start at login does")->group("");
    // For the end-to-end tests alone, and so left out of the help.
    app.add_flag("--automation", automation, "Let WebKitWebDriver drive the windows (tests only)")->group("");

    run = app.add_subcommand("run", "Start Velto (default command)");

    action = app.add_subcommand("action", "Work with action commands");
    action->require_subcommand(0, 1);
    action_list = action->add_subcommand("list", "Print all supported action names");
    action_run = action->add_subcommand("run", "Run one action by name and optional colon-style args");
    action_run->add_option("NAME", action_name, "Action name")->required();
    action_run->add_option("ARGS", action_args, "Additional action args");
    add_help(*action);

    config_cmd = app.add_subcommand("config", "Read configuration values");
    config_cmd->require_subcommand(0, 1);
    config_show = config_cmd->add_subcommand("show", "Show full config content");
    config_show->add_flag("--defaults", show_defaults,
                          "Show bundled default config instead of active config");
    config_get = config_cmd->add_subcommand("get", "Get one config value by key");
    config_get->add_option("KEY", config_key, "Config key (for example: shell.default)")->required();
    config_path = config_cmd->add_subcommand("path", "Print path of the active config file");
    add_help(*config_cmd);

    mcp = app.add_subcommand("mcp", "Serve MCP on stdin and stdout, for a coding agent in a Velto terminal");
    hook = app.add_subcommand("hook", k_hook_about)->group("");
    hook->add_option("REST", hook_rest);
    add_help(app);
  }

  static std::string fmt_version() { return std::string{"velto "} + product::version_text(); }

  void add_help(CLI::App& parent) {
    auto words = std::make_unique<std::vector<std::string>>();
    CLI::App* help = parent.add_subcommand("help", k_help_about);
    help->add_option("SUBCOMMAND", *words, "The subcommand whose help to print");
    helps.emplace_back(help, std::move(words));
  }

  Cli result() const {
    Cli cli;
    cli.config = config;
    cli.config_set_overrides = config_set_overrides;
    cli.background = background;
    cli.automation = automation;
    if (run->parsed()) cli.command = command::Run{};
    if (action->parsed()) {
      if (action_list->parsed()) cli.command = command::Action{command::ActionList{}};
      if (action_run->parsed()) cli.command = command::Action{command::ActionRun{action_name, action_args}};
    }
    if (config_cmd->parsed()) {
      if (config_show->parsed()) cli.command = command::Config{command::ConfigShow{show_defaults}};
      if (config_get->parsed()) cli.command = command::Config{command::ConfigGet{config_key}};
      if (config_path->parsed()) cli.command = command::Config{command::ConfigPath{}};
    }
    if (mcp->parsed()) cli.command = command::Mcp{};
    if (hook->parsed()) cli.command = command::Hook{hook_rest};
    return cli;
  }
};

// The help of one command, with its whole path ("velto config get") in the
// usage line. App::help would descend into the subcommand that was parsed
// (the `help` subcommand itself, say), so the formatter is asked directly.
std::string help_of(CLI::App& command) {
  std::string path = command.get_name();
  for (CLI::App* parent = command.get_parent(); parent != nullptr; parent = parent->get_parent()) {
    path = parent->get_name() + " " + path;
  }
  return command.get_formatter()->make_help(&command, path, CLI::AppFormatMode::Normal);
}

std::string usage_error(CLI::App& app, const CLI::Error& error) {
  std::ostringstream out;
  std::ostringstream err;
  app.exit(error, out, err);
  return err.str();
}

// A parsed `help` subcommand: the help of the subcommand its words name.
std::optional<CliExit> answer_help(Definition& def) {
  for (auto& [help, words] : def.helps) {
    if (!help->parsed()) continue;
    CLI::App* target = help->get_parent();
    for (const std::string& word : *words) {
      CLI::App* next = nullptr;
      try {
        next = target->get_subcommand(word);
      } catch (const CLI::OptionNotFound&) {
      }
      if (next == nullptr) {
        return CliExit{
            2, {}, "unrecognized subcommand '" + word + "'\nRun with --help for more information.\n"};
      }
      target = next;
    }
    return CliExit{0, help_of(*target), {}};
  }
  return std::nullopt;
}

// ---- The manual page ----

// Text as roff prints it: a backslash and a hyphen escaped, a leading dot or quote kept from being a request.
std::string roff(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

bool is_shown(const CLI::Option* option) {
  return !option->get_group().empty();
}

// "--config path", "-V, --version", "NAME", "ARGS..."
std::string option_synopsis(const CLI::Option* option) {
  if (option->get_positional()) {
    std::string name = "\\fI" + roff(option->get_name(true)) + "\\fR";
    if (option->get_expected_max() > 1) name += "...";
    return option->get_required() ? name : "[" + name + "]";
  }
  std::string names;
  for (const std::string& name : option->get_snames())
    names += (names.empty() ? "" : ", ") + ("\\fB\\-" + roff(name) + "\\fR");
  for (const std::string& name : option->get_lnames())
    names += (names.empty() ? "" : ", ") + ("\\fB\\-\\-" + roff(name) + "\\fR");
  if (option->get_type_size() != 0 && !option->get_type_name().empty() && option->get_expected_min() > 0) {
    names += " \\fI" + roff(option->get_type_name()) + "\\fR";
  }
  return names;
}

void manual_options(const CLI::App& command, std::string& out) {
  for (const CLI::Option* option : command.get_options()) {
    if (!is_shown(option)) continue;
    out += ".TP\n" + option_synopsis(option) + "\n" + roff(option->get_description()) + "\n";
  }
}

// Every subcommand below `parent` with the whole path of words that leads to it, depth first.
void manual_commands(const CLI::App& parent, const std::string& path, std::string& out) {
  for (const CLI::App* command : parent.get_subcommands({})) {
    if (command->get_group().empty() || command->get_name() == "help") continue;
    const std::string words = path + " " + command->get_name();
    std::string line = ".TP\n\\fB" + roff(words) + "\\fR";
    for (const CLI::Option* option : command->get_options()) {
      if (option->get_positional() && is_shown(option)) line += " " + option_synopsis(option);
    }
    out += line + "\n" + roff(command->get_description()) + "\n";
    bool has_flags = false;
    for (const CLI::Option* option : command->get_options()) {
      if (option->get_positional() || !is_shown(option) || option->get_name() == "--help") continue;
      if (!has_flags) out += ".RS\n";
      has_flags = true;
      out += ".TP\n" + option_synopsis(option) + "\n" + roff(option->get_description()) + "\n";
    }
    if (has_flags) out += ".RE\n";
    manual_commands(*command, words, out);
  }
}

}  // namespace

std::string command_line_manual() {
  Definition def;
  const CLI::App& app = def.app;
  std::string out;
  out += ".TH VELTO 1 \"\" \"velto " + roff(product::version_text()) + "\" \"User Commands\"\n";
  out += ".SH NAME\nvelto \\- a terminal workspace for focused daily shell work\n";
  out += ".SH SYNOPSIS\n.B velto\n[\\fIOPTIONS\\fR] [\\fICOMMAND\\fR]\n";
  out +=
      ".SH DESCRIPTION\n" + roff(app.get_description()) +
      ". Without a command, or with \\fBrun\\fR, \\fBvelto\\fR opens its window, or brings the window of the "
      "instance that already runs to the front.\n";
  out += ".SH OPTIONS\nThese are accepted before and after a command word.\n";
  manual_options(app, out);
  out += ".SH COMMANDS\n";
  manual_commands(app, app.get_name(), out);
  out += ".TP\n\\fBvelto help\\fR [\\fISUBCOMMAND\\fR...]\n" + roff(k_help_about) + "\n";
  out +=
      ".SH FILES\n.TP\n\\fI~/.velto/velto.config\\fR\nThe settings; \\fBvelto config path\\fR prints the one "
      "in use.\n";
  out +=
      ".SH ENVIRONMENT\n.TP\n\\fBVELTO_CONFIG_PATH\\fR\nThe settings file to use instead of the one in "
      "\\fI~/.velto\\fR.\n";
  out +=
      ".SH EXIT STATUS\n0 on success, 1 on a failure, 2 on a usage error or an action whose feature is "
      "off.\n";
  return out;
}

CliParse parse_command_line(const std::vector<std::string>& args) {
  Definition def;
  std::vector<std::string> words(args.empty() ? args.begin() : args.begin() + 1, args.end());
  SplitArgs split = split_trailing(words);
  // CLI11 takes its arguments last first.
  std::vector<std::string> reversed(split.head.rbegin(), split.head.rend());
  try {
    def.app.parse(reversed);
  } catch (const CLI::Success& e) {
    // --help or --version: CLI11 prints the text, and the process ends well.
    std::ostringstream out, err;
    def.app.exit(e, out, err);
    return CliExit{0, out.str(), err.str()};
  } catch (const CLI::ParseError& e) {
    return CliExit{2, {}, usage_error(def.app, e)};
  }
  if (auto help = answer_help(def)) return *help;
  // `action` and `config` run nothing by themselves: show what they offer.
  for (CLI::App* parent : {def.action, def.config_cmd}) {
    if (parent->parsed() && parent->get_subcommands().empty()) return CliExit{2, {}, help_of(*parent)};
  }
  Cli cli = def.result();
  if (auto* run = cli.command ? std::get_if<command::Action>(&*cli.command) : nullptr) {
    if (auto* action_run = std::get_if<command::ActionRun>(&run->what)) {
      action_run->args.insert(action_run->args.end(), split.trailing.begin(), split.trailing.end());
    }
  }
  if (auto* hook = cli.command ? std::get_if<command::Hook>(&*cli.command) : nullptr) {
    hook->rest.insert(hook->rest.end(), split.trailing.begin(), split.trailing.end());
  }
  return cli;
}

Cli parse_cli(const std::vector<std::string>& args) {
  CliParse parse = parse_command_line(args);
  if (auto* cli = std::get_if<Cli>(&parse)) return std::move(*cli);
  const auto& exit = std::get<CliExit>(parse);
  std::fwrite(exit.out.data(), 1, exit.out.size(), stdout);
  std::fwrite(exit.err.data(), 1, exit.err.size(), stderr);
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(exit.code);
}

host::base::Result<Cli, ErrorText> try_parse_cli(const std::vector<std::string>& args) {
  CliParse parse = parse_command_line(args);
  if (auto* cli = std::get_if<Cli>(&parse)) return std::move(*cli);
  const auto& exit = std::get<CliExit>(parse);
  return ErrorText{exit.err.empty() ? exit.out : exit.err};
}

}  // namespace velto::app
