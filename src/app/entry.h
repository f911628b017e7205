// The process entry: decides which of its five purposes this process serves
// (git credential helper, askpass helper, MCP server, command-line client,
// windowed application) and answers the command line's own subcommands.
//
// Runs on the main thread before anything else; the modes that belong to other
// subsystems are handed in as `Modes`, so that the order of the decision can be
// tested on its own.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "host/base/result.h"
#include "src/app/cli.h"

namespace velto::app {

struct Modes {
  // The git credential helper, given git's operation ("" when none); the
  // process then ends with code 0.
  std::function<void(const std::string& operation)> git_credential_helper;
  // The askpass helper, given VELTO_RUN_SESSION and the arguments; its result
  // is the exit code.
  std::function<int(const std::string& session, const std::vector<std::string>& args)> askpass_client;
  // The MCP server on standard input and output; its result is the exit code.
  std::function<int()> mcp_serve;
  // `action run` inside a terminal: asks the application that shows it and
  // prints the outcome; the exit code, or none when nothing could be asked
  // (no terminal, no host), in which case the entry falls back to starting
  // the application with the action.
  std::function<std::optional<int>(const command::ActionRun& action, std::ostream& out, std::ostream& err)>
      action_run_in_terminal;
  // The windowed application; its result is the exit code.
  std::function<int(const Cli& cli)> run;
};

// The modes of this build.
Modes default_modes();

// The whole entry: `args` are the process arguments with the program name
// first. Results go to `out`, every failure message to `err`; the result is
// the exit code. Sets VELTO_CONFIG_PATH and VELTO_CONFIG_SET_OVERRIDES in the
// process environment as the command line asks.
int main_entry(const std::vector<std::string>& args, const Modes& modes, std::ostream& out,
               std::ostream& err);

}  // namespace velto::app
