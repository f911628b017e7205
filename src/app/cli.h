// Cli: what one command line of the executable asks for, as the parser leaves
// it. Plain data; the parser lives in command_line.h, the dispatch in entry.h.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velto::app {

namespace command {

struct Run {
  bool operator==(const Run&) const = default;
};

struct ActionList {
  bool operator==(const ActionList&) const = default;
};
struct ActionRun {
  std::string name;
  std::vector<std::string> args;
  bool operator==(const ActionRun&) const = default;
};
struct Action {
  std::variant<ActionList, ActionRun> what;
  bool operator==(const Action&) const = default;
};

struct ConfigShow {
  bool defaults = false;
  bool operator==(const ConfigShow&) const = default;
};
struct ConfigGet {
  std::string key;
  bool operator==(const ConfigGet&) const = default;
};
struct ConfigPath {
  bool operator==(const ConfigPath&) const = default;
};
struct Config {
  std::variant<ConfigShow, ConfigGet, ConfigPath> what;
  bool operator==(const Config&) const = default;
};

struct Mcp {
  bool operator==(const Mcp&) const = default;
};
struct Hook {
  std::vector<std::string> rest;
  bool operator==(const Hook&) const = default;
};

}  // namespace command

using Command = std::variant<command::Run, command::Action, command::Config, command::Mcp, command::Hook>;

struct Cli {
  std::optional<std::string> config;              // --config
  std::vector<std::string> config_set_overrides;  // every --set, in order
  bool background = false;                        // --background
  // Hidden and for tests only: WebKitWebDriver may drive the windows, and nothing of the run stays on disk
  // outside the Velto home.
  bool automation = false;         // --automation
  std::optional<Command> command;  // none: no subcommand
  bool operator==(const Cli&) const = default;
};

}  // namespace velto::app
