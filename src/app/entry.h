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

// How a question to the running application for `action run` failed.
struct AskFailure {
  enum class Kind {
    unreachable,  // no connection to this machine's host could be made
    other,        // the question went out but got no usable answer
  };
  Kind kind = Kind::other;
  std::string text;
};

// The answers `action run` tells apart.
enum class ActionRunAnswer { dispatched, inactive, not_found, no_window, refused, unexpected };

using ActionAsk = host::base::Result<ActionRunAnswer, AskFailure>;

struct Modes {
  // The git credential helper, given git's operation ("" when none); the
  // process then ends with code 0.
  std::function<void(const std::string& operation)> git_credential_helper;
  // The askpass helper, given VELTO_RUN_SESSION and the arguments; its result
  // is the exit code.
  std::function<int(const std::string& session, const std::vector<std::string>& args)> askpass_client;
  // The MCP server on standard input and output; its result is the exit code.
  std::function<int()> mcp_serve;
  // This machine's host endpoint (VELTO_HOST or the default file), if any.
  std::function<std::optional<std::string>()> host_endpoint;
  // Asks the application that shows `terminal_id` to run an action.
  std::function<ActionAsk(const std::string& endpoint, const std::string& terminal_id,
                          const command::ActionRun& action, int time_limit_seconds)>
      ask_running_app;
  // The windowed application; its result is the exit code.
  std::function<int(const Cli& cli)> run;
};

// The modes of this build: the real windowed start and stand-ins for the
// helper modes that are not built yet.
Modes default_modes();

// The whole entry: `args` are the process arguments with the program name
// first. Results go to `out`, every failure message to `err`; the result is
// the exit code. Sets VELTO_CONFIG_PATH and VELTO_CONFIG_SET_OVERRIDES in the
// process environment as the command line asks.
int main_entry(const std::vector<std::string>& args, const Modes& modes, std::ostream& out,
               std::ostream& err);

// VELTO_TERMINAL_ID, or none when it is unset or empty.
std::optional<std::string> terminal_id_from_env();

}  // namespace velto::app
