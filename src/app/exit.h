// Run events and exit: whether the window shell's request to exit is turned
// down (background mode keeps the application alive when its last window
// closes), and the exit sequence that runs once when the event loop ends:
// pairing down, host connections closed, this machine's endpoint file
// withdrawn, its terminals ended, the database checkpointed and closed.
//
// Main thread, inside the event loop: while these run the loop handles
// nothing else.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "src/app/host_start.h"
#include "src/background/background.h"
#include "src/db/db.h"
#include "src/quit/handshake.h"

namespace velto::app {

// True when an exit request is to be prevented: it carries no exit code (the
// window shell's own, after the last window closed) and background mode is on.
// A request with a code (the quit's 0, the updater's restart) always passes.
bool exit_turned_down(std::optional<int> exit_code, BackgroundState* background);

// Handles one exit request: returns whether to prevent it. When an exit that
// an accepted quit asked for is prevented after all (by someone else), the
// quit is over and windows may be opened again.
bool on_exit_requested(std::optional<int> exit_code, bool prevented_elsewhere, BackgroundState* background,
                       quit::QuitState& quit);

// What the exit sequence works on; each part may be missing.
struct ExitParts {
  // Shuts the pairing endpoint down, to completion; empty without pairing.
  std::function<void()> pairing_shutdown;
  // Closes the connections to paired machines' hosts and to this machine's.
  std::function<void()> close_host_connections;
  // This machine's host, when its start succeeded.
  const StartedHost* started_host = nullptr;
  db::Db* db = nullptr;
};

void run_exit_sequence(const ExitParts& parts);

// Removes the endpoint file when it still holds `token`; a file that another
// start has replaced, or that cannot be read, stays.
void withdraw_endpoint_file(const std::filesystem::path& path, const std::string& token);

}  // namespace velto::app
