// The set-up step: what the running application starts once its event loop is ready, in a fixed order because
// later steps read what earlier ones registered. The shell-bootstrap log directory, this machine's terminal
// host, sleep prevention, the clean-up of pasted images, and last the main window. Only the main window's
// creation can fail it; every other problem is logged and start-up goes on.
//
// Main thread, once, before the window shell hands the ready event on.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "host/base/result.h"
#include "src/app/cli.h"
#include "src/shell/application.h"

namespace velto::app {

// Where shells write their start-up logs: "shell-bootstrap" in the application's log directory, only at
// DEBUG or TRACE logging.
struct ShellBootstrapLogDir {
  std::optional<std::filesystem::path> dir;
};

host::base::Result<void, std::string> setup(shell::Application& app, const Cli& cli);

}  // namespace velto::app
