// Second launch: when the executable is started again while the application
// runs, the new launch's arguments reach the running instance, which forwards
// an action named on the command line to a window ("cli-action"), tells the
// user that --config and --set were ignored ("cli-notice"), and brings a window
// to the front unless the launch asked for the background.
//
// Event-loop thread (the single-instance service calls it there).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "src/app/cli.h"
#include "src/windows/windows.h"

namespace velto::app {

inline constexpr const char* k_cli_notice =
    "Velto is already running: --config and --set only apply to a fresh start and were ignored.";

// "NAME:ARG1:ARG2..." for `action run NAME ARGS...`; none for any other
// command line. The arguments are neither quoted nor escaped.
std::optional<std::string> cli_action_text(const Cli& cli);

// Emits "cli-action" with the text to the last active window (else to all).
void emit_cli_action(Windows& windows, const std::string& action_text);

// The running instance's answer to a launch (program name first); the working
// directory is not used. A command line the parser refuses changes nothing.
void on_second_launch(Windows& windows, const std::vector<std::string>& args, const std::string& working_dir);

}  // namespace velto::app
